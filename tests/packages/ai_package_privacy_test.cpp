// What an AI Analysis Package must never carry: keys outside the package
// records (the fixture marks each with "CANARY"), Player Notes that were
// not chosen or may not leave the machine, opponent names when they are
// hidden, and the paths of the player's folders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <set>

#include "common/archive.h"
#include "common/files.h"
#include "common/unicode_text.h"
#include "packages/ai_package.h"
#include "packages/package_fixture.h"
#include "state/temp_folder.h"

namespace tovrin {
namespace {
namespace fs = std::filesystem;

// The keys the fixture adds outside every allow-list.
const std::set<std::string> FOREIGN_KEYS = {"match_id",
                                            "ended_at",
                                            "completion_status",
                                            "companion_path",
                                            "hidden_source_line",
                                            "private_tag",
                                            "revealed_hand",
                                            "secret",
                                            "cache",
                                            "debug",
                                            "internal_rank",
                                            "scratch",
                                            "draft",
                                            "reviewer_scratch",
                                            "raw_course",
                                            "maybe_board",
                                            "image_uris",
                                            "association_history",
                                            "search_terms",
                                            "report_links",
                                            "report_sources",
                                            "hidden"};

// Each JSON member is held twice: as raw text in files, where a plain search sees everything, and
// parsed in json, where keys can be walked.
struct Texts {
  std::vector<std::pair<std::string, std::string>> files;  // name, content: every member and the companion
  std::map<std::string, Json> json;                        // the JSON members
};

// Reads the ZIP named by the build result and then the text companion, if there is one. The
// companion is added last, so a caller can find it with files.back().
Texts package_texts(const Json& result) {
  Texts texts;
  ZipReader zip(result["path"].get<std::string>());
  for (const ZipMember& member : zip.members()) {
    std::string content = zip.read(member, 64u << 20);
    // The size test comes first because size() - 5 would wrap around for a shorter name and substr
    // would throw. For "manifest.json", 13 characters, substr(8) is ".json".
    if (member.name.size() > 5 && member.name.substr(member.name.size() - 5) == ".json")
      texts.json[member.name] = Json::parse(content);
    // Parsing has to come before this move, which leaves content unspecified.
    texts.files.emplace_back(member.name, std::move(content));
  }
  // text_path is null when only a ZIP was asked for.
  if (result["text_path"].is_string())
    texts.files.emplace_back("companion", read_file(result["text_path"].get<std::string>()));
  return texts;
}

// Visits every key and every text of a JSON value with its path.
void walk(const Json& value, const std::string& path,
          const std::function<void(const std::string&, const std::string*, const Json&)>& visit) {
  // A key is reported with the path of the object that holds it. {"a": {"b": 1}} walked from "m"
  // visits key a at "m", key b at "m.a", then the value 1 at "m.a.b".
  if (value.is_object()) {
    for (const auto& [key, item] : value.items()) {
      visit(path, &key, item);
      walk(item, path + "." + key, visit);
    }
  } else if (value.is_array()) {
    // Elements share the path "[]" without an index, and the array itself is not visited, so an
    // empty array adds no visit.
    for (const Json& item : value) walk(item, path + "[]", visit);
  } else {
    // A null key pointer marks a plain value. A value under a key therefore counts twice, once for
    // its key and once here.
    visit(path, nullptr, value);
  }
}

// PackageFixture supplies the data, note store and folders. Each test gets a new fixture object,
// so changes to data stay within that test.
class AiPackagePrivacy : public ::testing::Test, protected testing::PackageFixture {
 protected:
  // options keeps pointers to two members of this same object, so they live as long as the builds
  // that use them.
  void SetUp() override {
    options.cards.lookup = &lookup;
    options.cards.env = &no_arena;
  }

  // The card definition carries a foreign key and a CANARY value too, so a leak through the card
  // lookup is caught as well as one through the game records.
  CardLookup lookup{CardLookup::Cards{{"101", Json{{"name", "Alpha Strike"}, {"image_uris", "CANARY-card"}}}},
                    Json::object()};
  // The database path does not exist, so the expected card names come from the lookup above and
  // not from what the machine has installed.
  platform::FakeEnvironment no_arena{{{"TOVRIN_ARENA_CARD_DATABASE", "/nonexistent/db.mtga"}}, "/nonexistent"};
  PackageBuildOptions options;

