#include "deckworks/capture/arena_binary_identity.h"

#include "common/hashing.h"
#include "support/fake_arena_game.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

namespace tovrin {
namespace {

namespace fs = std::filesystem;

using testing::FakePe;

class ArenaBinaryIdentityTest : public ::testing::Test {
 protected:
  fs::path folder = fs::temp_directory_path() / ("tovrin-pe-" + std::to_string(::getpid()));
  void SetUp() override { fs::create_directories(folder); }
  void TearDown() override { fs::remove_all(folder); }
  fs::path write(const FakePe& pe, const std::string& name = "MTGA.exe") {
    const auto path = folder / name;
    const auto bytes = pe.bytes();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }
  std::string refusal(const fs::path& path, FileVersionProvider& versions) {
    try {
      identify_arena_binary(path, versions);
      return "accepted";
    } catch (const BinaryIdentityError& error) {
      return error.what();
    }
  }
};

struct FixedVersion : FileVersionProvider {
  std::string text;
  explicit FixedVersion(std::string t) : text(std::move(t)) {}
  std::string file_version(const fs::path&) override { return text; }
};

TEST_F(ArenaBinaryIdentityTest, IdentifiesTheFileVersionAndHashesEveryByte) {
  PeVersionResourceProvider versions;
  const auto path = write(FakePe{}, "mtga.exe");
  const auto identity = identify_arena_binary(path, versions);
  EXPECT_EQ(identity.file_version, "6000.3.14.35903") << "the file version, not the product version";
  EXPECT_EQ(identity.sha256, sha256_file_hex(path));
  EXPECT_EQ(identity.architecture, "windows-x86_64");
  EXPECT_EQ(identify_arena_binary(path, versions, MAX_ARENA_BINARY_BYTES, 7), identity);
}

TEST_F(ArenaBinaryIdentityTest, RefusesWhatIsNotTheApprovedKindOfFile) {
  PeVersionResourceProvider versions;
  FakePe x86;
  x86.machine = 0x014C;
  FakePe offset63;
  offset63.pe_offset = 63;
  FakePe looping;
  looping.looping_resources = true;
  FakePe truncated;
  truncated.truncate_to = 0x460;
  const std::pair<fs::path, std::string> cases[] = {
      {write(FakePe{}, "MTGA.exe.bak"), "The executable name was not exactly MTGA.exe."},
      {write(x86), "The Arena executable architecture was unsupported."},
      {(fs::create_directories(folder / "a"), write(offset63, "a/MTGA.exe")),
       "The Arena executable PE offset was invalid."},
      {folder / "missing" / "MTGA.exe", "The Arena executable size was invalid."},
      {(fs::create_directories(folder / "b"), write(looping, "b/MTGA.exe")),
       "The Arena executable identity could not be read safely."},
      {(fs::create_directories(folder / "c"), write(truncated, "c/MTGA.exe")),
       "The Arena executable identity could not be read safely."},
  };
  for (const auto& [path, message] : cases) EXPECT_EQ(refusal(path, versions), message) << path;
}

TEST_F(ArenaBinaryIdentityTest, ChecksHeadersAndVersionTexts) {
  const auto path = write(FakePe{});
  const std::pair<std::string, std::string> versions[] = {{" 6000.3.14.35903\n", "accepted"},
                                                          {"1.2", "accepted"},
                                                          {"6000", "The Arena executable version was invalid."},
                                                          {"1.2.3.4.5", "The Arena executable version was invalid."},
                                                          {"1..2", "The Arena executable version was invalid."}};
  for (const auto& [text, expected] : versions) {
    FixedVersion provider(text);
    EXPECT_EQ(refusal(path, provider), expected) << text;
  }
  FixedVersion any("1.0");
  fs::create_directories(folder / "e");
  std::ofstream(folder / "e" / "MTGA.exe", std::ios::binary) << "MZ";
  EXPECT_EQ(refusal(folder / "e" / "MTGA.exe", any), "The Arena executable had no valid DOS header.");
  fs::create_directories(folder / "f");
  std::ofstream(folder / "f" / "MTGA.exe");
  EXPECT_EQ(refusal(folder / "f" / "MTGA.exe", any), "The Arena executable size was invalid.");
  EXPECT_THROW(identify_arena_binary(path, any, 0, 1), BinaryIdentityConfigError);
  try {
    identify_arena_binary(path, any, 100, 1);
    ADD_FAILURE();
  } catch (const BinaryIdentityError& error) {
    EXPECT_STREQ(error.what(), "The Arena executable size was invalid.");
  }
}

}  // namespace
}  // namespace tovrin
