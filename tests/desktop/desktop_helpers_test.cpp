// The stored dashboard data as the windows read it: anything but a JSON
// object in the file stands for no decks and no games.
#include "desktop/dashboard_data.h"

#include <gtest/gtest.h>

#include <string>

#include "common/files.h"
#include "state/temp_folder.h"

namespace tovrin {
namespace {

// Checks what `_data` returns for a dashboard_data.json placed in a temporary folder. The tests
// pass the path of an index.html that they never create, so only its folder matters for finding
// the data. A first group covers whole reads, damaged input and agreement with
// `parse_json_untrusted`; the later tests pass a second argument that narrows the result by
// top-level key, by game id or to plain game members. Most comparisons go through `dump()`, which
// makes the order of members count as well as their values.
TEST(DashboardData, ReadsTheObjectBesideTheIndex) {
  testing::TempFolder folder;
  testing::write_text_file(folder / "dashboard_data.json", R"({"decks":[{"name":"Élan"}],"games":[]})");
  Json data = _data(folder / "index.html");
  // The file holds the letter as raw UTF-8 while the expected text spells it as an escape, so this
  // also shows that non-ASCII names come through intact.
  EXPECT_EQ(data["decks"][0]["name"], "\u00c9lan");
}

TEST(DashboardData, DamagedFilesGiveTheEmptyData) {
  // Several cases hold good data ahead of the damage: in "a bad member after the games" the game
  // "a" is complete before `tru` fails, and it must still not reach the result. "A list" and "a
  // number" are valid JSON but not objects. The deep cases close all 200 brackets they open, so
  // depth alone is what rejects them.
  const std::pair<const char*, std::string> cases[] = {
      {"truncated", R"({"decks":[{"name":)"},
      {"a list", R"([{"decks":[]}])"},
      {"a number", "12"},
      {"not UTF-8", "{\"decks\":[\"\xff\xfe\"],\"games\":[]}"},
      {"empty", ""},
      {"a bad game late in the list", R"({"decks":[],"coaching_games":[{"game_id":"a"},{"game_id":"b",}],"x":1})"},
      {"a bad member after the games", R"({"coaching_games":[{"game_id":"a"}],"games":[],"decks":[tru]})"},
      {"a missing comma between games", R"({"coaching_games":[{"game_id":"a"} {"game_id":"b"}]})"},
      {"text after the object", R"({"decks":[],"games":[]} {})"},
      {"an unclosed list of games", R"({"decks":[],"games":[{"game_id":"a"})"},
      {"a list closed as an object", R"({"decks":[{"game_id":"a"}}})"},
      {"nested too deep", "{\"decks\":" + std::string(200, '[') + std::string(200, ']') + "}"},
      {"a bad game of an event", R"({"decks":[],"package_events":[{"games":[{"game_id":"a"},]}]})"},
      {"a bad member of an event", R"({"decks":[],"limited_events":[{"identifier":"L","games":[],"x":}]})"},
      {"an event list closed as an object", R"({"decks":[],"package_events":[{"games":[]}}})"},
      {"an event's game nested too deep",
       "{\"package_events\":[{\"games\":[" + std::string(200, '[') + std::string(200, ']') + "]}]}"},
  };
  for (const auto& [what, bytes] : cases) {
    testing::TempFolder folder;
    testing::write_text_file(folder / "dashboard_data.json", bytes);
    EXPECT_EQ(_data(folder / "index.html").dump(), R"({"decks":[],"games":[]})") << what;
  }
  // No data file is written here, and a missing file must give the same result as a damaged one.
  testing::TempFolder empty;
  EXPECT_EQ(_data(empty / "index.html").dump(), R"({"decks":[],"games":[]})") << "missing";
}

// Read a piece at a time, the data is what the whole text reads as:
// repeated keys, blanks, escapes, numbers of every kind.
TEST(DashboardData, ReadsEveryObjectAsTheWholeTextReads) {
  // The odd shapes sit where games are expected: `package_events` as an object, events that are 3,
  // [] or {}, and an event whose `games` is first an object and then a list. 18446744073709551615
  // is the largest unsigned 64-bit value, and the 30-digit number after it fits no 64-bit integer.
  const char* const texts[] = {
      R"({})",
      R"( { "decks" : [ ] , "games" : [ { "game_id" : "a\"b" , "n" : -1.5e3 } ] } )",
      R"({"decks":[1],"decks":[2],"games":[null,{"game_id":7},18446744073709551615,123456789012345678901234567890]})",
      R"({"coaching_games":[],"title":"T\u00e9\ud83d\ude00","x":{"games":[{"y":[[]]}]}})",
      "{\"games\":[{\"game_id\":\"\u00e9\"}],\n\t\"decks\":true}",
      R"({"package_events":[{"games":[{"game_id":"a","replay":{}}],"game_ids":["a"]},3,[],{}],"limited_events":[]})",
      R"({"package_events":{"games":[]},"limited_events":[{"games":{"x":1},"games":[7]}]})",
  };
  for (const char* text : texts) {
    testing::TempFolder folder;
    testing::write_text_file(folder / "dashboard_data.json", text);
    // The expected value is computed, not spelled out, so for a repeated key such as `decks` the
    // test demands only that both readers settle it alike.
    EXPECT_EQ(_data(folder / "index.html").dump(), parse_json_untrusted(text).dump()) << text;
  }
}