  // Sets all six content switches to the same value, then lets fields replace top-level entries.
  // Replacement is shallow: passing "content" would discard the six switches, not add to them.
  Json request(bool on, Json fields) {
    Json content = Json::object();
    for (const char* key : {"anonymize_opponents", "include_player_notes", "include_action_timelines", "include_replay",
                            "include_deck_list", "include_observed_opponent_cards"})
      content[key] = on;
    // n_excluded is in both lists, so the tests can tell that exclusion wins over selection.
    Json base = {{"deck_identifier", "Deck A"},
                 {"scope", "complete_history"},
                 {"selected_note_ids", {"n_chosen", "n_unassigned", "n_local", "n_excluded"}},
                 {"excluded_note_ids", {"n_excluded", "n_not_chosen"}},
                 {"content", content}};
    for (auto& [key, value] : fields.items()) base[key] = value;
    return base;
  }

  // Nothing outside the package records, at any depth of any member, and
  // none of the player's folders.
  void expect_nothing_foreign(const Texts& texts) {
    // HOME is added only if it is set and longer than one character. An empty string is found in
    // every text and "/" in any text with a slash, so either would fail without a leak.
    std::vector<std::string> paths = {temp.path().string(), out.string()};
    if (const char* home = std::getenv("HOME"); home && std::string(home).size() > 1) paths.push_back(home);
    for (const auto& [name, content] : texts.files) {
      EXPECT_EQ(content.find("CANARY"), std::string::npos) << name;
      for (const std::string& path : paths)
        EXPECT_EQ(content.find(path), std::string::npos) << name << " holds " << path;
    }
    // Counts keys and values so that the walk can't pass by having nothing to look at, as it would
    // if no JSON member had been parsed.
    std::size_t visited = 0;
    for (const auto& [name, json] : texts.json)
      walk(json, name, [&](const std::string& path, const std::string* key, const Json&) {
        ++visited;
        if (key) {
          EXPECT_FALSE(FOREIGN_KEYS.count(*key)) << path << "." << *key;
        }
      });
    EXPECT_GT(visited, 100u);
  }
};

TEST_F(AiPackagePrivacy, NoForeignKeyWithTheSwitchesOnOrOff) {
  for (bool on : {true, false}) {
    // Four builds in all: switches on and off, each for the whole history and for a single game.
    // Only the single-game form asks for a companion.
    expect_nothing_foreign(package_texts(build_package(data, store, out, request(on, Json::object()), options)));
    expect_nothing_foreign(package_texts(build_package(
        data, store, out,
        request(on, {{"scope", "selected"}, {"selected_game_ids", {"g1"}}, {"handoff_kind", "single_game_text"}}),
        options)));
  }
}

TEST_F(AiPackagePrivacy, OnlyEligibleChosenNotesSurface) {
  // All four notes are selected, so a note missing from the output was held back by the package
  // rules and not by the request.
  const Json result = build_package(
      data, store, out,
      request(true, {{"scope", "selected"}, {"selected_game_ids", {"g1"}}, {"handoff_kind", "single_game_text"}}),
      options);
  const Texts texts = package_texts(result);
  for (const auto& [name, content] : texts.files)
    for (const char* never : {"NOTE-NOTCHOSEN", "NOTE-EXCLUDED", "NOTE-LOCAL", "NOTE-OTHERGAME"})
      EXPECT_EQ(content.find(never), std::string::npos) << name << " holds " << never;

  // Searching the dumped value finds a marker at any depth. The markers are plain ASCII without
  // quotes, so JSON escaping can't hide them.
  auto holds = [](const Json& value, const std::string& text) { return value.dump().find(text) != std::string::npos; };
  const Json& notes = texts.json.at("PLAYER_NOTES.json");
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_TRUE(holds(notes, "NOTE-CHOSEN"));
  EXPECT_TRUE(holds(notes, "NOTE-UNASSIGNED"));
  const Json& package = texts.json.at("ai_coaching_package.json");
  const Json& game = package["games"][0];
  // The unassigned note belongs to no game, so it counts towards the two in PLAYER_NOTES.json but
  // not here.
  EXPECT_EQ(game["player_notes"].size(), 1u);
  EXPECT_TRUE(holds(game["player_notes"], "NOTE-CHOSEN"));
  EXPECT_TRUE(holds(game["coaching"]["review_opportunities"], "NOTE-CHOSEN"));
  EXPECT_TRUE(holds(game["coaching"]["questionable_decisions"], "NOTE-CHOSEN"));
  EXPECT_TRUE(holds(package["parser_player_perspectives"], "NOTE-CHOSEN"));
  EXPECT_EQ(result["manifest"]["unassigned_note_ids"], Json{"n_unassigned"});
  // n_not_chosen is recorded although it was not selected: the list follows the request's
  // exclusions.
  EXPECT_EQ(result["manifest"]["excluded_note_ids"], (Json{"n_excluded", "n_not_chosen"}));
  const std::string& companion = texts.files.back().second;
  EXPECT_NE(companion.find("NOTE-CHOSEN"), std::string::npos);
  EXPECT_EQ(companion.find("NOTE-UNASSIGNED"), std::string::npos);  // only in the ZIP
}

TEST_F(AiPackagePrivacy, HiddenOpponentsLeaveNoNameBehind) {
  const Json result = build_package(data, store, out, request(true, Json::object()), options);
  const Texts texts = package_texts(result);
  for (const auto& [name, content] : texts.files) {
    // Folding catches the long name in any capitalization. "Al" is checked as a whole word because
    // two letters turn up inside ordinary words.
    EXPECT_EQ(case_folded(content).find("zedrick"), std::string::npos) << name;
    EXPECT_FALSE(contains_whole_word(content, "Al")) << name;
  }
  const Json& package = texts.json.at("ai_coaching_package.json");
  EXPECT_EQ(package["games"][0]["opponent_name"], "Opponent 1");
  EXPECT_EQ(package["games"][1]["opponent_name"], "Opponent 2");
  // The name goes inside other words too, a card name's included.
  EXPECT_EQ(package["games"][0]["actions"][0]["card_name"], "Opponent 1pha Strike");
  // "Al" in "Alpha" becomes "Opponent 1", which leaves "pha Strike" behind it.
  EXPECT_EQ(package["games"][0]["actions"][0]["detail"], "Opponent 1 cast Opponent 1pha Strike");
  EXPECT_EQ(package["games"][1]["replay"]["snapshots"][0]["zones"]["battlefield"][0]["controller"], "Opponent 2");
  EXPECT_EQ(package["games"][1]["coaching"]["game_summary"]["opponent"], "Opponent 2");
  EXPECT_EQ(package["deck"]["matchups"][0]["opponent_name"], "Opponent 2");  // the whole history keeps its matchups
  const Json& notes = texts.json.at("PLAYER_NOTES.json");
  // This note belongs to the first game but mentions the second game's opponent, so the labels of
  // all games have to be applied to its text.
  EXPECT_EQ(notes[0]["text"], "NOTE-CHOSEN did Opponent 2 have lethal on turn 2?");
  EXPECT_EQ(notes[0]["game_context"]["opponent_name"], "Opponent 1");
  EXPECT_EQ(result["manifest"]["privacy"]["notice"],
            "Opponent display names were replaced throughout the package, including selected Player Notes and nested "
            "game evidence.");
  EXPECT_EQ(result["manifest"]["handoff"]["zip_filename"].get<std::string>().find('/'), std::string::npos);

  // An opponent of both games is labelled per game, and by the last of
  // them in the notes.
  data["coaching_games"][1] = testing::fixture_game("g2", "Deck A", "2025-03-02T10:00:00", "Al", "loss", temp.path());
  const Texts again = package_texts(build_package(data, store, out, request(true, Json::object()), options));
  // Both games now name "Al", yet each keeps the label of its own position.
  EXPECT_EQ(again.json.at("ai_coaching_package.json")["games"][0]["actions"][0]["actor_name"], "Opponent 1");
  EXPECT_EQ(again.json.at("ai_coaching_package.json")["games"][1]["actions"][0]["actor_name"], "Opponent 2");
  EXPECT_EQ(again.json.at("PLAYER_NOTES.json")[0]["game_context"]["opponent_name"], "Opponent 2");

  // A game without an opponent name still gets its label.
  data["coaching_games"][0].erase("opponent_name");
  const Json unnamed = package_texts(build_package(data, store, out, request(true, Json::object()), options))
                           .json.at("ai_coaching_package.json");
  // The missing name doesn't shift the numbering.
  EXPECT_EQ(unnamed["games"][0]["opponent_name"], "Opponent 1");
}

TEST_F(AiPackagePrivacy, UnresolvedObjectsCanBeLeftOut) {
  Json fields = request(false, Json::object());
  // Set after request() has run, because a "content" entry in fields would replace the whole
  // switch object.
  fields["content"]["exclude_unresolved_objects"] = true;
  fields["content"]["include_action_timelines"] = true;
  fields["content"]["include_replay"] = true;
  const Json package =
      package_texts(build_package(data, store, out, fields, options)).json.at("ai_coaching_package.json");
  for (const Json& action : package["games"][0]["actions"]) EXPECT_NE(action["card_name"], "Unknown card");
  // Without this count the loop above would also pass on an empty action list.
  EXPECT_EQ(package["games"][0]["actions"].size(), 2u);
  const Json& battlefield = package["games"][0]["replay"]["snapshots"][0]["zones"]["battlefield"];
  ASSERT_EQ(battlefield.size(), 1u);
  EXPECT_EQ(battlefield[0]["card_name"], "Alpha Strike");
  EXPECT_TRUE(package["manifest"]["privacy"]["unresolved_objects_excluded"]);
}

}  // namespace
}  // namespace tovrin
