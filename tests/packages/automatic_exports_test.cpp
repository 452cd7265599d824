// The automatic coaching exports: one ZIP per deck with eligible games, in
// the dashboard's deck order, never overwriting an earlier one; the three
// members and their byte forms; the index of the latest parse.
#include "packages/automatic_exports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <set>
#include <utility>

#include "carddata/card_lookup.h"
#include "common/files.h"
#include "reconstruction/turn_presentation.h"
#include "state/temp_folder.h"
#include "support/zip_members.h"

namespace tovrin {
namespace {
namespace fs = std::filesystem;

ParseClockTime sample_start() {
  using namespace std::chrono;
  return parse_clock(sys_days{year{2026} / 3 / 22} + hours{18} + minutes{32} + seconds{5});
}

Json game(const char* id, const char* deck, const char* opponent = "Rival") {
  Json row = Json::object();
  row["game_id"] = id;
  row["deck_identifier"] = deck;
  row["player_name"] = "Me";
  row["opponent_name"] = opponent;
  row["import_id"] = 4;
  row["actions"] = Json::parse(R"([{"sequence": 1, "line": 3, "turn_number": 1, "action_type": "land_played",
                                     "actor_name": "Me", "card_name": "Island", "arena_id": 400}])");
  return row;
}

Json sample_data() {
  Json data = Json::object();
  data["decks"] = Json::parse(R"([{"identifier": "Mono-Red Aggro!", "display_name": "Red", "search_terms": ["x"]},
                                  {"identifier": "Blue_Tempo"}, {"identifier": "Idle"}])");
  data["games"] = Json::array({game("g4", "Blue_Tempo", "Zoë"), game("g3", "Mono-Red Aggro!"),
                               game("g2", "Mono-Red Aggro!"), game("g1", "Mono-Red Aggro!"), game("g0", "Gone")});
  return data;
}

class AutomaticExportsTest : public ::testing::Test {
 protected:
  testing::TempFolder folder_;
  fs::path root_ = folder_ / "Deck Logs";
  fs::path exports_ = root_ / AUTOMATIC_EXPORTS_FOLDER;

  std::vector<std::set<std::string>> written_;

  Json write(const std::set<std::string>& eligible, const fs::path& lookup = {}) {
    return write_ai_exports(sample_data(), root_, sample_start(), eligible,
                            lookup.empty() ? folder_ / "no-lookup.json" : lookup,
                            [this](const std::set<std::string>& ids) { written_.push_back(ids); });
  }
  Json index() const { return parse_json_untrusted(read_file(exports_ / AUTOMATIC_EXPORT_INDEX_FILE)); }
};

