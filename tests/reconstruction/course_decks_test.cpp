/*
 * Checks how course listings in a log become a registry of deck revisions per event, and how each
 * game is then given the deck it was played with. The registry keeps the log line of each
 * revision; a game's start line picks the latest revision of its event at or before that line.
 * Commanders and the settings' event patterns then decide the deck's name and whether it is
 * tracked or archive-only, and the assigned games are grouped and written as history files. The
 * fixture tests run this chain on the recorded log, while the later ones build logs of a few lines
 * whose positions are the test data.
 */
#include "reconstruction/course_decks.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/hashing.h"
#include "support/json_keys.h"
#include "support/recon_fixture.h"

namespace tovrin {
namespace {

using tovrin::testing::keys_of;
using tovrin::testing::recon_fixture_cards;

using tovrin::testing::RECON;

// The first line whose text holds (or, with `at_start`, begins with)
// `needle`, or 0.
std::size_t line_holding(const LogSnapshot& log, std::string_view needle, bool at_start = false) {
  // Log lines count from 1, which leaves 0 free to mean that nothing was found.
  for (std::size_t line = 1; line <= log.line_count(); ++line) {
    const LineText text = log.text(line);
    const std::size_t found = text.view().find(needle);
    // Only the first occurrence in a line is looked at. That is enough for `at_start`, since an
    // occurrence at position 0 is always the first one.
    if (found != std::string_view::npos && (!at_start || found == 0)) return line;
  }
  return 0;
}

// Keeps the order of the groups, so comparing the result also checks the order in which groups are
// formed.
std::vector<std::string> group_keys(const DeckGroups& groups) {
  std::vector<std::string> keys;
  for (const DeckGroup& group : groups) keys.push_back(group.key);
  return keys;
}

// --- the shared fixture --------------------------------------------------

class FixtureDecks : public ::testing::Test {
 protected:
  // Runs anew for each test. The log and the cards come first because the registry and the game
  // details are built from them. The cards are a member, so the pointer passed to the registry
  // builder stays valid as long as the fixture does.
  void SetUp() override {
    log_.emplace(LogSnapshot::open(RECON / "Player.log"));
    cards_ = recon_fixture_cards();
    registry_ = build_course_deck_registry(*log_, &cards_);
    registry_json_ = registry_.to_json();
    details_ = identify_game_details(*log_, cards_);
  }
  // Optional so that the log can be opened in SetUp rather than when the fixture is constructed.
  std::optional<LogSnapshot> log_;
  CardIndex cards_;
  CourseDeckRegistry registry_;
  // The registry's JSON value, taken once in SetUp, so tests can index it without converting
  // again.
  Json registry_json_;
  std::vector<DetailedGame> details_;
};

TEST_F(FixtureDecks, RegistryKeepsEveryRevisionOfEachEventInLogOrder) {
  const std::size_t listing = line_holding(*log_, "{\"Courses\":[");
  // Asks for a line that opens with the course itself, because the listing may carry the same
  // course further inside its line.
  const std::size_t brawl_top_level = line_holding(*log_, "{\"CourseId\":\"c-brawl\"", true);
  const std::size_t draft_v2 = line_holding(*log_, "Draft Deck v2");
  // The three checks form a chain: a line that was not found is 0 and fails its comparison, so no
  // later check compares against a missing line.
  ASSERT_GT(listing, 0u);
  ASSERT_GT(brawl_top_level, listing);
  ASSERT_GT(draft_v2, brawl_top_level);

  // Events stand in the order of their first appearance in the log, not sorted by name.
  EXPECT_EQ(keys_of(registry_json_),
            (std::vector<std::string>{"Play_Brawl_Historic", "QuickDraft_DMU_20240101", "Play_Standard"}));
  // Collects the source lines of an event's revisions, oldest first.
  auto lines_of = [this](const char* event) {
    std::vector<std::size_t> lines;
    for (const Json& revision : registry_json_[event]["_revisions"])
      lines.push_back(revision["source_line"].get<std::size_t>());
    return lines;
  };
  // The one listing line gives a first revision to all three events. Brawl and the draft each gain
  // a second one from a later line, while Play_Standard keeps just the first.
  EXPECT_EQ(lines_of("Play_Brawl_Historic"), (std::vector<std::size_t>{listing, brawl_top_level}));
  EXPECT_EQ(lines_of("QuickDraft_DMU_20240101"), (std::vector<std::size_t>{listing, draft_v2}));
  EXPECT_EQ(lines_of("Play_Standard"), (std::vector<std::size_t>{listing}));

  // The entry is the event's last revision with every revision beside it.
  const Json& draft = registry_json_["QuickDraft_DMU_20240101"];
  EXPECT_EQ(draft["deck_name"], "Draft Deck v2");
  EXPECT_EQ(draft["source_line"], draft_v2);
  EXPECT_EQ(keys_of(draft), (std::vector<std::string>{"event_id", "course_id", "deck_id", "deck_name", "format",
                                                      "deck_fingerprint", "commander", "command_zone", "source_line",
                                                      "course_deck", "deck", "exact_deck_available", "_revisions"}));
  // The fingerprint is the SHA-256 of a compact JSON array with a row of section, card id and
  // quantity per card. Names are no part of it, so it does not depend on the card index.
  EXPECT_EQ(draft["_revisions"][0]["deck_fingerprint"],
            sha256_hex(R"([["MainDeck",2002,2],["MainDeck",2003,17],["Sideboard",2004,1]])"));
  EXPECT_EQ(draft["_revisions"][0]["deck"]["sideboard"],
            Json::parse(R"([{"arena_id":2004,"name":"Giant Growth","quantity":1}])"));

  const Json& standard = registry_json_["Play_Standard"];
  // A course without a deck still gets a complete entry: null format and commander, an empty
  // object as its deck, and exact_deck_available false so that readers do not take it for a known
  // list.
  EXPECT_EQ(standard["deck_fingerprint"], "4f53cda18c2baa0c0354bb5f9a3ecbe5ed12ab4d8e11ba873c2f11161202b945");
  EXPECT_EQ(standard["format"], nullptr);
  EXPECT_EQ(standard["commander"], nullptr);
  EXPECT_EQ(standard["course_deck"], Json::object());
  EXPECT_EQ(standard["exact_deck_available"], false);

  const Json& brawl = registry_json_["Play_Brawl_Historic"];
  // The three bytes are U+FFFD in UTF-8. The character stays in the deck name and shows up again
  // as an escape in the written registry.
  EXPECT_EQ(brawl["deck_name"], "Krenko Goblins\xEF\xBF\xBD");
  EXPECT_EQ(brawl["format"], "HistoricBrawl");
  EXPECT_EQ(brawl["commander"], "Krenko, Tin Street Kingpin");
  EXPECT_EQ(brawl["command_zone"],
            Json::parse(R"([{"arena_id":1001,"name":"Krenko, Tin Street Kingpin","quantity":1}])"));
  // {"cardId":1004} without a quantity: 1 in the deck, 0 in the fingerprint.
  EXPECT_EQ(brawl["deck"]["main_deck"][2], Json::parse(R"({"arena_id":1004,"name":"Fog","quantity":1})"));
  // The rows are ordered by section name and then by card id, which puts CommandZone before
  // MainDeck. Card 5555 counts like the others although the index has no name for it.
  EXPECT_EQ(brawl["deck_fingerprint"],
            sha256_hex(R"([["CommandZone",1001,1],["MainDeck",1002,1],["MainDeck",1003,20],["MainDeck",1004,0],)"
                       R"(["MainDeck",1006,1],["MainDeck",5555,1],["MainDeck",9001,1]])"));
}

// The second draft game starts after the line of Draft Deck v2 and the first one before it, so two
// games of one match get different decks.
TEST_F(FixtureDecks, GamesTakeTheRevisionInForceWhenTheyStarted) {
  const Json settings = read_json_file((RECON / "settings_default.json").string());
  const auto assigned = assign_games_to_decks(details_, registry_, settings);
  ASSERT_EQ(assigned.size(), 3u);
  const Json& brawl = registry_json_["Play_Brawl_Historic"]["_revisions"];
  const Json& draft = registry_json_["QuickDraft_DMU_20240101"]["_revisions"];

  struct Expected {
    const char* game_id;
    const char* identifier;
    const char* method;
    const char* mode_method;
    std::string fingerprint;
  };
  // The Brawl game takes its name from the commander and not from the course's "Krenko Goblins",
  // but its fingerprint still comes from the course revision in force, here the second one.
  const std::vector<Expected> expected = {
      {"m1-brawl:g1", "Krenko_Tin_Street_Kingpin", "commander", "default_tracked", brawl[1]["deck_fingerprint"]},
      {"m2-draft:g1", "Draft_Deck", "course_event_registry", "configured_archive_only", draft[0]["deck_fingerprint"]},
      {"m2-draft:g2", "Draft_Deck_v2", "course_event_registry", "configured_archive_only",
       draft[1]["deck_fingerprint"]},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].game_id);
    const DeckIdentity& identity = assigned[i].deck_identity;
    EXPECT_EQ(assigned[i].game.game.game_id, expected[i].game_id);
    EXPECT_EQ(identity.deck_identifier, expected[i].identifier);
    EXPECT_EQ(identity.assignment_method, expected[i].method);
    EXPECT_EQ(identity.analysis_mode_method, expected[i].mode_method);
    EXPECT_EQ(identity.confidence, "high");
    EXPECT_EQ(identity.deck_fingerprint, expected[i].fingerprint);
    EXPECT_TRUE(identity.exact_deck_available);
  }
  EXPECT_EQ(assigned[0].deck_identity.deck_name, "Krenko, Tin Street Kingpin");
  EXPECT_EQ(assigned[0].deck_identity.commander, "Krenko, Tin Street Kingpin");
  EXPECT_EQ(assigned[0].deck_identity.format, "HistoricBrawl");
  EXPECT_EQ(assigned[0].deck_identity.deck_id, "deck-krenko");
  // A deck without a commander has no value here, as opposed to an empty name.
  EXPECT_EQ(assigned[1].deck_identity.commander, std::nullopt);

