// The stored dashboard data as the windows read it: anything but a JSON
// object in the file stands for no decks and no games.
#include "desktop/dashboard_data.h"

#include <gtest/gtest.h>

#include "state/temp_folder.h"

namespace tovrin {
namespace {

TEST(DashboardData, ReadsTheObjectBesideTheIndex) {
  testing::TempFolder folder;
  testing::write_text_file(folder / "dashboard_data.json", R"({"decks":[{"name":"Élan"}],"games":[]})");
  Json data = _data(folder / "index.html");
  EXPECT_EQ(data["decks"][0]["name"], "\u00c9lan");
}

TEST(DashboardData, DamagedFilesGiveTheEmptyData) {
  const std::pair<const char*, std::string> cases[] = {
      {"truncated", R"({"decks":[{"name":)"},
      {"a list", R"([{"decks":[]}])"},
      {"a number", "12"},
      {"not UTF-8", "{\"decks\":[\"\xff\xfe\"],\"games\":[]}"},
      {"empty", ""},
  };
  for (const auto& [what, bytes] : cases) {
    testing::TempFolder folder;
    testing::write_text_file(folder / "dashboard_data.json", bytes);
    EXPECT_EQ(_data(folder / "index.html").dump(), R"({"decks":[],"games":[]})") << what;
  }
  testing::TempFolder empty;
  EXPECT_EQ(_data(empty / "index.html").dump(), R"({"decks":[],"games":[]})") << "missing";
}

}  // namespace
}  // namespace tovrin
