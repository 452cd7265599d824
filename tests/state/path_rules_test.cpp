/*
 * Checks path rules that take the style, current folder and home folder as arguments, so Windows
 * paths can be tested on any platform and the folders named need not exist. Tables run the same
 * calls in both styles, from recognising and normalising full paths to comparing them component by
 * component. The last test passes a name through the file system's path type and back.
 */
#include "state/path_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovrin {
namespace {

constexpr PathStyle W = PathStyle::windows;
constexpr PathStyle P = PathStyle::posix;

// A Windows path is full with a drive and a separator, or with two leading separators. "C:Users"
// still depends on a current folder and "\Users" on a current drive, so neither counts.
TEST(PathRules, TellsFullPathsInBothStyles) {
  struct Case {
    PathStyle style;
    const char* text;
    bool absolute;
  };
  const std::vector<Case> cases{
      {W, "C:\\Users\\p", true},
      {W, "c:/Users/p", true},
      {W, "\\\\server\\share", true},
      {W, "//server/share", true},
      {W, "C:", false},
      {W, "C:Users", false},
      {W, "\\Users", false},
      {W, "Users\\p", false},
      {W, "/home/p", false},
      {W, "~\\Docs", false},
      {P, "/home/p", true},
      {P, "//server/share", true},
      {P, "home/p", false},
      {P, "~/Docs", false},
      {P, "C:\\Users", false},
      {P, "", false},
      {W, "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_absolute_path(c.text, c.style), c.absolute) << c.text;
  }
}

TEST(PathRules, NormalisesWithoutTouchingTheDisk) {
  struct Case {
    PathStyle style;
    const char* text;
    const char* current;
    const char* expected;
  };
  // A drive without a separator continues from the current folder if that is on the same drive,
  // letter case aside: "c:Data" from C:\Users gives C:\Users\Data, but "E:Data" gives E:\Data.
  // Steps up stop at the root, and the share name survives them. In the POSIX style exactly two
  // leading slashes are kept, while three shrink to one.
  const std::vector<Case> cases{
      {W, "C:/Users//p/./Docs/", "D:\\x", "C:\\Users\\p\\Docs"},
      {W, "Docs\\..\\Music", "C:\\Users\\p", "C:\\Users\\p\\Music"},
      {W, "\\Data", "D:\\work", "D:\\Data"},
      {W, "C:\\..\\..", "D:\\x", "C:\\"},
      {W, "E:Data", "C:\\Users", "E:\\Data"},
      {W, "c:Data", "C:\\Users", "C:\\Users\\Data"},
      {W, "\\\\server\\share\\a\\..\\b", "C:\\", "\\\\server\\share\\b"},
      {P, "/home//p/./Docs/", "/x", "/home/p/Docs"},
      {P, "Docs/../Music", "/home/p", "/home/p/Music"},
      {P, "/../..", "/x", "/"},
      {P, "", "/home/p", "/home/p"},
      {P, "//server/share/", "/", "//server/share"},
      {P, "///a", "/", "/a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(absolute_path(c.text, c.current, c.style), c.expected) << c.text;
  }
}

TEST(PathRules, ExpandsOnlyALeadingTilde) {
  EXPECT_EQ(expand_user("~", "/home/p", P), "/home/p");
  EXPECT_EQ(expand_user("~/Docs", "/home/p", P), "/home/p/Docs");
  EXPECT_EQ(expand_user("~Docs", "/home/p", P), "~Docs");
  EXPECT_EQ(expand_user("a/~/b", "/home/p", P), "a/~/b");
  EXPECT_EQ(expand_user("~\\Docs", "C:\\Users\\p", W), "C:\\Users\\p\\Docs");
  // A backslash is an ordinary character in the POSIX style, so the tilde is not a whole first
  // component here.
  EXPECT_EQ(expand_user("~\\Docs", "/home/p", P), "~\\Docs");
}

TEST(PathRules, FindsDriveRootsAndNetworkShares) {
  struct Case {
    PathStyle style;
    const char* text;
    bool root;
    bool network;
  };
  // A Windows share is its own root, so it is both root and network path, while anything below it
  // is network alone. In the POSIX style two leading slashes mark a network path, but three do
  // not.
  const std::vector<Case> cases{
      {W, "C:\\", true, false},
      {W, "d:/", true, false},
      {W, "C:\\Users", false, false},
      {W, "\\\\server\\share", true, true},
      {W, "\\\\server\\share\\x", false, true},
      {W, "//server/share/x", false, true},
      {P, "/", true, false},
      {P, "/home", false, false},
      {P, "//server/share", false, true},
      {P, "///server", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_drive_root(c.text, c.style), c.root) << c.text;
    EXPECT_EQ(is_network_path(c.text, c.style), c.network) << c.text;
  }
}

TEST(PathRules, ContainmentFollowsComponentsAndTheStylesLetterCase) {
  struct Case {
    PathStyle style;
    const char* path;
    const char* folder;
    bool within;
  };
  // Whole components are compared, not leading characters: "C:\Program FilesX" begins with the
  // folder's text yet lies outside it. A folder counts as within itself.
  const std::vector<Case> cases{
      {W, "c:\\program files\\Tovrin", "C:\\Program Files", true},
      {W, "C:\\Program Files", "C:/program files/", true},
      {W, "C:\\Program Files (x86)\\Tovrin", "C:\\Program Files", false},
      {W, "C:\\Program FilesX", "C:\\Program Files", false},
      {W, "D:\\Program Files", "C:\\Program Files", false},
      {W, "C:\\Users", "C:\\Users\\p", false},
      {W, "C:\\anything", "C:\\", true},
      {P, "/opt/Tovrin", "/opt/tovrin", false},
      {P, "/opt/tovrin/data", "/opt/tovrin", true},
      {P, "/opt/tovrinx", "/opt/tovrin", false},
      {P, "/opt", "/opt/tovrin", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(path_within(c.path, c.folder, c.style), c.within) << c.path << " in " << c.folder;
  }
  EXPECT_TRUE(same_path("C:\\Users\\P", "c:/users/p/", W));
  EXPECT_FALSE(same_path("/home/P", "/home/p", P));
}

TEST(PathRules, ParentOfAnAnchorIsTheAnchor) {
  EXPECT_EQ(parent_path("C:\\Users\\p", W), "C:\\Users");
  // Climbing with parent_path never reaches an empty path, so a loop has to stop once the result
  // equals its input.
  EXPECT_EQ(parent_path("C:\\", W), "C:\\");
  EXPECT_EQ(parent_path("/home", P), "/");
  EXPECT_EQ(join_path("C:\\", "Data", W), "C:\\Data");
  EXPECT_EQ(join_path("/home/p", "Data", P), "/home/p/Data");
}

TEST(PathRules, KeepsUtf8FolderNames) {
  // The escapes are the two-byte UTF-8 forms of é and à, and the round trip must return the same
  // bytes.
  const std::string name = "/tmp/D\xC3\xA9j\xC3\xA0 vu";
  EXPECT_EQ(path_text(path_from_text(name)), name);
}

}  // namespace
}  // namespace tovrin