  const DeckGroups groups = group_assigned_games(assigned);
  // Archive-only groups get the "Archive_" prefix in their key. The identifier in the deck
  // identity itself stays without it, as the expected rows above show.
  EXPECT_EQ(group_keys(groups),
            (std::vector<std::string>{"Krenko_Tin_Street_Kingpin", "Archive_Draft_Deck", "Archive_Draft_Deck_v2"}));
  EXPECT_EQ(deck_group_summaries(groups)[1], Json::parse(R"({"deck_identifier":"Archive_Draft_Deck",
      "analysis_mode":"archive_only","deck_name":"Draft Deck","deck_id":"deck-draft",
      "events":["QuickDraft_DMU_20240101"],"games":1,"wins":0,"losses":1})"));
  // Identifiers are counted per mode, and the two draft revisions count as two decks because their
  // names differ.
  EXPECT_EQ(distinct_deck_identifiers(assigned, "tracked"), 1);
  EXPECT_EQ(distinct_deck_identifiers(assigned, "archive_only"), 2);

  // The record is the detailed game's, with the identity last.
  const Json record = assigned[0].to_json();
  EXPECT_EQ(keys_of(record).back(), "deck_identity");
  EXPECT_EQ(keys_of(record["deck_identity"]),
            (std::vector<std::string>{"deck_identifier", "deck_name", "deck_id", "deck_fingerprint", "commander",
                                      "event_id", "format", "assignment_method", "confidence", "analysis_mode",
                                      "analysis_mode_method", "deck", "exact_deck_available"}));
}

