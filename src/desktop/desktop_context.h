// The one door through which windows reach the world outside themselves:
// foreground dialogs, the default-application opener, the file manager,
// the clipboard and the clock.  Windows take a DesktopContext; the program
// passes system_desktop_context(), widget tests a ScriptedDesktopContext
// that records every call and answers from a script.  UI thread only.
#pragma once

#include <QString>
#include <QWidget>
#include <chrono>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

namespace tovrin {

class DesktopContext {
 public:
  virtual ~DesktopContext() = default;
  virtual void info(QWidget* owner, const QString& title, const QString& message) = 0;
  virtual void warning(QWidget* owner, const QString& title, const QString& message) = 0;
  virtual void error(QWidget* owner, const QString& title, const QString& message) = 0;
  virtual bool confirm(QWidget* owner, const QString& title, const QString& message) = 0;
  // The default application for a file or address; false when nothing
  // could be started or the opener reported a failure (it is waited for
  // a moment, platform::OPENER_PATIENCE).
  virtual bool open(const std::string& file_or_url) = 0;
  virtual void open_folder(const std::filesystem::path& folder) = 0;
  virtual bool select_export_file(const std::filesystem::path& file) = 0;
  virtual bool copy_file_to_clipboard(const std::filesystem::path& file) = 0;
  // true only when the clipboard, read back, holds the text (the toolkit
  // reports no failed copy).
  virtual bool copy_text_to_clipboard(const QString& text) = 0;
  virtual std::chrono::system_clock::time_point now() = 0;
};

// The real desktop: foreground dialogs (notifications.h), xdg-open, the
// helpers of desktop_helpers.h, the system clipboard and clock.
DesktopContext& system_desktop_context();

// Records calls as lines ("info <title>: <message>", "open <target>",
// "copy_text_to_clipboard <text>", ...); confirm() answers from `confirm_answers` (false once empty); the
// others answer `succeed`; the clock stands at `clock`.
class ScriptedDesktopContext : public DesktopContext {
 public:
  void info(QWidget* owner, const QString& title, const QString& message) override;
  void warning(QWidget* owner, const QString& title, const QString& message) override;
  void error(QWidget* owner, const QString& title, const QString& message) override;
  bool confirm(QWidget* owner, const QString& title, const QString& message) override;
  bool open(const std::string& file_or_url) override;
  void open_folder(const std::filesystem::path& folder) override;
  bool select_export_file(const std::filesystem::path& file) override;
  bool copy_file_to_clipboard(const std::filesystem::path& file) override;
  bool copy_text_to_clipboard(const QString& text) override;
  std::chrono::system_clock::time_point now() override { return clock; }

  std::vector<std::string> calls;
  std::deque<bool> confirm_answers;
  bool succeed = true;
  QString clipboard_text;
  std::chrono::system_clock::time_point clock{};
};

}  // namespace tovrin
