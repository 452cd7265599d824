// The log's file as the snapshot holds it: the bytes of a regular file,
// mapped; a clear failure for what cannot be mapped; and pages handed back
// without the bytes changing.
#include "platform/mapped_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "state/temp_folder.h"

namespace tovrin::platform {
namespace {
namespace fs = std::filesystem;
using tovrin::testing::TempFolder;
using tovrin::testing::write_text_file;

TEST(MappedFile, HoldsTheFilesBytesAndKeepsThemAcrossReleasedPages) {
  TempFolder folder;
  std::string content;
  for (int i = 0; i < 200000; ++i) content += "line " + std::to_string(i) + "\n";
  write_text_file(folder / "Player.log", content);
  MappedFile::Failure failure = MappedFile::Failure::map;
  std::string reason = "stale";
  MappedFile file(folder / "Player.log", failure, reason);
  EXPECT_EQ(failure, MappedFile::Failure::none);
  EXPECT_EQ(reason, "");
  ASSERT_TRUE(file.mapped());
  EXPECT_EQ(file.bytes(), content);

  // Pages handed back come again from the file: the same bytes.
  file.release_pages(0, content.size() / 2);
  file.release_pages(content.size() / 3, content.size());
  EXPECT_EQ(file.bytes(), content);

  MappedFile moved(std::move(file));
  EXPECT_FALSE(file.mapped());
  EXPECT_EQ(moved.bytes(), content);
}

TEST(MappedFile, SaysWhichStepFailed) {
  TempFolder folder;
  write_text_file(folder / "empty.log", "");
  fs::create_directories(folder / "folder.log");
  struct Case {
    const char* name;
    MappedFile::Failure failure;
    bool has_reason;
  };
  const Case cases[] = {
      {"empty.log", MappedFile::Failure::none, false},
      {"missing.log", MappedFile::Failure::open, true},
      {"folder.log", MappedFile::Failure::not_regular, false},
  };
  for (const Case& c : cases) {
    MappedFile::Failure failure = MappedFile::Failure::none;
    std::string reason;
    const MappedFile file(folder / c.name, failure, reason);
    EXPECT_EQ(failure, c.failure) << c.name;
    EXPECT_EQ(!reason.empty(), c.has_reason) << c.name << ": " << reason;
    EXPECT_EQ(file.bytes(), "") << c.name;
    EXPECT_FALSE(file.mapped()) << c.name;
    file.release_pages(0, 100);  // nothing to hand back, and no fault
  }
}

}  // namespace
}  // namespace tovrin::platform