// The same games and registry as in the test before; only the settings differ. The draft decks
// lose the prefix because a tracked pattern now matches their event, while the Brawl game matches
// no pattern and stays tracked by default.
TEST_F(FixtureDecks, TrackedDraftSettingsKeepDraftGamesWithThePlayersDecks) {
  const Json settings = read_json_file((RECON / "settings_tracked_draft.json").string());
  const auto assigned = assign_games_to_decks(details_, registry_, settings);
  EXPECT_EQ(group_keys(group_assigned_games(assigned)),
            (std::vector<std::string>{"Krenko_Tin_Street_Kingpin", "Draft_Deck", "Draft_Deck_v2"}));
  EXPECT_EQ(assigned[1].deck_identity.analysis_mode, "tracked");
  EXPECT_EQ(assigned[1].deck_identity.analysis_mode_method, "configured_tracked");
  EXPECT_EQ(assigned[0].deck_identity.analysis_mode_method, "default_tracked");
}

TEST_F(FixtureDecks, DeckHistoryFilesDescribeTheSessionDeckAndItsGroups) {
  const auto folder = std::filesystem::temp_directory_path() / ("tovrin-deck-history-" + std::to_string(::getpid()));
  // Removes leftovers first. The folder is not made again here, so the writer has to create it
  // together with deck-history below it.
  std::filesystem::remove_all(folder);
  LatestDeck deck = extract_latest_deck(*log_, cards_);
  const auto assigned =
      assign_games_to_decks(details_, registry_, read_json_file((RECON / "settings_default.json").string()));
  const DeckGroups groups = group_assigned_games(assigned);
  write_deck_history_files(folder / "deck-history", "Krenko_Tin_Street_Kingpin", "abc", "2024-01-15T22:00:00-06:00",
                           deck, registry_, assigned, groups);

  const std::string history_text = read_file(folder / "deck-history" / "deck_history.json");
  // The file ends with its last JSON character; no newline is appended.
  EXPECT_NE(history_text.back(), '\n');
  const Json history = Json::parse(history_text);
  EXPECT_EQ(keys_of(history),
            (std::vector<std::string>{"deck_identifier", "fingerprint", "revision_date", "changes", "game_groups"}));
  // The whole deck counts as added and nothing as removed, the same result diff_decks gives when
  // the previous deck is null.
  EXPECT_EQ(history["changes"]["removed"], Json::array());
  EXPECT_EQ(history["changes"]["replacements"], Json::array());
  std::vector<std::string> added;
  for (const Json& entry : history["changes"]["added"]) {
    // Packs each entry into section:id:name:quantity so the full list can be compared in order.
    // Card 5555 has no name, so nothing stands between its two colons.
    added.push_back(entry["section"].get<std::string>() + ":" + std::to_string(entry["grpId"].get<long long>()) + ":" +
                    entry["card_name"].get<std::string>() + ":" + std::to_string(entry["quantity"].get<long long>()));
  }
  EXPECT_EQ(added, (std::vector<std::string>{"main_deck:1002:Goblin Chieftain:1", "main_deck:1003:Mountain:20",
                                             "main_deck:1004:Fog:1", "main_deck:1006:Colossal Dreadmaw:1",
                                             "main_deck:5555::1", "main_deck:9001:Override Only Card:1",
                                             "command_zone:1001:Krenko, Tin Street Kingpin:1"}));
  const Json groups_file = Json::parse(read_file(folder / "deck-history" / "game_deck_groups.json"));
  // The groups are written twice, in a file of their own and inside the history, and the two must
  // agree.
  EXPECT_EQ(groups_file, history["game_groups"]);
  EXPECT_EQ(groups_file, Json::parse(R"({"Krenko_Tin_Street_Kingpin":["m1-brawl:g1"],
      "Archive_Draft_Deck":["m2-draft:g1"],"Archive_Draft_Deck_v2":["m2-draft:g2"]})"));
  const std::string registry_text = read_file(folder / "deck-history" / "course_deck_registry.json");
  // Characters outside ASCII are written as escapes, so U+FFFD appears in the file as a backslash
  // followed by ufffd.
  EXPECT_NE(registry_text.find("Krenko Goblins\\ufffd"), std::string::npos);
  EXPECT_EQ(registry_text, report_json(registry_json_));
  EXPECT_EQ(Json::parse(read_file(folder / "deck-history" / "game_deck_assignments.json")).size(), 3u);
  std::filesystem::remove_all(folder);
}