TEST_F(AutomaticExportsTest, OneZipPerDeckInDeckOrderWithItsThreeMembers) {
  const Json exports = write({"g1", "g3", "g4", "g0"});
  ASSERT_EQ(exports.size(), 2u);
  const std::string stamp = sample_start().folder_stamp;
  EXPECT_EQ(exports[0], Json({{"package_type", "automatic_coaching_export"},
                              {"deck_identifier", "Mono-Red Aggro!"},
                              {"games", 2},
                              {"path", (exports_ / ("Mono_Red_Aggro_" + stamp + "_AI_Coaching.zip")).string()},
                              {"privacy_review_required", true}}));
  EXPECT_EQ(exports[1]["deck_identifier"], "Blue_Tempo");
  EXPECT_EQ(exports[1]["games"], 1);
  // Each ZIP's games are reported as it is written.
  EXPECT_EQ(written_, (std::vector<std::set<std::string>>{{"g1", "g3"}, {"g4"}}));

  const auto members = testing::zip_members(exports[0]["path"].get<std::string>());
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].first, "README.txt");
  EXPECT_EQ(members[1].first, "manifest.json");
  EXPECT_EQ(members[2].first, "ai_coaching_package.json");
  EXPECT_EQ(members[0].second, coaching_export_readme("Mono-Red Aggro!", 2));
  EXPECT_TRUE(members[0].second.starts_with("MTGA Coaching Package \u2014 Mono-Red Aggro!\n\n"));

  const Json manifest = parse_json_untrusted(members[1].second);
  std::vector<std::string> keys;
  for (const auto& [key, value] : manifest.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"schema", "generated_at", "build_provenance", "deck_identifier", "games",
                                            "public_card_definition_count", "files"}));
  EXPECT_EQ(manifest["generated_at"], sample_start().iso_with_offset);
  EXPECT_EQ(manifest["public_card_definition_count"], 0) << "no card lookup, no definitions";
  EXPECT_EQ(manifest["files"], Json::parse(R"(["README.txt", "ai_coaching_package.json"])"));

  const Json package = parse_json_untrusted(members[2].second);
  EXPECT_EQ(package["deck"], Json::parse(R"({"identifier": "Mono-Red Aggro!", "display_name": "Red",
                                              "deck_revisions": []})"));
  ASSERT_EQ(package["games"].size(), 2u);
  // Newest first, as the dashboard holds them; names kept, presentations rebuilt.
  EXPECT_EQ(package["games"][0]["game_id"], "g3");
  EXPECT_EQ(package["games"][0]["opponent_name"], "Rival");
  EXPECT_EQ(package["games"][0]["player_name"], "Me");
  EXPECT_EQ(package["games"][0]["import_id"], 4);
  EXPECT_EQ(package["games"][0]["turn_presentations"].size(), 1u);
  EXPECT_EQ(package["public_card_definitions"], Json::array());
  EXPECT_EQ(package["instructions_for_ai"].size(), 6u);
  EXPECT_TRUE(package["privacy_notice"].get<std::string>().starts_with("This package contains Arena opponent"));
  // The games are written apart from the rest of the package, on the
  // workers; joined, they are the text the writer gives the whole tree.
  EXPECT_EQ(members[2].second, report_json(package, false));

  // Non-ASCII stays in the package and is escaped in the manifest and the index.
  const auto blue = testing::zip_members(exports[1]["path"].get<std::string>());
  EXPECT_NE(blue[2].second.find("Zo\u00eb"), std::string::npos);
  EXPECT_EQ(blue[2].second.find("\\u00eb"), std::string::npos);
  EXPECT_EQ(blue[2].second, report_json(parse_json_untrusted(blue[2].second), false));
  for (const std::string& text : {blue[1].second, read_file(exports_ / AUTOMATIC_EXPORT_INDEX_FILE)})
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));

  EXPECT_EQ(index()["status"], "created");
  EXPECT_EQ(index()["exports"], exports);
  EXPECT_EQ(index()["checked_at"], sample_start().iso_with_offset);

  // Nothing but the exports and the index is left in the folder.
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(exports_)) files.insert(entry.path().filename().string());
  EXPECT_EQ(files, (std::set<std::string>{AUTOMATIC_EXPORT_INDEX_FILE, "Blue_Tempo_" + stamp + "_AI_Coaching.zip",
                                          "Mono_Red_Aggro_" + stamp + "_AI_Coaching.zip"}));
}

// The exports hold the only reference to the lookup they were given and
// let it go as soon as every deck has its definitions, before any ZIP is
// settled.
TEST_F(AutomaticExportsTest, TheCardLookupIsLetGoBeforeTheZipsAreSettled) {
  std::weak_ptr<const CardLookup> watched;
  ExportSources sources;
  sources.definition_lookup = [&] {
    auto lookup = std::make_shared<const CardLookup>();
    watched = lookup;
    return std::shared_ptr<const CardLookup>(std::move(lookup));
  };
  sources.provenance = [] { return Json::object(); };
  std::vector<bool> held_while_settling;
  const Json exports =
      write_ai_exports(sample_data(), root_, sample_start(), {"g1", "g4"}, sources,
                       [&](const std::set<std::string>&) { held_while_settling.push_back(!watched.expired()); });
  EXPECT_EQ(exports.size(), 2u);
  EXPECT_EQ(held_while_settling, (std::vector<bool>{false, false}));
}

// A deck whose package cannot be written (a game holding a number JSON
// has no form for) stops the exports there: the decks before it are
// exported and reported, the ones after it leave nothing behind, and the
// index is not rewritten.
TEST_F(AutomaticExportsTest, ADeckThatFailsEndsTheExportsAtItsPlaceInDeckOrder) {
  struct Case {
    const char* broken_game;
    std::set<std::string> zips;
    std::vector<std::set<std::string>> reported;
  };
  const std::string stamp = sample_start().folder_stamp;
  const Case cases[] = {
      {"g4", {"Mono_Red_Aggro_" + stamp + "_AI_Coaching.zip"}, {{"g1", "g3"}}},
      {"g3", {}, {}},
  };
  for (const Case& c : cases) {
    fs::remove_all(exports_);
    written_.clear();
    Json data = sample_data();
    for (Json& game : data["games"])
      if (game["game_id"] == c.broken_game) game["import_id"] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(write_ai_exports(data, root_, sample_start(), {"g1", "g3", "g4"}, folder_ / "no-lookup.json",
                                  [this](const std::set<std::string>& ids) { written_.push_back(ids); }),
                 JsonError)
        << c.broken_game;
    std::set<std::string> files;
    for (const auto& entry : fs::directory_iterator(exports_)) files.insert(entry.path().filename().string());
    EXPECT_EQ(files, c.zips) << c.broken_game;
    EXPECT_EQ(written_, c.reported) << c.broken_game;
  }
}

