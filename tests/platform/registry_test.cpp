/*
 * Checks three registries that share the calls read, write and values: FileRegistry keeps its
 * values in a JSON file, FakeRegistry keeps them in memory, and WineUserRegistry reads a Wine
 * user.reg and refuses writes. A value is either text or an unsigned 32-bit number, and a missing
 * or unreadable one comes back as nullopt. The fixture supplies a temporary folder, so tests can
 * prepare a store, run a registry on it and compare the file afterwards.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/environment.h"

namespace tovrin::platform {
namespace {

namespace fs = std::filesystem;

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tovrin-registry-XXXXXX").string();
    folder_ = mkdtemp(pattern.data());
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  static void write(const fs::path& file, const std::string& text) {
    // An output stream does not create folders, so the parents must exist before it opens.
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  static std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  fs::path folder_;
};

TEST_F(RegistryTest, FileRegistryRoundTripsValuesThroughItsFile) {
  const fs::path store = folder_ / "Tovrin" / "registry.json";
  {
    // The block ends this registry before the next one opens the store, so the later reads can
    // come only from the file. Reading before the store exists gives nullopt and does not fail.
    FileRegistry registry(store);
    EXPECT_EQ(registry.read("Software\\Tovrin", "DataRoot"), std::nullopt);
    registry.write("Software\\Tovrin", "DataRoot", std::string("/home/p/Documents/MTGA Logs \u00e9"));
    registry.write("Software\\Classes\\tovrin", "", std::string("URL:Tovrin Protocol"));
    registry.write("Software\\Classes\\tovrin", "URL Protocol", std::string());
    // This is 2^32 - 1, the largest number a value can hold; a signed 32-bit conversion would turn
    // it into -1.
    registry.write("Software\\Tovrin", "Count", std::uint32_t{4294967295u});
    // Keys and names compare without letter case and keep their first spelling.
    registry.write("SOFTWARE\\TOVRIN", "dataroot", std::string("/srv/data"));
  }
  FileRegistry reopened(store);
  EXPECT_EQ(reopened.read("software\\tovrin", "DATAROOT"), RegistryValue(std::string("/srv/data")));
  EXPECT_EQ(reopened.read("Software\\Tovrin", "Count"), RegistryValue(std::uint32_t{4294967295u}));
  EXPECT_EQ(reopened.read("Software\\Classes\\tovrin", ""), RegistryValue(std::string("URL:Tovrin Protocol")));
  auto values = reopened.values("Software\\Classes\\tovrin");
  // The empty name is a value of its own, and an empty text is stored like other text, so both
  // count here.
  EXPECT_EQ(values.size(), 2u);
  EXPECT_EQ(values.at("URL Protocol"), RegistryValue(std::string()));
  // The exact text also fixes the order: keys and names stay where they were first written, so
  // DataRoot precedes Count although it was changed last. JSON doubles the backslashes of the
  // keys.
  EXPECT_EQ(read(store),
            "{\n"
            "  \"Software\\\\Tovrin\": {\n"
            "    \"DataRoot\": \"/srv/data\",\n"
            "    \"Count\": 4294967295\n"
            "  },\n"
            "  \"Software\\\\Classes\\\\tovrin\": {\n"
            "    \"\": \"URL:Tovrin Protocol\",\n"
            "    \"URL Protocol\": \"\"\n"
            "  }\n"
            "}");
  EXPECT_TRUE(reopened.values("Software\\Missing").empty());
}

TEST_F(RegistryTest, FileRegistryNeverOverwritesAStoreItCannotRead) {
  // From the outside in: text that is not JSON, a top level that is not an object, a key that is
  // not an object, a value that is neither text nor number, and numbers one past either end of the
  // range 0 to 4294967295.
  const std::string stores[] = {
      "{ not json",
      "[1, 2]",
      "{\"Software\\\\Tovrin\": \"flat\"}",
      "{\"Software\\\\Tovrin\": {\"DataRoot\": true}}",
      "{\"Software\\\\Tovrin\": {\"Count\": 4294967296}}",
      "{\"Software\\\\Tovrin\": {\"Count\": -1}}",
  };
  for (const auto& content : stores) {
    const fs::path store = folder_ / "registry.json";
    write(store, content);
    FileRegistry registry(store);
    EXPECT_EQ(registry.read("Software\\Tovrin", "DataRoot"), std::nullopt) << content;
    EXPECT_TRUE(registry.values("Software\\Tovrin").empty()) << content;
    // Reads treat such a store as empty, but a write must throw: saving would replace content that
    // was not understood and lose it.
    EXPECT_THROW(registry.write("Software\\Tovrin", "DataRoot", std::string("/x")), RegistryError) << content;
    EXPECT_EQ(read(store), content);
  }
}

TEST_F(RegistryTest, FileRegistryReportsAnUnwritableStore) {
  // A folder where the store's parent should be makes every write fail.
  write(folder_ / "blocked", "a file, not a folder");
  // Constructing the registry on an impossible path does not throw; the failure appears at the
  // write.
  FileRegistry registry(folder_ / "blocked" / "registry.json");
  EXPECT_THROW(registry.write("Software\\Tovrin", "DataRoot", std::string("/x")), RegistryError);
}

TEST_F(RegistryTest, UserRegistryStoreLivesUnderLocalAppData) {
  FakeEnvironment env({{"LOCALAPPDATA", "/win/Local"}}, "/home/p");
  EXPECT_EQ(user_registry_store(env), fs::path("/win/Local/Tovrin/registry.json"));
}

TEST(FakeRegistry, KeepsValuesInMemory) {
  FakeRegistry registry;
  registry.write("Software\\Wizards Of The Coast\\MTGA", "UseVerboseLogs_h1628246859", std::uint32_t{1});
  EXPECT_EQ(registry.read("software\\wizards of the coast\\mtga", "useverboselogs_h1628246859"),
            RegistryValue(std::uint32_t{1}));
  // Another spelling of the same name replaces the value instead of adding a second one, so one
  // entry remains, under its first spelling.
  registry.write("Software\\Wizards Of The Coast\\MTGA", "USEVERBOSELOGS_h1628246859", std::uint32_t{0});
  auto values = registry.values("Software\\Wizards Of The Coast\\MTGA");
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values.at("UseVerboseLogs_h1628246859"), RegistryValue(std::uint32_t{0}));
  EXPECT_EQ(registry.read("Software\\Other", "x"), std::nullopt);
}

// A sample in Wine's own format. C++ escaping comes on top of the file's: four backslashes here
// are two in the file and one in the key that is read. The first key repeats a value name with
// another number, so a reader that ignores key headers is caught, and one line ends in \r\n to
// check that both line endings work.
const char* const USER_REG =
    "WINE REGISTRY Version 2\n"
    ";; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n"
    "\n"
    "#arch=win64\n"
    "\n"
    "[Software\\\\Valve\\\\Steam] 1700000000\n"
    "#time=1da0c0ffee\n"
    "\"UseVerboseLogs_h1628246859\"=dword:00000007\n"
    "\n"
    "[Software\\\\Wizards Of The Coast\\\\MTGA] 1700000001\n"
    "#time=1da0c0ffef\n"
    "@=\"default text\"\n"
    "\"UseVerboseLogs_h1628246859\"=dword:00000001\r\n"
    "\"Say \\\"hi\\\"_h42\"=\"back\\\\slash \\\"quoted\\\"\"\n"
    "\"Accented\"=\"caf\\xe9 \\xd83c\\xdccf\"\n"
    "\"Expand\"=str(2):\"%USERPROFILE%\\\\x\"\n"
    "\"Binary_h1\"=hex:61,63,63,6f,75,6e,74,\\\n"
    "  2d,69,64,00\n"
    "\"Dword4\"=hex(4):10,00,00,00\n"
    "\"Wide\"=hex(1):41,00,42,00,00,00\n"
    "\"Controls\"=\"a\\nb\\tc\\33d\"\n"
    "\"Broken\"=dword:xyz\n"
    "\n"
    "[Software\\\\Wizards Of The Coast\\\\MTGA\\\\Sub] 1700000002\n"
    "\"Nested\"=dword:00000002\n";

// In quoted text, \xe9 is one character and \xd83c\xdccf is a surrogate pair that joins to
// U+1F0CF, while \33 is octal for 27, or 0x1b. The expected literal for Controls is split after
// \x1b because C++ would otherwise take the following d as another hex digit.
TEST_F(RegistryTest, WineUserRegReadsArenasKey) {
  const fs::path user_reg = folder_ / "user.reg";
  write(user_reg, USER_REG);
  WineUserRegistry registry(user_reg);
  const std::string key = "Software\\Wizards Of The Coast\\MTGA";
  struct Case {
    std::string name;
    std::optional<RegistryValue> expected;
  };
  // Hex values are decoded by their type. hex(4) is a little-endian number, so 10,00,00,00 is 0x10
  // = 16. hex(1) is UTF-16, two bytes a character, and plain hex is read as bytes; both lose their
  // closing zero. A backslash at the end of a line continues the value. Broken is left out rather
  // than read as 0.
  const Case cases[] = {
      {"UseVerboseLogs_h1628246859", RegistryValue(std::uint32_t{1})},
      {"useverboselogs_H1628246859", RegistryValue(std::uint32_t{1})},
      {"", RegistryValue(std::string("default text"))},
      {"Say \"hi\"_h42", RegistryValue(std::string("back\\slash \"quoted\""))},
      {"Accented", RegistryValue(std::string("caf\u00e9 \U0001F0CF"))},
      {"Expand", RegistryValue(std::string("%USERPROFILE%\\x"))},
      {"Binary_h1", RegistryValue(std::string("account-id"))},
      {"Dword4", RegistryValue(std::uint32_t{16})},
      {"Wide", RegistryValue(std::string("AB"))},
      {"Controls", RegistryValue(std::string("a\nb\tc\x1b"
                                             "d"))},
      {"Broken", std::nullopt},
      {"Nested", std::nullopt},
      {"Missing", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(registry.read(key, c.name), c.expected) << c.name;

  auto values = registry.values("software\\wizards of the coast\\mtga");
  // The key has ten entries in the file, counting the default one; Broken is skipped and leaves
  // nine.
  EXPECT_EQ(values.size(), 9u);
  EXPECT_EQ(registry.read(key + "\\Sub", "Nested"), RegistryValue(std::uint32_t{2}));
  EXPECT_EQ(registry.read("Software\\Valve\\Steam", "UseVerboseLogs_h1628246859"), RegistryValue(std::uint32_t{7}));
  // This key appears only as the beginning of longer ones. Values of subkeys are not counted as
  // its own.
  EXPECT_TRUE(registry.values("Software\\Wizards Of The Coast").empty());
}

TEST_F(RegistryTest, WineUserRegIsReadOnlyAndAMissingFileIsEmpty) {
  WineUserRegistry missing(folder_ / "no-prefix" / "user.reg");
  EXPECT_EQ(missing.read("Software\\Wizards Of The Coast\\MTGA", "UseVerboseLogs_h1628246859"), std::nullopt);
  EXPECT_TRUE(missing.values("Software\\Wizards Of The Coast\\MTGA").empty());

  const fs::path user_reg = folder_ / "user.reg";
  write(user_reg, USER_REG);
  WineUserRegistry registry(user_reg);
  EXPECT_THROW(registry.write("Software\\Tovrin", "DataRoot", std::string("/x")), RegistryError);
  // The refused write must leave the file exactly as it was.
  EXPECT_EQ(read(user_reg), USER_REG);
}

}  // namespace
}  // namespace tovrin::platform
