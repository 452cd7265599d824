/*
 * Checks that texts written into one file can be read back later, singly or as a new list, by
 * their place among the kept texts. Most tests write a file, compare it with the expected whole,
 * and then ask the returned WrittenTexts for places in various orders. SpilledTexts comes before
 * that step: threads put texts into a scratch file, and the list is written from there. A file
 * that changed after writing must make reading fail.
 */
#include "common/written_texts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/files.h"
#include "common/json.h"

namespace tovrin {
namespace {
namespace fs = std::filesystem;

class WrittenTextsTest : public ::testing::Test {
 protected:
  // A random number in the name gives each test a directory of its own, so fixed file names inside
  // it do not collide.
  WrittenTextsTest()
      : dir_(fs::temp_directory_path() / ("tovrin-written-texts-test-" + std::to_string(std::random_device{}()))) {
    fs::create_directories(dir_);
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor, which
  // would end the program.
  ~WrittenTextsTest() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  fs::path dir_;
};

TEST_F(WrittenTextsTest, ReadsTheKeptPiecesBackInAnyOrder) {
  const fs::path file = dir_ / "pieces.txt";
  // An empty piece and a multi-byte one between the kept ones.
  const std::vector<std::string_view> pieces = {"<", "alpha", "", "\xc3\xa9t\xc3\xa9", "--", "omega", ">"};
  // Places count the kept pieces, not all pieces: place 3 is piece 5, "omega", at bytes 13 to 17
  // of the file. The pieces left out are still written and still move the later ones along.
  const WrittenTexts written = WrittenTexts::write(file, pieces, {1, 2, 3, 5});
  EXPECT_EQ(read_file(file), "<alpha\xc3\xa9t\xc3\xa9--omega>");
  ASSERT_EQ(written.size(), 4u);
  EXPECT_EQ(written.file(), file);
  // Places may come in any order and may repeat; the texts follow the order asked for.
  const std::vector<std::pair<std::vector<std::size_t>, std::vector<std::string>>> cases = {
      {{0, 1, 2, 3}, {"alpha", "", "\xc3\xa9t\xc3\xa9", "omega"}},
      {{3, 0}, {"omega", "alpha"}},
      {{2, 2}, {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"}},
      {{}, {}},
  };
  for (const auto& [places, texts] : cases) EXPECT_EQ(written.read(places), texts) << places.size();
}

TEST_F(WrittenTextsTest, ReportListTextsAreTheItemsOfTheWrittenList) {
  for (const std::vector<std::string>& items : {std::vector<std::string>{},
                                                {"{\n    \"a\": 1\n  }"},
                                                {"{\n    \"game_id\": \"m1:g1\"\n  }", "[]", "\"\\u00e9\""}}) {
    const fs::path file = dir_ / "list.json";
    const WrittenTexts written = write_report_json_list_texts(file, items);
    EXPECT_EQ(read_file(file), report_json_list({items.begin(), items.end()})) << items.size();
    std::vector<std::size_t> places(items.size());
    for (std::size_t i = 0; i < places.size(); ++i) places[i] = i;
    EXPECT_EQ(written.read(places), items) << items.size();
  }
}

TEST_F(WrittenTextsTest, ReadingAFileThatChangedOrWentFailsNamingIt) {
  const fs::path file = dir_ / "texts.json";
  const WrittenTexts written = write_report_json_list_texts(file, {"\"first\"", "\"second\""});
  struct Case {
    const char* name;
    void (*change)(const fs::path&);
  };
  // Growing the file leaves each range where it was, so that case passes only if the change itself
  // is noticed, not just a range that cannot be read.
  const Case cases[] = {
      {"cut short, the last range past its end", [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) - 4); }},
      {"grown", [](const fs::path& f) { append_to_file(f, "\n"); }},
      {"removed", [](const fs::path& f) { fs::remove(f); }},
  };
  const fs::path copy = dir_ / "group.json";
  for (const Case& c : cases) {
    // The case before left the file changed or gone, so the same content is put back for `written`
    // to refer to.
    write_report_json_list_texts(file, {"\"first\"", "\"second\""});
    c.change(file);
    // Reading the texts back, or copying them into a list of their own,
    // which then leaves no file.
    for (const bool copying : {false, true}) {
      try {
        if (copying) {
          // Reversed places, so the copy could not be made by taking over the file as it is.
          written.write_list(copy, {1, 0});
        } else {
          written.read({0, 1});
        }
        ADD_FAILURE() << c.name << ": read without failing";
      } catch (const WrittenTextsError& error) {
        EXPECT_NE(std::string(error.what()).find("could not be read back"), std::string::npos) << c.name;
        EXPECT_NE(std::string(error.what()).find(file.string()), std::string::npos) << c.name;
      }
      // A copy that fails must not leave a partial list behind.
      EXPECT_FALSE(fs::exists(copy)) << c.name;
    }
  }
  // Nothing asked, nothing read: no failure for a file that is gone.
  EXPECT_TRUE(written.read({}).empty());
}

TEST_F(WrittenTextsTest, CopiesAGroupOfTextsIntoAListOfTheirOwn) {
  const WrittenTexts written = write_report_json_list_texts(dir_ / "all.json", {"\"first\"", "[]", "\"third\""});
  const std::vector<std::pair<std::vector<std::size_t>, std::vector<std::string_view>>> cases = {
      {{0, 2}, {"\"first\"", "\"third\""}},
      {{2, 1, 2}, {"\"third\"", "[]", "\"third\""}},
      {{}, {}},
  };
  // The target is overwritten each time, and the empty selection must still give a complete, empty
  // list.
  for (const auto& [places, items] : cases) {
    written.write_list(dir_ / "group.json", places);
    EXPECT_EQ(read_file(dir_ / "group.json"), report_json_list(items)) << places.size();
  }
}

// Texts set down out of order from several threads are the items of the
// list written from them, and their scratch file goes with them.
TEST_F(WrittenTextsTest, SpilledTextsMakeTheListTheyWereSetDownFor) {
  std::vector<std::string> items;
  // Items 3, 10, 17 and so on are empty, so an empty text has to be kept like the others.
  for (int i = 0; i < 40; ++i) items.push_back(i % 7 == 3 ? "" : "{\n    \"n\": " + std::to_string(i) + "\n  }");
  // With a count of 0 nothing is ever put, yet the scratch file must exist and an empty list must
  // come out.
  for (const std::size_t count : {std::size_t{0}, std::size_t{1}, items.size()}) {
    const fs::path list = dir_ / "list.json";
    // Declared outside the block so the path is still known after `spilled` is destroyed.
    fs::path scratch;
    {
      SpilledTexts spilled(dir_ / "texts", count);
      std::vector<std::thread> threads;
      for (std::size_t start = 0; start < 4; ++start) {
        threads.emplace_back([&, start] {
          // Each thread puts every fourth index from the highest down, so no index is put twice.
          // Testing before the decrement lets the unsigned counter end at 0 without a wrapped
          // index being used.
          for (std::size_t i = count; i-- > 0;)
            if (i % 4 == start) spilled.put(i, items[i]);
        });
      }
      // All puts are finished before the first text is read.
      for (std::thread& thread : threads) thread.join();
      // The scratch name is the given path plus a suffix, so it has to be looked up while
      // `spilled` is alive.
      for (const auto& entry : fs::directory_iterator(dir_))
        if (entry.path().filename().string().starts_with("texts.")) scratch = entry.path();
      EXPECT_FALSE(scratch.empty()) << count;
      for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(spilled.text(i), items[i]) << i;
      const WrittenTexts written = write_report_json_list_texts(list, spilled);
      const std::vector<std::string_view> expected(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(count));
      EXPECT_EQ(read_file(list), report_json_list(expected)) << count;
      std::vector<std::size_t> places(count);
      for (std::size_t i = 0; i < count; ++i) places[i] = i;
      EXPECT_EQ(written.read(places), std::vector<std::string>(expected.begin(), expected.end())) << count;
    }
    EXPECT_FALSE(fs::exists(scratch)) << count;
  }
}

// A default-made object has no file, yet reading no places from it succeeds. With one text only
// place 0 exists, so 1 is the nearest place that must be refused, both when reading and when
// choosing which pieces to keep.
TEST_F(WrittenTextsTest, NoTextsAndAPlacePastThemAreRefused) {
  EXPECT_EQ(WrittenTexts().size(), 0u);
  EXPECT_TRUE(WrittenTexts().read({}).empty());
  const WrittenTexts written = write_report_json_list_texts(dir_ / "one.json", {"1"});
  EXPECT_THROW(written.read({1}), std::out_of_range);
  EXPECT_THROW(WrittenTexts::write(dir_ / "bad.txt", {"a"}, {1}), std::out_of_range);
}

}  // namespace
}  // namespace tovrin
