/*
 * Implements DesktopContext twice. The system version holds no state and forwards to the
 * notifications, the platform opener, the desktop helpers, Qt's clipboard and the system clock.
 * The scripted version leaves the desktop alone: its dialog, opener and clipboard calls append a
 * line to calls and answer from confirm_answers or succeed, so a test sets those first and reads
 * calls, in order, afterwards.
 */
#include "desktop/desktop_context.h"

#include <QClipboard>
#include <QGuiApplication>

#include "desktop/desktop_helpers.h"
#include "desktop/notifications.h"
#include "platform/process.h"

namespace tovrin {

namespace {

class SystemDesktopContext : public DesktopContext {
 public:
  void info(QWidget* owner, const QString& title, const QString& message) override {
    notifications().info(owner, title, message);
  }
  void warning(QWidget* owner, const QString& title, const QString& message) override {
    notifications().warning(owner, title, message);
  }
  void error(QWidget* owner, const QString& title, const QString& message) override {
    notifications().error(owner, title, message);
  }
  bool confirm(QWidget* owner, const QString& title, const QString& message) override {
    return notifications().confirm(owner, title, message);
  }
  bool open(const std::string& file_or_url) override {
    return platform::open_with_default_application_confirmed(file_or_url, platform::OPENER_PATIENCE);
  }
  void open_folder(const std::filesystem::path& folder) override { _open_folder(folder); }
  bool select_export_file(const std::filesystem::path& file) override { return _select_export_file(file); }
  bool copy_file_to_clipboard(const std::filesystem::path& file) override {
    return _copy_file_to_windows_clipboard(file);
  }
  bool copy_text_to_clipboard(const QString& text) override {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr) return false;
    // setText reports no result, so success is judged by reading the text back. Once the clipboard
    // is cleared, an earlier copy of the same text cannot make that comparison true.
    clipboard->clear();
    clipboard->setText(text);
    return clipboard->text() == text;
  }
  std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::now(); }
};

// line("info", "Saved", "Done") gives "info Saved: Done"; tests that compare calls depend on this
// exact form.
std::string line(const char* kind, const QString& title, const QString& message) {
  return std::string(kind) + " " + title.toStdString() + ": " + message.toStdString();
}

}  // namespace

DesktopContext& system_desktop_context() {
  // Built on the first call and kept until the process ends, so windows may hold the reference for
  // their whole life.
  static SystemDesktopContext context;
  return context;
}

void ScriptedDesktopContext::info(QWidget*, const QString& title, const QString& message) {
  calls.push_back(line("info", title, message));
}
void ScriptedDesktopContext::warning(QWidget*, const QString& title, const QString& message) {
  calls.push_back(line("warning", title, message));
}
void ScriptedDesktopContext::error(QWidget*, const QString& title, const QString& message) {
  calls.push_back(line("error", title, message));
}
bool ScriptedDesktopContext::confirm(QWidget*, const QString& title, const QString& message) {
  calls.push_back(line("confirm", title, message));
  // The question is recorded even when no answer is left. With the answers {true, false}, the
  // first call returns true, the second false and every later one false.
  if (confirm_answers.empty()) return false;
  bool answer = confirm_answers.front();
  confirm_answers.pop_front();
  return answer;
}
bool ScriptedDesktopContext::open(const std::string& file_or_url) {
  calls.push_back("open " + file_or_url);
  return succeed;
}
void ScriptedDesktopContext::open_folder(const std::filesystem::path& folder) {
  // There is no result to give, so succeed has no influence here.
  calls.push_back("open_folder " + folder.string());
}
bool ScriptedDesktopContext::select_export_file(const std::filesystem::path& file) {
  // The path is only written down and never looked up, so a test may name a file that does not
  // exist.
  calls.push_back("select_export_file " + file.string());
  return succeed;
}
bool ScriptedDesktopContext::copy_file_to_clipboard(const std::filesystem::path& file) {
  calls.push_back("copy_file_to_clipboard " + file.string());
  return succeed;
}
bool ScriptedDesktopContext::copy_text_to_clipboard(const QString& text) {
  calls.push_back("copy_text_to_clipboard " + text.toStdString());
  // A scripted failure leaves the earlier clipboard_text in place, so a test can see that nothing
  // was replaced.
  if (succeed) clipboard_text = text;
  return succeed;
}

}  // namespace tovrin