// --- small logs ------------------------------------------------------------

std::string node(const std::string& event, const std::string& name, const Json& deck = nullptr) {
  // The summary's DeckId is derived from the name, so two nodes with one name also share a deck
  // id.
  Json value = {{"InternalEventName", event}, {"CourseDeckSummary", {{"DeckId", "id-" + name}, {"Name", name}}}};
  // A null deck leaves the key out altogether, which lets tests tell a course without a deck from
  // one with an empty object.
  if (!deck.is_null()) value["CourseDeck"] = deck;
  // The compact dump has no line breaks, so a node fills exactly one log line and its position in
  // small_log is its line number.
  return value.dump();
}

using tovrin::testing::small_log;

DetailedGame game_of(const std::optional<std::string>& event, std::size_t start_line,
                     std::vector<CommanderEntry> commanders = {}) {
  // Only the event, the start line and the commanders steer the assignment. The id is made from
  // the start line, so games with different start lines have different ids.
  DetailedGame game;
  game.game.game_id = "m:g" + std::to_string(start_line);
  game.game.event_id = event;
  game.game.start_line = start_line;
  game.player_commanders = std::move(commanders);
  return game;
}

CommanderEntry commander(long long id, const Json& name) {
  CommanderEntry entry;
  entry.arena_id = id;
  // The name is taken as JSON so that a test can pass null for a commander whose name is not
  // known.
  entry.name = name;
  return entry;
}

