#include "deckworks/arena_binary_identity.h"

#include "common/hashing.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

namespace tovrin {
namespace {

namespace fs = std::filesystem;

void put16(std::vector<unsigned char>& b, std::size_t at, std::uint32_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = v & 0xFF;
  b[at + 1] = (v >> 8) & 0xFF;
}
void put32(std::vector<unsigned char>& b, std::size_t at, std::uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}

// A minimal PE file with one .rsrc section holding a version resource.
struct FakePe {
  std::uint16_t machine = 0x8664;
  std::uint32_t pe_offset = 64;
  std::uint32_t file_ms = (6000u << 16) | 3u, file_ls = (14u << 16) | 35903u;
  std::uint32_t product_ms = (1u << 16) | 2u, product_ls = (3u << 16) | 4u;
  bool looping_resources = false;
  std::size_t truncate_to = 0;

  std::vector<unsigned char> bytes() const {
    std::vector<unsigned char> b(0x400, 0);
    b[0] = 'M';
    b[1] = 'Z';
    put32(b, 60, pe_offset);
    const std::size_t pe = pe_offset;
    b[pe] = 'P';
    b[pe + 1] = 'E';
    put16(b, pe + 4, machine);
    put16(b, pe + 6, 1);     // sections
    put16(b, pe + 20, 240);  // optional header size
    const std::size_t opt = pe + 24;
    put16(b, opt, 0x20B);
    put32(b, opt + 108, 16);
    put32(b, opt + 112 + 16, 0x1000);  // resource directory RVA
    put32(b, opt + 112 + 20, 0x100);   // and size
    const std::size_t section = opt + 240;
    put32(b, section + 8, 0x100);   // virtual size
    put32(b, section + 12, 0x1000); // virtual address
    put32(b, section + 16, 0x100);  // raw size
    put32(b, section + 20, 0x400);  // raw pointer
    b.resize(0x500, 0);
    const std::size_t r = 0x400;
    put16(b, r + 14, 1);
    put32(b, r + 16, 16);
    put32(b, r + 20, 0x80000018);
    put16(b, r + 0x18 + 14, 1);
    put32(b, r + 0x18 + 16, 1);
    put32(b, r + 0x18 + 20, looping_resources ? 0x80000000 : 0x80000030);
    put16(b, r + 0x30 + 14, 1);
    put32(b, r + 0x30 + 16, 0x409);
    put32(b, r + 0x30 + 20, 0x48);
    put32(b, r + 0x48, 0x1058);
    put32(b, r + 0x48 + 4, 92);
    const std::size_t v = r + 0x58;
    put16(b, v, 92);
    put16(b, v + 2, 52);
    const std::string key = "VS_VERSION_INFO";
    for (std::size_t i = 0; i < key.size(); ++i) put16(b, v + 6 + i * 2, static_cast<unsigned char>(key[i]));
    put32(b, v + 40, 0xFEEF04BD);
    put32(b, v + 48, file_ms);
    put32(b, v + 52, file_ls);
    put32(b, v + 56, product_ms);
    put32(b, v + 60, product_ls);
    std::vector<unsigned char> out = b;
    if (truncate_to) out.resize(truncate_to);
    return out;
  }
};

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
      {(fs::create_directories(folder / "a"), write(offset63, "a/MTGA.exe")), "The Arena executable PE offset was invalid."},
      {folder / "missing" / "MTGA.exe", "The Arena executable size was invalid."},
      {(fs::create_directories(folder / "b"), write(looping, "b/MTGA.exe")), "The Arena executable identity could not be read safely."},
      {(fs::create_directories(folder / "c"), write(truncated, "c/MTGA.exe")), "The Arena executable identity could not be read safely."},
  };
  for (const auto& [path, message] : cases) EXPECT_EQ(refusal(path, versions), message) << path;
}

TEST_F(ArenaBinaryIdentityTest, ChecksHeadersAndVersionTexts) {
  const auto path = write(FakePe{});
  const std::pair<std::string, std::string> versions[] = {
      {" 6000.3.14.35903\n", "accepted"}, {"1.2", "accepted"},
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
