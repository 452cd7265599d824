#include "desktop/desktop_helpers.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

#include "platform/process.h"

namespace tovrin {

namespace {

constexpr int FILE_MANAGER_TIMEOUT_MS = 5000;

std::filesystem::path absolute_path(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.lexically_normal();
}

bool is_existing_file(const std::filesystem::path& path) {
  std::error_code error;
  return !path.empty() && std::filesystem::is_regular_file(path, error);
}

QUrl file_url(const std::filesystem::path& path) {
  return QUrl::fromLocalFile(QString::fromStdString(absolute_path(path).string()));
}

}  // namespace

QString file_uri(const std::filesystem::path& path) { return QString::fromLatin1(file_url(path).toEncoded()); }

void _open_folder(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  // A file: URI never begins with "-", so no folder name reaches xdg-open
  // as an option.
  platform::open_with_default_application(file_uri(folder).toStdString());
}

bool _select_export_file(const std::filesystem::path& file) {
  if (!is_existing_file(file) || QCoreApplication::instance() == nullptr) return false;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  call << QStringList{file_uri(file)} << QString();
  QDBusMessage reply = bus.call(call, QDBus::Block, FILE_MANAGER_TIMEOUT_MS);
  return reply.type() == QDBusMessage::ReplyMessage;
}

bool _copy_file_to_windows_clipboard(const std::filesystem::path& file) {
  if (!is_existing_file(file) || qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
    return false;
  }
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr) return false;
  QUrl url = file_url(file);
  auto* data = new QMimeData;
  data->setUrls({url});
  data->setData(QStringLiteral("x-special/gnome-copied-files"), QByteArray("copy\n") + url.toEncoded());
  clipboard->setMimeData(data);
  const QMimeData* now = clipboard->mimeData();
  return now != nullptr && now->urls().contains(url);
}

}  // namespace tovrin