TEST(CourseDeckRegistry, NodesOfOneLineAreRevisionsInWalkOrder) {
  // The outer map comes before the node inside its own values; a node
  // without an event name or without a summary object is no revision.
  const std::string line = R"({"InternalEventName":"Outer","CourseDeckSummary":{"Name":"A"},)"
                           R"("Inner":[{"InternalEventName":"Nested","CourseDeckSummary":{"Name":"B"}},)"
                           R"({"InternalEventName":"","CourseDeckSummary":{"Name":"C"}},)"
                           R"({"InternalEventName":"NoSummary","CourseDeckSummary":"text"}]})";
  const Json registry = build_course_deck_registry(small_log({"noise", line}), nullptr).to_json();
  EXPECT_EQ(keys_of(registry), (std::vector<std::string>{"Outer", "Nested"}));
  EXPECT_EQ(registry["Nested"]["source_line"], 2);
  // A summary without a deck id, or a course without its own id, gives null fields and does not
  // drop the revision.
  EXPECT_EQ(registry["Outer"]["deck_id"], nullptr);
  EXPECT_EQ(registry["Outer"]["course_id"], nullptr);
}

TEST(CourseDeckRegistry, RepeatedListingsKeepTheirOwnLines) {
  // Arena lists the same courses again and again: a revision equal to an
  // earlier one of its event, even after another deck, still stands on
  // its own line, in the value and in the file.
  const Json first = Json::parse(R"({"MainDeck":[{"cardId":11,"quantity":1}]})");
  const Json second = Json::parse(R"({"MainDeck":[{"cardId":12,"quantity":2}]})");
  const LogSnapshot log = small_log({node("Play", "Deck", first), node("Ladder \u00e9\"", "Deck", first),
                                     node("Play", "Deck", second), node("Play", "Deck", first), "noise"});
  const CourseDeckRegistry registry = build_course_deck_registry(log, nullptr);
  const Json value = registry.to_json();
  std::vector<std::size_t> lines;
  for (const Json& revision : value["Play"]["_revisions"]) lines.push_back(revision["source_line"].get<std::size_t>());
  EXPECT_EQ(lines, (std::vector<std::size_t>{1, 3, 4}));
  EXPECT_EQ(value["Play"]["source_line"], 4);
  // After its line is set to 1, the third revision must equal the first in full: a repeated
  // listing differs in nothing but where it stands.
  Json repeated = value["Play"]["_revisions"][2];
  repeated["source_line"] = 1;
  EXPECT_EQ(value["Play"]["_revisions"][0], repeated);
  EXPECT_EQ(value["Ladder \u00e9\""]["source_line"], 2);

  ASSERT_NE(registry.revision_at("Play", 3), nullptr);
  EXPECT_EQ(json_member(*registry.revision_at("Play", 3), "deck_fingerprint"), course_deck_fingerprint(second));
  EXPECT_EQ(json_member(*registry.revision_at("Play", 5), "deck_fingerprint"), course_deck_fingerprint(first));
  EXPECT_EQ(registry.revision_at("Ladder \u00e9\"", 1), nullptr);

  const auto path =
      std::filesystem::temp_directory_path() / ("tovrin-registry-" + std::to_string(::getpid()) + ".json");
  registry.write(path);
  // What write() produces must match report_json of the whole value byte for byte, however the
  // registry writes it.
  EXPECT_EQ(read_file(path), report_json(value));
  std::filesystem::remove(path);
}