TEST_F(AutomaticExportsTest, NothingEligibleWritesOnlyTheSkippedIndex) {
  write({"g1"});
  EXPECT_EQ(write({}), Json::array());
  EXPECT_EQ(index(), Json({{"schema", AUTOMATIC_EXPORT_INDEX_SCHEMA},
                           {"checked_at", sample_start().iso_with_offset},
                           {"status", EXPORTS_SKIPPED},
                           {"exports", Json::array()}}));
  // The earlier export stays in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(exports_), fs::directory_iterator()), 2);
}

TEST_F(AutomaticExportsTest, AnExistingNameIsNeverOverwritten) {
  const std::string stem = "Blue_Tempo_" + sample_start().folder_stamp;
  EXPECT_EQ(fs::path(write({"g4"})[0]["path"].get<std::string>()).filename(), stem + "_AI_Coaching.zip");
  EXPECT_EQ(fs::path(write({"g4"})[0]["path"].get<std::string>()).filename(), stem + "_2_AI_Coaching.zip");
  EXPECT_EQ(fs::path(write({"g4"})[0]["path"].get<std::string>()).filename(), stem + "_3_AI_Coaching.zip");
  // A folder of the next name counts as taken too.
  fs::create_directories(exports_ / (stem + "_4_AI_Coaching.zip"));
  EXPECT_EQ(fs::path(write({"g4"})[0]["path"].get<std::string>()).filename(), stem + "_5_AI_Coaching.zip");
  EXPECT_EQ(testing::zip_members(exports_ / (stem + "_AI_Coaching.zip")).size(), 3u);
}

TEST_F(AutomaticExportsTest, DefinitionsComeFromTheCardLookupFile) {
  write_file(folder_ / "lookup.json", R"({"400": {"name": "Island", "type_line": "Basic Land", "image_uris": {}}})");
  const Json exports = write({"g4"}, folder_ / "lookup.json");
  const auto members = testing::zip_members(exports[0]["path"].get<std::string>());
  EXPECT_EQ(parse_json_untrusted(members[1].second)["public_card_definition_count"], 1);
  const Json definitions = parse_json_untrusted(members[2].second)["public_card_definitions"];
  EXPECT_EQ(definitions[0]["name"], "Island");
  EXPECT_EQ(definitions[0]["arena_id"], 400);
}

TEST_F(AutomaticExportsTest, TheDashboardsOwnFormExportsItsTrackedGamesInFull) {
  // The dashboard holds each game once: in full in `coaching_games`, as an
  // index row in `games`; an archive-only game is never exported.
  Json data = sample_data();
  data["coaching_games"] = Json::array();
  data["games"] = Json::array();
  for (const auto& [id, mode] : {std::pair{"g3", "tracked"}, {"g2", "archive_only"}, {"g1", "tracked"}}) {
    Json full = game(id, "Mono-Red Aggro!");
    full["analysis_mode"] = mode;
    data["coaching_games"].push_back(std::move(full));
    if (mode == std::string("tracked"))
      data["games"].push_back(Json{{"game_id", id}, {"deck_identifier", "Mono-Red Aggro!"}});
  }
  const Json exports = write_ai_exports(data, root_, sample_start(), {"g1", "g2", "g3"}, folder_ / "no-lookup.json",
                                        [](const std::set<std::string>&) {});
  ASSERT_EQ(exports.size(), 1u);
  EXPECT_EQ(exports[0]["games"], 2);
  const Json package = parse_json_untrusted(testing::zip_members(exports[0]["path"].get<std::string>())[2].second);
  ASSERT_EQ(package["games"].size(), 2u);
  EXPECT_EQ(package["games"][0]["game_id"], "g3");
  EXPECT_EQ(package["games"][1]["game_id"], "g1");
  EXPECT_EQ(package["games"][1]["actions"][0]["card_name"], "Island");
}

// Exports that may take the dashboard data apart write the very packages
// of those that only read it, and let each game go once exported, unless
// another deck (one of the same identifier) still exports it.
TEST_F(AutomaticExportsTest, ExportsTakingTheDataApartWriteTheSamePackages) {
  ExportSources sources;
  sources.definition_lookup = [] { return std::shared_ptr<const CardLookup>(); };
  sources.provenance = [] { return Json::object(); };
  Json data = sample_data();
  data["decks"].push_back(Json{{"identifier", "Blue_Tempo"}, {"display_name", "Blue again"}});
  const std::set<std::string> eligible = {"g1", "g3", "g4"};

  const Json read = write_ai_exports(std::as_const(data), folder_ / "read", sample_start(), eligible, sources);
  const Json taken = write_ai_exports(std::move(data), folder_ / "taken", sample_start(), eligible, sources);
  ASSERT_EQ(read.size(), 3u);
  ASSERT_EQ(taken.size(), 3u);
  for (std::size_t i = 0; i < read.size(); ++i) {
    EXPECT_EQ(testing::zip_members(read[i]["path"].get<std::string>()),
              testing::zip_members(taken[i]["path"].get<std::string>()))
        << read[i]["deck_identifier"];
  }
  const Json second_blue = parse_json_untrusted(testing::zip_members(taken[2]["path"].get<std::string>())[2].second);
  ASSERT_EQ(second_blue["games"].size(), 1u);
  EXPECT_EQ(second_blue["games"][0]["game_id"], "g4");
  EXPECT_EQ(second_blue["games"][0]["actions"][0]["card_name"], "Island");

  // What the exports leave of the data is the caller's again.
  std::vector<std::string> left;
  for (const Json& game : data["games"]) left.push_back(game.is_null() ? "gone" : game["game_id"].get<std::string>());
  EXPECT_EQ(left, (std::vector<std::string>{"g4", "gone", "g2", "gone", "g0"}));
}