TEST(DashboardData, KeepsOnlyTheKeysAndGamesAWindowAsksFor) {
  testing::TempFolder folder;
  testing::write_text_file(folder / "dashboard_data.json",
                           R"({"title":"T","decks":[{"identifier":"D"}],"games":[{"game_id":"a"},{"game_id":"b"}],)"
                           R"("coaching_games":[{"game_id":"a","replay":{}},{"game_id":"b"},{"game_id":"c"}]})");
  // With `std::nullopt` no game filter applies, and the key set alone decides what stays.
  EXPECT_EQ(_data(folder / "index.html", {{"decks"}, std::nullopt}).dump(), R"({"decks":[{"identifier":"D"}]})");
  // An id that no game has, here "z", is simply not found; the games that match keep their file
  // order.
  EXPECT_EQ(_data(folder / "index.html", {{"coaching_games"}, std::set<std::string>{"a", "c", "z"}}).dump(),
            R"({"coaching_games":[{"game_id":"a","replay":{}},{"game_id":"c"}]})");
  // An empty key set means every key, not none. The id filter then reaches both `games` and
  // `coaching_games`, while `decks` keeps its entry although that has no `game_id`.
  EXPECT_EQ(
      _data(folder / "index.html", {{}, std::set<std::string>{"b"}}).dump(),
      R"({"title":"T","decks":[{"identifier":"D"}],"games":[{"game_id":"b"}],"coaching_games":[{"game_id":"b"}]})");
  // A damaged game is damage even when the window does not list it.
  testing::write_text_file(folder / "dashboard_data.json",
                           R"({"decks":[{"identifier":"D"}],"coaching_games":[{"game_id":"a","x":[}]})");
  // The fallback holds both empty lists even though only `decks` was asked for.
  EXPECT_EQ(_data(folder / "index.html", {{"decks"}, std::nullopt}).dump(), R"({"decks":[],"games":[]})");
}

// A window that lists games holds their rows: every member that is not a
// list or an object, wherever games are stored.
TEST(DashboardData, GameRowsKeepOnlyThePlainMembersOfEachGame) {
  testing::TempFolder folder;
  testing::write_text_file(
      folder / "dashboard_data.json",
      R"({"decks":[{"identifier":"D","deck_revisions":[{"cards":[1]}]}],"games":[{"game_id":"a","outcome":"win"}],)"
      R"("coaching_games":[{"game_id":"a","n":1.5,"ok":true,"none":null,"replay":{"s":[1]},"actions":[1]},[1,2],"x",)"
      R"({"game_id":"b","big":123456789012345678901234567890,"actions":[2]}],)"
      R"("package_events":[{"identifier":"P","game_ids":["a"],"games":[{"game_id":"a","replay":{}}]}],)"
      R"("limited_events":[{"identifier":"L","game_ids":[]}]})");
  // Trimming applies to the entries of game lists only, so the deck keeps its nested
  // `deck_revisions` and an event keeps its `game_ids`. An entry that is a list becomes [], and
  // the plain string "x" stays.
  EXPECT_EQ(
      _data(folder / "index.html", DASHBOARD_GAME_ROWS).dump(),
      parse_json_untrusted(
          R"({"decks":[{"identifier":"D","deck_revisions":[{"cards":[1]}]}],"games":[{"game_id":"a","outcome":"win"}],)"
          R"("coaching_games":[{"game_id":"a","n":1.5,"ok":true,"none":null},[],"x",)"
          R"({"game_id":"b","big":123456789012345678901234567890}],)"
          R"("package_events":[{"identifier":"P","game_ids":["a"],"games":[{"game_id":"a"}]}],)"
          R"("limited_events":[{"identifier":"L","game_ids":[]}]})")
          .dump());
  // Row trimming combined with an id filter: "b" loses its `actions`, and the entries without a
  // `game_id`, [1,2] and "x", drop out. Parsing the expected text puts `big` in the form the
  // reader gives it, whatever digits `dump()` prints.
  EXPECT_EQ(
      _data(folder / "index.html", {{"coaching_games"}, std::set<std::string>{"b"}, true}).dump(),
      parse_json_untrusted(R"({"coaching_games":[{"game_id":"b","big":123456789012345678901234567890}]})").dump());
}

// A history of a few hundred games stores more than any fixed limit of a
// whole-text reader would take.
TEST(DashboardData, ReadsAFileLargerThanAWholeTextLimit) {
  testing::TempFolder folder;
  // 300 KiB for each of 250 games makes about 76.8 million bytes of padding.
  const std::string padding(300 * 1024, 'x');
  std::string text = R"({"decks":[{"identifier":"D","display_name":"Deck"}],"coaching_games":[)";
  constexpr int GAMES = 250;
  for (int i = 0; i < GAMES; ++i)
    text += (i ? "," : "") + std::string(R"({"game_id":"g)") + std::to_string(i) + R"(","replay":")" + padding + "\"}";
  text += "]}";
  // Guards the premise: should the default limit grow past this text, the test stops here rather
  // than passing without exceeding it.
  ASSERT_GT(text.size(), JsonReadLimits{}.max_bytes);
  write_file(folder / "dashboard_data.json", text);
  const Json data = _data(folder / "index.html");
  // This must hold before the last game, index 249, is looked up below.
  ASSERT_EQ(data["coaching_games"].size(), std::size_t(GAMES));
  EXPECT_EQ(data["coaching_games"][GAMES - 1]["game_id"], "g249");
  EXPECT_EQ(data["coaching_games"][0]["replay"].get<std::string>().size(), padding.size());
  EXPECT_EQ(_data(folder / "index.html", {{"decks"}, std::nullopt})["decks"][0]["display_name"], "Deck");
}

}  // namespace
}  // namespace tovrin