// No CourseDeck key and an empty one both come down to zero rows, so both hash the text "[]".
// Equal fingerprints of this kind therefore do not show that two events used the same deck.
TEST(CourseDeckRegistry, RevisionsWithoutADeckShareTheEmptyFingerprint) {
  const Json registry =
      build_course_deck_registry(small_log({node("Play", "One"), node("Ladder", "Two", Json::object())}), nullptr)
          .to_json();
  EXPECT_EQ(registry["Play"]["deck_fingerprint"], sha256_hex("[]"));
  EXPECT_EQ(registry["Ladder"]["deck_fingerprint"], sha256_hex("[]"));
  EXPECT_EQ(registry["Ladder"]["exact_deck_available"], false);
}

TEST(CourseDeckRegistry, NormalisedDeckLeavesOutRowsWithoutAnIdAndNamesNothingWithoutAnIndex) {
  const Json deck = Json::parse(R"({"MainDeck":[{"cardId":0,"quantity":4},{"quantity":2},{"cardId":7,"quantity":0},
      {"cardId":"8","quantity":3}],"Companions":[{"cardId":9}]})");
  // The rows with id 0 and without an id are dropped, the quantity 0 of card 7 becomes 1, and the
  // id given as the text "8" is read as a number. The card without a quantity among the companions
  // gets 1 as well.
  EXPECT_EQ(normalize_course_deck(deck, nullptr), Json::parse(R"({"main_deck":[{"arena_id":7,"name":null,"quantity":1},
      {"arena_id":8,"name":null,"quantity":3}],"command_zone":[],"sideboard":[],
      "companions":[{"arena_id":9,"name":null,"quantity":1}]})"));
  // The fingerprint drops and mends nothing: a missing id or quantity becomes 0, and the 0 of card
  // 7 stays 0. Rows are sorted by section, id and quantity, so the two rows with id 0 come out as
  // 2 then 4 although the deck lists 4 first, and Companions moves ahead of MainDeck.
  EXPECT_EQ(course_deck_fingerprint(deck),
            sha256_hex(R"([["Companions",9,0],["MainDeck",0,2],["MainDeck",0,4],["MainDeck",7,0],["MainDeck",8,3]])"));
}

