// Showing a saved export in the file manager over a private session bus:
// false while no file manager serves org.freedesktop.FileManager1, and
// with a fake one the file's percent-encoded URI arrives in ShowItems.
#include <gtest/gtest.h>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QThread>

#include <mutex>

#include "desktop/desktop_helpers.h"
#include "desktop/parse_runner.h"
#include "state/temp_folder.h"
#include "support/qt_x11_app.h"

namespace tovrin {
namespace {

// Lives on a thread of its own, so that it answers while the UI thread
// blocks in its call.
class FakeFileManager : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != "org.freedesktop.FileManager1" || message.member() != "ShowItems") return false;
    {
      std::lock_guard lock(mutex);
      shown.push_back(message.arguments().value(0).toStringList());
    }
    connection.send(message.createReply());
    return true;
  }
  std::mutex mutex;
  std::vector<QStringList> shown;
};

TEST(FileManagerX11, ShowsTheFileSelectedOverTheSessionBus) {
  TOVRIN_REQUIRE_X11();
  testing::TempFolder folder;
  const std::string address = "unix:path=" + (folder / "bus").string();
  ASSERT_TRUE(testing::x11_session().start_helper(
      {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address}));
  ASSERT_TRUE(testing::X11Session::wait_for([&] { return std::filesystem::exists(folder / "bus"); }));
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  testing::x11_application();

  std::filesystem::path file = folder / "exports" / "AI package #3 100%.zip";
  testing::write_text_file(file, "zip");
  EXPECT_FALSE(_select_export_file(file)) << "no file manager on the bus yet";

  QThread service_thread;
  service_thread.start();
  auto* fake = new FakeFileManager;
  fake->moveToThread(&service_thread);
  QDBusConnection service = QDBusConnection::connectToBus(QString::fromStdString(address), "fake_file_manager");
  ASSERT_TRUE(service.isConnected());
  ASSERT_TRUE(service.registerVirtualObject("/org/freedesktop/FileManager1", fake));
  ASSERT_TRUE(service.registerService("org.freedesktop.FileManager1"));

  EXPECT_TRUE(_select_export_file(file));
  EXPECT_FALSE(_select_export_file(folder / "exports" / "missing.zip"));
  {
    std::lock_guard lock(fake->mutex);
    ASSERT_EQ(fake->shown.size(), 1u);
    EXPECT_EQ(fake->shown[0], QStringList{QString::fromStdString(file_uri(file))});
    EXPECT_TRUE(fake->shown[0][0].endsWith("/AI%20package%20%233%20100%25.zip"));
  }
  service.unregisterService("org.freedesktop.FileManager1");
  service.unregisterObject("/org/freedesktop/FileManager1");
  QDBusConnection::disconnectFromBus("fake_file_manager");
  service_thread.quit();
  service_thread.wait();
  delete fake;
}

}  // namespace
}  // namespace tovrin
