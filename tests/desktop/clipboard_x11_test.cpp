// A saved file put on the X11 clipboard as a file: another client (xclip)
// reads its percent-encoded URI in both file-list forms.
#include <gtest/gtest.h>

#include "desktop/desktop_helpers.h"
#include "desktop/parse_runner.h"
#include "state/temp_folder.h"
#include "support/qt_x11_app.h"

namespace tovrin {
namespace {

using testing::run_tool_serving_events;

// Puts one real file on the clipboard and reads it back through a separate xclip process in two
// target formats. The name holds spaces, a hash, a percent sign and accented letters, so the
// expected URI pins the escaping. The last part shows that a failed copy leaves the earlier
// content readable.
TEST(ClipboardX11, AnotherClientReadsTheDroppedFile) {
  TOVRIN_REQUIRE_X11();
  testing::x11_application();
  testing::TempFolder folder;
  std::filesystem::path file = folder / "Deck #2 50% r\xc3\xa9sum\xc3\xa9.zip";
  testing::write_text_file(file, "zip");
  ASSERT_TRUE(_copy_file_to_windows_clipboard(file));
  const QByteArray uri = QByteArray::fromStdString(file_uri(file));
  EXPECT_TRUE(uri.endsWith("/Deck%20%232%2050%25%20r%C3%A9sum%C3%A9.zip")) << uri.toStdString();

  // xclip gets its data from this process, which owns the selection, so Qt events must be served
  // while the tool runs or the request goes unanswered.
  auto list = run_tool_serving_events("xclip", {"-o", "-selection", "clipboard", "-t", "text/uri-list"});
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->trimmed(), uri);
  auto copied =
      run_tool_serving_events("xclip", {"-o", "-selection", "clipboard", "-t", "x-special/gnome-copied-files"});
  ASSERT_TRUE(copied.has_value());
  EXPECT_EQ(*copied, "copy\n" + uri);

  EXPECT_FALSE(_copy_file_to_windows_clipboard(folder / "missing.zip"));
  auto unchanged = run_tool_serving_events("xclip", {"-o", "-selection", "clipboard", "-t", "text/uri-list"});
  ASSERT_TRUE(unchanged.has_value());
  EXPECT_EQ(unchanged->trimmed(), uri);
}

}  // namespace
}  // namespace tovrin