TEST(DeckAssignment, ChoosesByStartLineCommanderAndMode) {
  const Json early = Json::parse(R"({"MainDeck":[{"cardId":11,"quantity":1}]})");
  const Json late = Json::parse(R"({"MainDeck":[{"cardId":12,"quantity":1}]})");
  // Lines 1 and 3 hold revisions of Play; line 5 one of a draft.
  const LogSnapshot log = small_log({node("Play", "Early Deck", early), "noise", node("Play", "Late Deck", late),
                                     "noise", node("QuickDraft_X", "Draft Pile", early)});
  const CourseDeckRegistry registry = build_course_deck_registry(log, nullptr);
  const std::string early_print = course_deck_fingerprint(early);
  const std::string late_print = course_deck_fingerprint(late);
  // Only events with "Draft" in their name become archive-only here; Play, Other and Brawl match
  // nothing and stay tracked.
  const Json settings = Json::parse(R"({"archive_only_event_patterns":["Draft"],"tracked_event_patterns":[]})");

  struct Case {
    const char* name;
    DetailedGame game;
    const char* deck_name;
    const char* identifier;
    const char* method;
    const char* confidence;
    std::string fingerprint;
    std::optional<std::string> commander;
  };
  // For a tracked game with commanders the deck name comes from the commander, then the revision,
  // then "Unknown Brawl Deck". Its fingerprint comes from the revision, else from a hash of the
  // commander's id, or of the fallback name when, as here, the id is 0 and the name null. Without
  // commanders, or in archive-only mode, the revision names the deck. Having no revision either
  // gives the unknown deck, the only outcome here with low confidence, hashed with the event name
  // so that different events do not share a fingerprint.
  const std::vector<Case> cases = {
      {"between the revisions", game_of("Play", 2), "Early Deck", "Early_Deck", "course_event_registry", "high",
       early_print, std::nullopt},
      {"on the later revision's line", game_of("Play", 3), "Late Deck", "Late_Deck", "course_event_registry", "high",
       late_print, std::nullopt},
      {"before every revision", game_of("Other", 1), "Unknown_Constructed", "Unknown_Constructed",
       "unknown_constructed", "low", sha256_hex("unknown:Other"), std::nullopt},
      {"before the event's first revision", game_of("QuickDraft_X", 4), "Unknown_Constructed", "Unknown_Constructed",
       "unknown_constructed", "low", sha256_hex("unknown:QuickDraft_X"), std::nullopt},
      {"without an event", game_of(std::nullopt, 9), "Unknown_Constructed", "Unknown_Constructed",
       "unknown_constructed", "low", sha256_hex("unknown:no-event"), std::nullopt},
      {"tracked Brawl game with a revision", game_of("Play", 4, {commander(1001, "Krenko, Tin Street Kingpin")}),
       "Krenko, Tin Street Kingpin", "Krenko_Tin_Street_Kingpin", "commander", "high", late_print,
       "Krenko, Tin Street Kingpin"},
      {"tracked Brawl game without a revision", game_of("Brawl", 4, {commander(1001, "Krenko")}), "Krenko", "Krenko",
       "commander", "high", sha256_hex("commander:1001"), "Krenko"},
      {"unnamed commander takes the revision's name", game_of("Play", 4, {commander(1001, nullptr)}), "Late Deck",
       "Late_Deck", "commander", "high", late_print, std::nullopt},
      {"unnamed commander without a revision", game_of("Brawl", 4, {commander(0, nullptr)}), "Unknown Brawl Deck",
       "Unknown_Brawl_Deck", "commander", "high", sha256_hex("commander:Unknown Brawl Deck"), std::nullopt},
      {"archive-only game with commanders", game_of("QuickDraft_X", 6, {commander(1001, "Krenko")}), "Draft Pile",
       "Draft_Pile", "course_event_registry", "high", early_print, "Krenko"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each game is assigned on its own, so a case cannot be influenced by the ones before it.
    const auto assigned = assign_games_to_decks({c.game}, registry, settings);
    ASSERT_EQ(assigned.size(), 1u);
    const DeckIdentity& identity = assigned[0].deck_identity;
    EXPECT_EQ(identity.deck_name, c.deck_name);
    EXPECT_EQ(identity.deck_identifier, c.identifier);
    EXPECT_EQ(identity.assignment_method, c.method);
    EXPECT_EQ(identity.confidence, c.confidence);
    EXPECT_EQ(identity.deck_fingerprint, c.fingerprint);
    EXPECT_EQ(identity.commander, c.commander);
    // The event is passed on unchanged, even when no deck was found or the game has no event.
    EXPECT_EQ(identity.event_id, c.game.game.event_id);
  }
  // Compares with a fixed digest prefix. The cases above call sha256_hex for their expected
  // values, so a change in the hash itself would go unnoticed there.
  EXPECT_EQ(sha256_hex("unknown:no-event").substr(0, 8), "00b5fa29");
}

TEST(DeckAssignment, ArchiveAndTrackedGroupsOfOneDeckStayApart) {
  const LogSnapshot log = small_log({node("Play", "Same"), node("Sealed_X", "Same")});
  const CourseDeckRegistry registry = build_course_deck_registry(log, nullptr);
  // The settings are an empty object, so neither event has a configured pattern and only the
  // built-in words can make Sealed_X archive-only.
  const auto assigned =
      assign_games_to_decks({game_of("Play", 5), game_of("Sealed_X", 6), game_of("Play", 7)}, registry, Json::object());
  const DeckGroups groups = group_assigned_games(assigned);
  // Both decks have the identifier "Same", and only the prefix keeps their groups apart. The Play
  // games are not neighbours in the list but still fall into one group, placed where the first of
  // them appears.
  EXPECT_EQ(group_keys(groups), (std::vector<std::string>{"Same", "Archive_Same"}));
  EXPECT_EQ(groups[0].games.size(), 2u);
  EXPECT_EQ(assigned[1].deck_identity.analysis_mode_method, "built_in_temporary_event");
  EXPECT_EQ(distinct_deck_identifiers(assigned, "tracked"), 1);
  EXPECT_EQ(distinct_deck_identifiers(assigned, "archive_only"), 1);
}

TEST(AnalysisMode, SettingsPatternsComeBeforeTheBuiltInWords) {
  struct Case {
    std::optional<std::string> event;
    const char* settings;
    const char* mode;
    const char* method;
  };
  // The order of precedence is tracked patterns, archive-only patterns, built-in words, then
  // tracked by default; the first case matches both lists and ends up tracked. Patterns match
  // anywhere in the name and ignore case. An empty pattern would be found in any name, so it is
  // passed over, as are entries that are not text, such as 7 and null. A game without an event
  // matches no pattern at all.
  const std::vector<Case> cases = {
      {"QuickDraft_DMU", R"({"tracked_event_patterns":["DRAFT"],"archive_only_event_patterns":["Draft"]})", "tracked",
       "configured_tracked"},
      {"QuickDraft_DMU", R"({"archive_only_event_patterns":["draft"]})", "archive_only", "configured_archive_only"},
      {"QuickDraft_DMU", R"({})", "archive_only", "built_in_temporary_event"},
      {"MWM_Event", R"({"tracked_event_patterns":[""],"archive_only_event_patterns":[""]})", "archive_only",
       "built_in_temporary_event"},
      {"Festival_Cube", R"({"archive_only_event_patterns":[7, null]})", "archive_only", "built_in_temporary_event"},
      {"Ladder", R"({"archive_only_event_patterns":["Draft"]})", "tracked", "default_tracked"},
      {std::nullopt, R"({"tracked_event_patterns":["play"]})", "tracked", "default_tracked"},
      {"Play_Brawl", R"({"tracked_event_patterns":["play"]})", "tracked", "configured_tracked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event.value_or("(none)") + " " + c.settings);
    const AnalysisMode mode = classify_analysis_mode(c.event, Json::parse(c.settings));
    EXPECT_EQ(mode.mode, c.mode);
    EXPECT_EQ(mode.method, c.method);
  }
}

TEST(DeckIdentifier, RunsOfOtherCharactersBecomeOneUnderscore) {
  // A run of characters other than ASCII letters and digits becomes one underscore, underscores
  // included, so "a__b" gives "a_b". Runs at either end are cut off, which is why the accented
  // first letter vanishes and leaves "lan". If nothing remains, the name falls back to
  // "Unknown_Constructed", so the identifier is never empty.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Krenko, Tin Street Kingpin", "Krenko_Tin_Street_Kingpin"},
      {"  Draft Deck v2  ", "Draft_Deck_v2"},
      {"a__b", "a_b"},
      {"Krenko Goblins\xEF\xBF\xBD", "Krenko_Goblins"},
      {"\xC3\x89lan", "lan"},
      {"--", "Unknown_Constructed"},
      {"", "Unknown_Constructed"},
  };
  for (const auto& [name, identifier] : cases) EXPECT_EQ(deck_identifier_of(name), identifier) << name;
}

TEST(DeckDifference, ListsTheExcessOfEachSideInItsOwnRowOrder) {
  const Json previous = Json::parse(R"({"main_deck":[{"arena_id":1,"name":"A","quantity":4},
      {"arena_id":2,"name":"B","quantity":2},{"arena_id":3,"name":null,"quantity":1}],"command_zone":[]})");
  // The second row of card 2 replaces the first one's count.
  const Json current = Json::parse(R"({"main_deck":[{"arena_id":5,"name":"E","quantity":1},
      {"arena_id":2,"name":"B","quantity":1},{"arena_id":1,"name":"A","quantity":2},{"arena_id":2,"name":"B","quantity":3}],
      "command_zone":[{"arena_id":9,"name":"C","quantity":1}]})");
  // Card 1 falls from 4 to 2, so 2 are removed. Card 2 counts 3 from its later row against 2
  // before, so 1 is added, listed at the place of its first row, behind card 5. Card 3 is gone,
  // and its null name is written as empty text. Additions follow the rows of the current deck and
  // removals those of the previous one; a changed count is not reported as a replacement.
  EXPECT_EQ(diff_decks(previous, current), Json::parse(R"({"added":[
      {"section":"main_deck","grpId":5,"card_name":"E","quantity":1},
      {"section":"main_deck","grpId":2,"card_name":"B","quantity":1},
      {"section":"command_zone","grpId":9,"card_name":"C","quantity":1}],
    "removed":[{"section":"main_deck","grpId":1,"card_name":"A","quantity":2},
      {"section":"main_deck","grpId":3,"card_name":"","quantity":1}],
    "replacements":[]})"));
  // A null previous deck counts as empty, so the three rows of the other deck are all additions.
  EXPECT_EQ(diff_decks(Json(nullptr), previous)["added"].size(), 3u);
  EXPECT_EQ(diff_decks(previous, previous)["added"], Json::array());
}

}  // namespace
}  // namespace tovrin