// The parse's dashboard data already holds presentations built from each
// game's actions and player: a game keeps them only when it exports those
// actions and that player unchanged, and only when its source says so;
// otherwise they are built from what leaves the machine.  Exports that take
// the game apart decide the same.
TEST_F(AutomaticExportsTest, PresentationsAreKeptOnlyFromTheSameActionsAndPlayer) {
  const Json sentinel = Json::parse(R"([{"turn_number": 99, "readable_turn_summary": "kept"}])");
  enum class ActionChange { none, unlisted_key, not_a_map };
  struct Case {
    const char* name;
    bool promised;
    const char* schema;
    ActionChange change;
    bool kept;
  };
  const Case cases[] = {
      {"promised and unchanged", true, TURN_PRESENTATION_SCHEMA, ActionChange::none, true},
      {"not promised", false, TURN_PRESENTATION_SCHEMA, ActionChange::none, false},
      {"another schema", true, "tovrin-turn-presentation/0", ActionChange::none, false},
      {"a key cut by the projection", true, TURN_PRESENTATION_SCHEMA, ActionChange::unlisted_key, false},
      {"an action dropped by the projection", true, TURN_PRESENTATION_SCHEMA, ActionChange::not_a_map, false},
  };
  for (const Case& c : cases) {
    Json data = sample_data();
    for (Json& game : data["games"]) {
      game["turn_presentation_schema"] = c.schema;
      game["turn_presentations"] = sentinel;
      if (c.change == ActionChange::unlisted_key) game["actions"][0]["private_detail"] = "never exported";
      if (c.change == ActionChange::not_a_map) game["actions"].push_back("a line of text");
    }
    ExportSources sources;
    sources.definition_lookup = [] { return std::shared_ptr<const CardLookup>(); };
    sources.provenance = [] { return Json::object(); };
    sources.presentations_from_actions = c.promised;
    fs::remove_all(folder_ / "read");
    fs::remove_all(folder_ / "taken");
    const Json read = write_ai_exports(std::as_const(data), folder_ / "read", sample_start(), {"g4"}, sources);
    const Json taken = write_ai_exports(std::move(data), folder_ / "taken", sample_start(), {"g4"}, sources);
    ASSERT_EQ(read.size(), 1u) << c.name;
    ASSERT_EQ(taken.size(), 1u) << c.name;
    EXPECT_TRUE(data["games"][0].is_null()) << c.name;  // g4 was taken apart
    const auto members = testing::zip_members(read[0]["path"].get<std::string>());
    EXPECT_EQ(testing::zip_members(taken[0]["path"].get<std::string>()), members) << c.name;
    const Json package = parse_json_untrusted(members[2].second);
    const Json& exported = package["games"][0];
    EXPECT_FALSE(exported["actions"][0].contains("private_detail")) << c.name;
    EXPECT_EQ(exported["actions"].size(), 1u) << c.name;
    EXPECT_EQ(exported["turn_presentation_schema"], TURN_PRESENTATION_SCHEMA) << c.name;
    EXPECT_EQ(exported["turn_presentations"],
              c.kept ? sentinel : build_turn_presentations(exported["actions"], std::string("Me")))
        << c.name;
  }
}

TEST(DeckSlug, LettersAndDigitsJoinedByOneUnderscore) {
  const std::pair<const char*, const char*> cases[] = {
      {"Mono-Red Aggro!", "Mono_Red_Aggro"},
      {"!!!", "Unknown_Deck"},
      {"", "Unknown_Deck"},
      {"__a__b__", "a_b"},
      {"Zo\u00eb Deck", "Zo_Deck"},
      {"Krenko_Mob_Boss", "Krenko_Mob_Boss"},
  };
  for (const auto& [identifier, slug] : cases) EXPECT_EQ(deck_slug(identifier), slug) << identifier;
}

}  // namespace
}  // namespace tovrin
