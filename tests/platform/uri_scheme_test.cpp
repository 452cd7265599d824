#include "platform/uri_scheme.h"

#include "common/files.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

namespace tovrin::platform {
namespace {

namespace fs = std::filesystem;

TEST(UriScheme, QuotesForTheShellAndForDesktopEntries) {
  // A single quote cannot be escaped inside single quotes, so the text is closed, an escaped quote
  // added and the quotes opened again.
  EXPECT_EQ(shell_quoted("/opt/it's here/tovrin"), "'/opt/it'\\''s here/tovrin'");
  EXPECT_EQ(desktop_exec_quoted("/home/p/.local/share/tovrin/tovrin-uri-handler"),
            "/home/p/.local/share/tovrin/tovrin-uri-handler");
  // Two layers apply. Quoting puts a backslash before $, the double quote and the backslash; the
  // entry file's own escaping then doubles those, so one backslash ends as four. A percent sign
  // becomes %% because a single one starts a field code.
  EXPECT_EQ(desktop_exec_quoted("/a b/100%/$x\"q\\"), "\"/a b/100%%/\\\\$x\\\\\"q\\\\\\\\\"");
}

// The real xdg-mime and xdg-open, in XDG folders of the test's own: a
// tovrin:// link starts the program with exactly --show.
TEST(UriScheme, XdgOpenOfALinkStartsTheProgramWithShowOnly) {
  if (!capture_command({"sh", "-c", "command -v xdg-mime && command -v xdg-open"}, {}, 5)) {
    GTEST_SKIP() << "xdg-utils is not installed";
  }
  // xdg-utils itself cannot work in XDG folders with blanks; the program's
  // own path may hold any of them.
  const fs::path root = fs::temp_directory_path() / ("tovrin-uri-" + std::to_string(::getpid()));
  fs::create_directories(root / "home");
  fs::create_directories(root / "Program Files #%é");
  const fs::path record = root / "arguments.txt";
  const fs::path program = root / "Program Files #%é" / "fake tovrin";
  atomic_replace(program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.string() + "'\n");
  ::chmod(program.c_str(), 0755);

  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (root / "system").c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", (root / "system-config").c_str(), 1);
  ::setenv("DISPLAY", ":99", 1);
  // The desktop and BROWSER variables could send xdg-open to another tool instead of the entry
  // registered here.
  for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                           "BROWSER", "WAYLAND_DISPLAY", "LOCALAPPDATA"}) {
    ::unsetenv(name);
  }
  XdgUriSchemeRegistrar registrar(system_environment());
  ASSERT_TRUE(registrar.register_scheme(program));
  const std::string entry = read_file(root / "data" / "applications" / "tovrin.desktop");
  EXPECT_NE(entry.find("NoDisplay=true\n"), std::string::npos);
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/tovrin;\n"), std::string::npos);

  const auto handler = capture_command({"xdg-mime", "query", "default", "x-scheme-handler/tovrin"}, {}, 10);
  ASSERT_TRUE(handler);
  EXPECT_EQ(*handler, "tovrin.desktop\n");
  ASSERT_TRUE(capture_command({"xdg-open", "tovrin://open"}, {}, 20));
  // The script writes one line per argument, so this also shows that the link itself is not passed
  // on.
  EXPECT_EQ(read_file(record), "--show\n");
  fs::remove_all(root);
}

TEST(UriScheme, RefusesARelativeProgram) {
  FakeEnvironment env({{"XDG_DATA_HOME", "/nonexistent-tovrin"}}, "/nonexistent-tovrin");
  XdgUriSchemeRegistrar registrar(env);
  EXPECT_FALSE(registrar.register_scheme("tovrin"));
}

}  // namespace
}  // namespace tovrin::platform
