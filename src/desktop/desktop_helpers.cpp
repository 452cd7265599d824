/*
 * Turns local paths into file: URIs and hands them to an opener, to the file manager over D-Bus or
 * to the clipboard. The three public functions share encoded_uri, which makes the path absolute
 * first. The two that take a file return false before touching the bus or the clipboard when the
 * file or the application object they need is missing.
 */
#include "desktop/desktop_helpers.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

#include "desktop/parse_runner.h"
#include "platform/process.h"

namespace tovrin {

namespace {

// The D-Bus call blocks its thread; after these five seconds it yields an error reply, which
// _select_export_file turns into false.
constexpr int FILE_MANAGER_TIMEOUT_MS = 5000;

std::filesystem::path absolute_path(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  // Normalizing works on the text alone and follows no symbolic links: in /home, "out/../a.zip"
  // becomes "/home/a.zip". If the current folder cannot be determined, the path is returned as
  // given.
  return error ? path : absolute.lexically_normal();
}

bool is_existing_file(const std::filesystem::path& path) {
  std::error_code error;
  // The error_code overload does not throw, so a file whose status cannot be read counts as
  // missing.
  return !path.empty() && std::filesystem::is_regular_file(path, error);
}

// The percent-encoded file: URI of the launcher's dashboard address, so
// that every URI the program hands out is written one way.
QByteArray encoded_uri(const std::filesystem::path& path) {
  return QByteArray::fromStdString(file_uri(absolute_path(path)));
}

}  // namespace

void _open_folder(const std::filesystem::path& folder, const std::function<bool(const std::string&)>& opener) {
  std::filesystem::create_directories(folder);
  // A file: URI never begins with "-", so no folder name reaches xdg-open
  // as an option.
  const std::string uri = encoded_uri(folder).toStdString();
  opener ? opener(uri) : platform::open_with_default_application(uri);
}

bool _select_export_file(const std::filesystem::path& file) {
  if (!is_existing_file(file) || QCoreApplication::instance() == nullptr) return false;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  // ShowItems expects an array of URIs and a startup id string; a single string in place of the
  // list would not match its signature.
  call << QStringList{QString::fromLatin1(encoded_uri(file))} << QString();
  QDBusMessage reply = bus.call(call, QDBus::Block, FILE_MANAGER_TIMEOUT_MS);
  return reply.type() == QDBusMessage::ReplyMessage;
}

bool _copy_file_to_windows_clipboard(const std::filesystem::path& file) {
  if (!is_existing_file(file) || qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
    return false;
  }
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr) return false;
  QByteArray uri = encoded_uri(file);
  QUrl url = QUrl::fromEncoded(uri, QUrl::StrictMode);
  // setMimeData takes ownership, so this object is not deleted here.
  auto* data = new QMimeData;
  // Lines of text/uri-list end in CRLF, while the GNOME format is the word "copy", a newline and
  // the URI without a final line break.
  data->setData(QStringLiteral("text/uri-list"), uri + "\r\n");
  data->setData(QStringLiteral("x-special/gnome-copied-files"), QByteArray("copy\n") + uri);
  clipboard->setMimeData(data);
  const QMimeData* now = clipboard->mimeData();
  return now != nullptr && now->urls().contains(url);
}

}  // namespace tovrin
