/*
 * Covers how player notes are matched to games: scoring and choosing candidates, reporting
 * conflicts, numbering the games of a session, and the store operations that attach notes without
 * asking. The first tests call free functions on JSON built by game() and note(), whose defaults
 * agree on the deck, so a case spells out just the fields that differ. The StoredNotesTest cases
 * write a notes file, run one reconciliation of the store and read the file back. They check both
 * which notes moved and which had to stay as they were.
 */
#include "state/note_association.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/json.h"
#include "notes_file_fixture.h"
#include "state/note_store.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::NOTES_CLOCK_TEXT;
using testing::read_text_file;

// A game of 2026-03-01 on deck "Deck_A" from 18:00 to 18:30, with changes.
Json game(const std::string& id, const std::string& extra = "{}") {
  // Ends at 18:30 and carries no time zone. Many of the expected minute counts below are measured
  // from this end.
  Json g = Json::parse(R"({"game_id": "", "started_at": "2026-03-01T18:00:00", "ended_at": "2026-03-01T18:30:00",
      "opponent_name": "Bob", "opponent_commander": "Krenko, Mob Boss", "import_id": 1,
      "completion_status": "complete", "session_game_number": null, "deck_identifier": "Deck_A"})");
  // The id is set before the merge, so extra could replace even that. The merge is shallow, and a
  // null in extra stays in the game as a null value instead of removing the key.
  g["game_id"] = id;
  g.update(Json::parse(extra));
  return g;
}

Json note(const std::string& fields) {
  // There is no created_at or timestamp here, so a note built without one gives no time clue at
  // all and its minutes come out as null.
  Json n = Json::parse(R"({"note_id": "n", "text": "", "deck_identifier": "Deck_A", "game_id": null})");
  n.update(Json::parse(fields));
  return n;
}

std::vector<std::string> strings_of(const Json& list) {
  std::vector<std::string> out;
  // A non-string item makes get throw, so a wrongly typed reason fails the test instead of being
  // converted.
  for (const Json& item : list) out.push_back(item.get<std::string>());
  return out;
}

using Texts = std::vector<std::string>;

// Runs each row against a single game, so the score is the sum of the listed reasons. The rows
// bear out these weights: same deck 6, same date 4, a time within 60 minutes 3, within one day 1,
// and a name found in the text 5. For example, 6 + 4 + 3 = 13 for the first row and 6 + 4 + 1 = 11
// once the hour is exceeded.
TEST(AssociationCandidates, ScoresEachClue) {
  struct Case {
    const char* name;
    Json note;
    Json game;
    int score;
    Texts reasons;
    // Json and not int, because a note or game without a usable time must give null here.
    Json minutes;
    // A high score alone is not enough. Two names in the text give 10 without any time and stay
    // ineligible, while one name on the same date also gives 10 and is eligible.
    bool eligible;
  };
  // The limits are tested on the exact time and the minutes are rounded afterwards. One second
  // past the hour still shows 60 minutes but loses the closer clue. Halves go to the even number,
  // so 2.5 and 1.5 minutes both show as 2. Times count from the end of the game, or from its start
  // when the end is null or unreadable.
  const Case cases[] = {
      {"same deck, 10 minutes after the end",
       note(R"({"created_at": "2026-03-01T18:40:00-06:00"})"),
       game("g"),
       13,
       {"same deck", "same date", "10 minutes after game end"},
       10,
       true},
      {"exactly 60 minutes",
       note(R"({"created_at": "2026-03-01T19:30:00"})"),
       game("g"),
       13,
       {"same deck", "same date", "60 minutes after game end"},
       60,
       true},
      {"60 minutes and a second",
       note(R"({"created_at": "2026-03-01T19:30:01"})"),
       game("g"),
       11,
       {"same deck", "same date", "within one day"},
       60,
       true},
      {"exactly a day before the end",
       note(R"({"created_at": "2026-02-28T18:30:00"})"),
       game("g"),
       7,
       {"same deck", "within one day"},
       1440,
       false},
      {"a day and a second",
       note(R"({"created_at": "2026-02-28T18:29:59"})"),
       game("g"),
       6,
       {"same deck"},
       1440,
       false},
      {"other deck 90 minutes after, no name",
       note(R"({"created_at": "2026-03-01T20:00:00"})"),
       game("g", R"({"deck_identifier": "Deck_B"})"),
       5,
       {"same date", "within one day"},
       90,
       false},
      {"one minute before the start of a game without end",
       note(R"({"created_at": "2026-03-01T17:59:00"})"),
       game("g", R"({"ended_at": null})"),
       13,
       {"same deck", "same date", "1 minute before game start"},
       1,
       true},
      {"an unreadable end counts from the start",
       note(R"({"created_at": "2026-03-01T18:01:29"})"),
       game("g", R"({"ended_at": "soon"})"),
       13,
       {"same deck", "same date", "1 minute after game start"},
       1,
       true},
      {"half a minute rounds to even",
       note(R"({"created_at": "2026-03-01T18:32:30"})"),
       game("g"),
       13,
       {"same deck", "same date", "2 minutes after game end"},
       2,
       true},
      {"one and a half minutes rounds to even",
       note(R"({"created_at": "2026-03-01T18:31:30"})"),
       game("g"),
       13,
       {"same deck", "same date", "2 minutes after game end"},
       2,
       true},
      {"a sentinel deck is no deck",
       note(R"({"deck_identifier": "__unknown_deck__", "created_at": "x"})"),
       game("g", R"({"deck_identifier": "__unknown_deck__"})"),
       0,
       {"no strong matching clue"},
       nullptr,
       false},
      {"names in the text",
       note(R"({"text": "bob's krenko, mob boss again", "deck_identifier": null})"),
       game("g"),
       10,
       {"opponent named in note", "commander named in note"},
       nullptr,
       false},
      {"names in the text on the same date",
       note(R"j({"text": "lost to C++ (Bob)", "deck_identifier": null, "timestamp": "3/1/2026 11:00:00 PM"})j"),
       game("g", R"({"opponent_name": " C++ (Bob) "})"),
       10,
       {"same date", "within one day", "opponent named in note"},
       270,
       true},
      {"a name only as the start of a word",
       note(R"({"text": "Bobby hit hard", "deck_identifier": null})"),
       game("g"),
       0,
       {"no strong matching clue"},
       nullptr,
       false},
      {"preserved context and number",
       note(R"({"deck_identifier": "x", "session_game_number": 2,
                "game_context": {"opponent_name": " BOB ", "opponent_commander": "krenko, mob boss"}})"),
       game("g", R"({"session_game_number": 2})"),
       13,
       {"same session game number", "same preserved opponent", "same preserved opponent commander"},
       nullptr,
       false},
      {"a zero number is no clue",
       note(R"({"session_game_number": 0, "deck_identifier": "x"})"),
       game("g", R"({"session_game_number": 0})"),
       0,
       {"no strong matching clue"},
       nullptr,
       false},
      {"non-Latin names",
       note(R"({"text": "Дмитрий снова", "deck_identifier": "x"})"),
       game("g", R"({"opponent_name": "дмитрий"})"),
       5,
       {"opponent named in note"},
       nullptr,
       false},
  };
  for (const Case& c : cases) {
    // A game without any clue is still returned, with score 0, so the list has one entry in every
    // row.
    const Json candidates = association_candidates(c.note, Json::array({c.game}));
    ASSERT_EQ(candidates.size(), 1u) << c.name;
    const Json& candidate = candidates[0];
    // The candidate must carry the game unchanged, since callers read the id and other fields from
    // it.
    EXPECT_EQ(candidate["game"], c.game) << c.name;
    EXPECT_EQ(candidate["score"], c.score) << c.name;
    EXPECT_EQ(strings_of(candidate["reasons"]), c.reasons) << c.name;
    // The fallback reason is text for the reader and not a clue, so it must count as zero although
    // the list of reasons has one entry.
    const std::size_t clue_count = c.reasons == Texts{"no strong matching clue"} ? 0 : c.reasons.size();
    EXPECT_EQ(candidate["clue_count"], clue_count) << c.name;
    EXPECT_EQ(candidate["time_difference_minutes"], c.minutes) << c.name;
    EXPECT_EQ(candidate["eligible"], c.eligible) << c.name;
  }
}

// The dates differ here, so closeness must come from the elapsed time. From 23:50 to 05:50 is
// exactly 360 minutes and still eligible, and one second more is not. The score is 7 in the first
// case, the same as for the ineligible note a full day away in the table above, so eligibility
// cannot be read off the score.
TEST(AssociationCandidates, SixHoursMakeANoteCloseAcrossMidnight) {
  const Json games =
      Json::array({game("g", R"({"started_at": "2026-03-01T23:00:00", "ended_at": "2026-03-01T23:50:00"})")});
  const Json within = association_candidates(note(R"({"created_at": "2026-03-02T05:50:00"})"), games);
  EXPECT_EQ(strings_of(within[0]["reasons"]), (Texts{"same deck", "within one day"}));
  EXPECT_EQ(within[0]["time_relation"], "after game end");
  EXPECT_TRUE(within[0]["eligible"].get<bool>());
  const Json beyond = association_candidates(note(R"({"created_at": "2026-03-02T05:50:01"})"), games);
  EXPECT_FALSE(beyond[0]["eligible"].get<bool>());
}

// Four of the games share the score 13, so the tie rules decide between them. All of these end at
// 18:30, and "d" wins by its later start, then "c" comes before "b" by id.
TEST(AssociationCandidates, SortsByScoreThenTimeThenIdDescending) {
  const Json games = Json::array({
      game("a", R"({"deck_identifier": "Other"})"),
      game("b"),
      game("c"),
      game("d", R"({"started_at": "2026-03-01T18:05:00"})"),
      game("", R"({})"),
      game("e", R"({"started_at": null, "ended_at": null})"),
  });
  const Json candidates = association_candidates(note(R"({"created_at": "2026-03-01T18:40:00"})"), games);
  std::vector<std::string> ids;
  for (const Json& c : candidates) ids.push_back(c["game"]["game_id"].get<std::string>());
  // "a" has 4 + 3 = 7 from date and nearness, and "e" has 6 from the deck alone because it has no
  // times. The game with the empty id is left out altogether, as no note could point to it.
  EXPECT_EQ(ids, (Texts{"d", "c", "b", "a", "e"}));
}

// Safe candidates are offered in any case, and the third argument adds games that are merely
// recent. The note is from 18:40, so "recent" started 340 minutes earlier, "one clue" 1360 minutes
// earlier and "old" more than nine days earlier.
TEST(AssociationCandidates, ChoicesKeepSafeCandidatesAndOnRequestRecentOnes) {
  const Json games = Json::array({
      game("safe"),
      game("one clue", R"({"deck_identifier": "Other", "started_at": "2026-02-28T20:00:00", "ended_at": null})"),
      game("recent", R"({"deck_identifier": "Other", "started_at": "2026-03-01T13:00:00", "ended_at": null})"),
      game("old", R"({"deck_identifier": "Other", "started_at": "2026-02-20T13:00:00", "ended_at": null})"),
  });
  const Json n = note(R"({"created_at": "2026-03-01T18:40:00"})");
  auto ids = [](const Json& list) {
    Texts out;
    for (const Json& c : list) out.push_back(c["game"]["game_id"].get<std::string>());
    return out;
  };
  EXPECT_EQ(ids(association_candidate_choices(n, games)), (Texts{"safe"}));
  // The default limit takes in 340 minutes but not 1360.
  EXPECT_EQ(ids(association_candidate_choices(n, games, true)), (Texts{"safe", "recent"}));
  // With 1440 minutes the game of the previous evening fits as well. It comes last because it
  // scores 1 for "within one day", while "recent" scores 4 + 1 = 5.
  EXPECT_EQ(ids(association_candidate_choices(n, games, true, 60 * 24)), (Texts{"safe", "recent", "one clue"}));
  // A negative limit admits no recent game and must not remove the safe one.
  EXPECT_EQ(ids(association_candidate_choices(n, games, true, -5)), (Texts{"safe"}));
}

// Compares the proposed game with what the note says now and then with its history rows. Ids,
// decks and names match without regard to case, so "BOB", "G1" and "deck_a" raise nothing. Dates
// compare by calendar day, so 1:00 AM and 18:00 on March 1 agree.
TEST(AssociationConflicts, ComparesThePresentAndEarlierAssociations) {
  // The note's own session number is null, so the 2 in its context is used. The history mixes in
  // an entry that is not an object, a context that is text and an empty commander, and none of
  // these may fail or count as a disagreement.
  const Json n = Json::parse(R"({"game_id": "g0", "deck_identifier": "Deck_A", "session_game_number": null,
      "game_context": {"started_at": "2026-02-28T23:00:00", "opponent_name": "BOB", "session_game_number": 2},
      "association_history": [
        "not a row",
        {"game_id": "g0", "deck_identifier": "Deck_B", "game_context": {"opponent_name": "Ann"}},
        {"game_id": "G1", "deck_identifier": "deck_a", "game_context": "broken"},
        {"game_id": "g9", "game_context": {"started_at": "3/1/2026 1:00:00 AM", "opponent_commander": ""}}
      ]})");
  const Json conflicts =
      association_conflicts(n, game("g1", R"({"started_at": "2026-03-01T18:00:00", "session_game_number": 3})"));
  std::vector<Texts> rows;
  for (const Json& c : conflicts) {
    // All four fields are read as text, so the session numbers must arrive as "2" and "3" and not
    // as JSON integers.
    rows.push_back({c["source"].get<std::string>(), c["field"].get<std::string>(), c["current"].get<std::string>(),
                    c["proposed"].get<std::string>()});
  }
  // The first history row also names g0, yet no second "Game" row appears for it, because the
  // active association already reported that value. The new value g9 is reported.
  EXPECT_EQ(rows, (std::vector<Texts>{
                      {"Active association", "Game", "g0", "g1"},
                      {"Active association", "Date", "2026-02-28T23:00:00", "2026-03-01T18:00:00"},
                      {"Active association", "Session Game", "2", "3"},
                      {"Prior association", "Deck", "Deck_B", "Deck_A"},
                      {"Prior association", "Opponent", "Ann", "Bob"},
                      {"Prior association", "Game", "g9", "g1"},
                  }));
  // Missing values are not disagreements: this note has no game id and no context, and its deck is
  // the game's deck.
  EXPECT_TRUE(association_conflicts(note("{}"), game("g1")).empty());
  // An unreadable date is a disagreement, not an agreement.
  const Json unreadable = association_conflicts(note(R"({"game_context": {"started_at": "yesterday"}})"), game(""));
  ASSERT_EQ(unreadable.size(), 1u);
  EXPECT_EQ(unreadable[0]["field"], "Date");
}

std::vector<Json> numbers_of(const Json& games) {
  std::vector<Json> out;
  // The key must be present, since operator[] on a const value does not add it. The values stay
  // Json so that null can be compared beside integers.
  for (const Json& g : games) out.push_back(g["session_game_number"]);
  return out;
}

// Within an import, a run is a stretch of games on one deck in start order. Deck_B at 21:00 ends
// the first run, so "d" at 22:00 begins again at 1 although it is back on Deck_A. "e" belongs to
// another import and starts its own run.
TEST(SessionNumbers, AnImportedSessionIsNumberedInStartOrder) {
  const Json games = Json::array({
      game("c", R"({"started_at": "2026-03-01T20:00:00"})"),
      game("a", R"({"started_at": "2026-03-01T18:00:00", "session_game_number": 7})"),
      game("b", R"({"started_at": "2026-03-01T19:00:00"})"),
      game("x", R"({"started_at": "2026-03-01T21:00:00", "deck_identifier": "Deck_B"})"),
      game("d", R"({"started_at": "2026-03-01T22:00:00"})"),
      game("e", R"({"started_at": "2026-03-01T17:00:00", "import_id": 2})"),
  });
  // For an imported session the order of play decides, so neither this 5 nor the 7 already on game
  // "a" has an effect.
  const Json notes = Json::parse(R"([{"game_id": "b", "session_game_number": 5}])");
  const Json numbered = games_with_note_session_numbers(games, notes);
  // The results stand in the order of the input, not of play: c, a, b, x, d, e. By start time a, b
  // and c are numbers 1, 2 and 3.
  EXPECT_EQ(numbers_of(numbered), (std::vector<Json>{3, 1, 2, 1, 1, 1}));
  EXPECT_TRUE(games[1]["session_game_number"] == 7);  // the input stays as it was
  EXPECT_EQ(numbered[0]["game_id"], "c");
}

// Without an import the list may lack games, so known numbers serve as anchors. Gaps between them
// are filled when the distance in numbers equals the distance in positions.
TEST(SessionNumbers, OtherRunsFillOnlyGapsTheirAnchorsAgreeOn) {
  auto run = [](std::vector<Json> numbers, const Json& notes = Json::array()) {
    Json games = Json::array();
    // The index becomes the second digit of the hour, giving 10:00, 11:00 and so on. A run can
    // therefore have at most ten games before the time text breaks.
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      Json g = game("g" + std::to_string(i), R"({"import_id": null})");
      // Set after the game is built, so it replaces the common default start and gives the run its
      // order.
      g["started_at"] = "2026-03-01T1" + std::to_string(i) + ":00:00";
      g["session_game_number"] = numbers[i];
      games.push_back(g);
    }
    return numbers_of(games_with_note_session_numbers(games, notes));
  };
  const Json none = nullptr;
  // From 2 to 5 is three steps over three positions, so 3 and 4 fit between. With 6 at the end
  // there would be four steps, and the gap stays open.
  EXPECT_EQ(run({2, none, none, 5}), (std::vector<Json>{2, 3, 4, 5}));
  EXPECT_EQ(run({2, none, none, 6}), (std::vector<Json>{2, none, none, 6}));
  // Just the space between anchors is filled. The games before the 2 and after the 4 keep null,
  // even though counting on would give 1 and 5.
  EXPECT_EQ(run({none, 2, none, 4, none}), (std::vector<Json>{none, 2, 3, 4, none}));
  // A run without an anchor is counted from 1.
  EXPECT_EQ(run({none, none, none}), (std::vector<Json>{1, 2, 3}));
  // A number stored as text is not an anchor and is replaced like a null.
  EXPECT_EQ(run({none, "3", none}), (std::vector<Json>{1, 2, 3}));
  // One note number makes an anchor; two different ones make none.
  EXPECT_EQ(run({none, none, none}, Json::parse(R"([{"game_id": "g0", "session_game_number": 4},
                                                  {"game_id": "g2", "session_game_number": 6}])")),
            (std::vector<Json>{4, 5, 6}));
  EXPECT_EQ(run({none, none, 6}, Json::parse(R"([{"game_id": "g0", "session_game_number": 4},
                                               {"game_id": "g0", "session_game_number": 1}])")),
            (std::vector<Json>{none, none, 6}));
}

// Games of no import share a run only within one calendar day, so "c" after midnight starts again
// at 1. The text "x" is not a usable import id, which puts "d" in the group of March 2. Games "e"
// and "f" stay together by their import, and the one with an unreadable start comes first.
TEST(SessionNumbers, GamesOfNoImportAreSplitByDate) {
  const Json games = Json::array({
      game("a", R"({"import_id": null, "started_at": "2026-03-01T18:00:00"})"),
      game("b", R"({"import_id": null, "started_at": "2026-03-01T19:00:00"})"),
      game("c", R"({"import_id": null, "started_at": "2026-03-02T01:00:00"})"),
      game("d", R"({"import_id": "x", "started_at": "3/2/2026 2:00:00 AM"})"),
      game("e", R"({"import_id": 1, "started_at": "unknown", "ended_at": null})"),
      game("f", R"({"import_id": 1, "started_at": "2026-03-01T10:00:00"})"),
  });
  EXPECT_EQ(numbers_of(games_with_note_session_numbers(games, Json::array())), (std::vector<Json>{1, 2, 1, 2, 1, 2}));
}

using StoredNotesTest = testing::NotesFileTest;

// Two games of the same deck follow each other closely, so time has to separate them. The note at
// 18:31 falls in the short grace after g1 and before g2 starts. The one at 18:33 is also near the
// end of g1 but lies inside g2. The game still incomplete and the one on another deck must not win
// either note.
TEST_F(StoredNotesTest, LiveNotesGoToTheGameWhoseWindowHoldsThem) {
  const Json games = Json::array({
      game("g2",
           R"({"started_at": "2026-03-01T18:32:00", "ended_at": "2026-03-01T19:00:00", "session_game_number": 2})"),
      game("g1", R"({"session_game_number": 1})"),
      game("other deck", R"({"deck_identifier": "Deck_B", "started_at": "2026-03-01T18:29:00"})"),
      game("incomplete", R"({"completion_status": "Incomplete", "started_at": "2026-03-01T18:33:00"})"),
  });
  // The last note comes 301 seconds after the end of g2 and is just too late. The third comes an
  // hour before g1 starts.
  Json notes = Json::array();
  for (const auto& [id, at] :
       std::vector<std::pair<std::string, std::string>>{{"one minute after", "2026-03-01T18:31:00-06:00"},
                                                        {"three minutes after", "2026-03-01T18:33:00-06:00"},
                                                        {"before any game", "2026-03-01T17:00:00"},
                                                        {"grace over", "2026-03-01T19:05:01"}}) {
    // The hint is what makes a note a subject of this reconciliation. The empty context lets the
    // test see exactly which fields are taken over from the game.
    Json n = note(R"({"association_hint": "live_game", "game_context": {}})");
    n["note_id"] = id;
    n["created_at"] = at;
    notes.push_back(n);
  }
  write_notes(notes);
  // The result counts attached notes. The other two are changed in the file as well, being marked
  // uncertain, but do not count.
  EXPECT_EQ(store.associate_pending(games), 2);
  const Json after = stored();
  EXPECT_EQ(after[0]["game_id"], "g1");
  EXPECT_EQ(after[0]["session_game_number"], 1);
  EXPECT_EQ(after[1]["game_id"], "g2");
  EXPECT_EQ(after[1]["deck_identity_status"], "reconciled");
  EXPECT_EQ(after[1]["association_status"], "assigned");
  EXPECT_TRUE(after[1]["association_hint"].is_null());
  EXPECT_EQ(after[1]["association_method"], "timestamp_and_context_reconciliation");
  EXPECT_EQ(after[1]["association_confidence"], "high");
  EXPECT_EQ(after[1]["associated_after_parse"], true);
  EXPECT_EQ(after[1]["game_context"], Json::parse(R"({"opponent_name": "Bob", "opponent_commander": "Krenko, Mob Boss",
      "session_game_number": 2, "started_at": "2026-03-01T18:32:00"})"));
  // The row holds the state before the change, so its game id is null.
  EXPECT_EQ(after[1]["association_history"][0]["reason"], "automatic_timestamp_and_context_reconciliation");
  EXPECT_TRUE(after[1]["association_history"][0]["game_id"].is_null());
  // An automatic attachment does not count as an edit of the note, so no update time is set.
  EXPECT_FALSE(after[1].contains("updated_at"));
  // Both games remain possible for these notes. The hint is kept so that a later run can try
  // again, and without a change of game no history row is added.
  for (int i : {2, 3}) {
    EXPECT_TRUE(after[i]["game_id"].is_null());
    EXPECT_EQ(after[i]["association_confidence"], "uncertain");
    EXPECT_EQ(after[i]["association_method"], "multiple_context_candidates");
    EXPECT_EQ(after[i]["association_hint"], "live_game");
    EXPECT_FALSE(after[i].contains("association_history"));
  }
  // Nothing left to change: the file is not written again.
  const std::string before = read_text_file(path);
  // Moving the file time back an hour makes a rewrite visible even where file times are coarse.
  // The stamp is read again afterwards because the file system may round what was set.
  fs::last_write_time(path, fs::last_write_time(path) - 1h);
  const auto stamp = fs::last_write_time(path);
  EXPECT_EQ(store.associate_pending(games), 0);
  EXPECT_EQ(fs::last_write_time(path), stamp);
  EXPECT_EQ(read_text_file(path), before);
}

// All three games cover 18:10, so the time cannot tell them apart. Ann alone fits g2 and g3, and
// Atraxa then leaves g2.
TEST_F(StoredNotesTest, NamesDecideWithoutADeckAndTimeNeverDoesAlone) {
  const Json games = Json::array({
      game("g1"),
      game("g2", R"({"opponent_name": "Ann", "opponent_commander": "Atraxa", "deck_identifier": "Deck_B"})"),
      game("g3", R"({"opponent_name": "Ann", "opponent_commander": null, "deck_identifier": "Deck_C"})"),
  });
  // A sentinel deck rules out no game. The last two notes are there to be left alone: one has no
  // hint, the other already has a game, although the text of both would fit g2.
  write_notes(Json::parse(R"([
    {"note_id": "named", "text": "ann's atraxa again", "deck_identifier": "__unknown_deck__",
     "association_hint": "current_game", "created_at": "2026-03-01T18:10:00"},
    {"note_id": "time only", "text": "mana screwed", "deck_identifier": "__unknown_deck__",
     "association_hint": "live_game", "created_at": "2026-03-01T18:10:00"},
    {"note_id": "opponent kept", "text": "x", "deck_identifier": "__unassigned__", "association_hint": "live_game",
     "game_context": {"opponent_name": "Carl"}},
    {"note_id": "no hint", "text": "ann's atraxa", "deck_identifier": "__unknown_deck__", "association_hint": null},
    {"note_id": "has game", "game_id": "g9", "text": "ann's atraxa", "association_hint": "live_game"}])"));
  EXPECT_EQ(store.associate_pending(games), 1);
  const Json after = stored();
  EXPECT_EQ(after[0]["game_id"], "g2");
  // The sentinel is replaced by the deck of the game that was found.
  EXPECT_EQ(after[0]["deck_identifier"], "Deck_B");
  // The note was written without a game_id, and operator[] on a const value must not be asked for
  // a missing key.
  EXPECT_TRUE(json_member(after[1], "game_id").is_null());
  EXPECT_EQ(after[1]["association_confidence"], "uncertain");
  // No game has the opponent the note kept: no candidates, nothing changes.
  EXPECT_FALSE(after[2].contains("association_confidence"));
  EXPECT_FALSE(after[3].contains("association_confidence"));
  EXPECT_EQ(after[4]["game_id"], "g9");
}

// Changes just the number of a note whose game is already settled. Note "b" agrees with its game,
// "c" belongs to a game without a number and "d" to a game not in the list, so one note is
// corrected.
TEST_F(StoredNotesTest, AssociatedNotesTakeTheirGamesSessionNumber) {
  write_notes(Json::parse(R"([
    {"note_id": "a", "game_id": "g1", "session_game_number": 2, "game_context": {"opponent_name": "Bob"}},
    {"note_id": "b", "game_id": "g2", "session_game_number": 1, "game_context": "broken"},
    {"note_id": "c", "game_id": "g3", "session_game_number": 4},
    {"note_id": "d", "game_id": "missing", "session_game_number": 4}])"));
  const Json games =
      Json::array({game("g1", R"({"session_game_number": 3})"), game("g2", R"({"session_game_number": 1})"),
                   game("g3", R"({"session_game_number": null})")});
  EXPECT_EQ(store.reconcile_associated_session_numbers(games), 1);
  const Json after = stored();
  EXPECT_EQ(after[0]["session_game_number"], 3);
  // The copy of the number in the context has to follow, or the note would contradict itself.
  EXPECT_EQ(after[0]["game_context"], Json::parse(R"({"opponent_name": "Bob", "session_game_number": 3})"));
  EXPECT_EQ(after[0]["game_id"], "g1");
  EXPECT_EQ(after[0]["association_history"][0]["reason"], "automatic_parsed_session_number_correction");
  EXPECT_EQ(after[0]["association_history"][0]["session_game_number"], 2);
  // Unlike the automatic attachment of pending notes, this correction does set the update time.
  EXPECT_EQ(after[0]["updated_at"], NOTES_CLOCK_TEXT);
  // The number was right, so the note is not touched and its malformed context is neither repaired
  // nor dropped.
  EXPECT_EQ(after[1]["game_context"], "broken");
  EXPECT_EQ(after[2]["session_game_number"], 4);
}

// Finds the game by deck, session number and date. The numbers come from start order within import
// 2: new1 is 1, new2 is 2 and new3 is 3. Number 1 on March 1 would fit old1 of the earlier import
// as well, but the later import wins.
TEST_F(StoredNotesTest, SessionNumbersMoveOnlyNotesNoPlayerDecided) {
  const Json games = Json::array({
      game("old1", R"({"import_id": 1, "started_at": "2026-03-01T10:00:00"})"),
      game("new2", R"({"import_id": 2, "started_at": "2026-03-01T19:00:00"})"),
      game("new1", R"({"import_id": 2, "started_at": "3/1/2026 6:00:00 PM"})"),
      game("new3", R"({"import_id": 2, "started_at": "2026-03-02T01:00:00"})"),
  });
  auto numbered = [](const char* id, int number, const char* fields) {
    Json n = note(fields);
    n["note_id"] = id;
    n["session_game_number"] = number;
    // Most notes share this time on March 1. The "timestamp only" row passes an empty created_at
    // of its own, which forces the date to come from its timestamp.
    if (!n.contains("created_at")) n["created_at"] = "2026-03-01T18:20:00-06:00";
    return n;
  };
  // Player decisions are recognised by their association_method, and those notes stay even where a
  // number would fit. "other date" has number 3, but new3 was played on March 2. Number 4 is past
  // the end of the session, and a sentinel deck cannot identify one.
  write_notes(Json::array({
      numbered("pending", 2, R"({"association_method": "pending_context"})"),
      numbered("older import", 1,
               R"({"game_id": "old1", "association_method": "timestamp_and_context_reconciliation"})"),
      numbered("already there", 1, R"({"game_id": "new1"})"),
      numbered("chosen by the player", 1, R"({"game_id": "old1", "association_method": "explicit_game_selection"})"),
      numbered("converted to unassigned", 1, R"({"association_method": "player_confirmed_unassigned_before_package",
                                                 "association_status": "unassigned"})"),
      numbered("kept unresolved", 1, R"({"association_method": "player_kept_unresolved"})"),
      numbered("other date", 3, R"({})"),
      numbered("beyond the session", 4, R"({})"),
      numbered("unknown deck", 1, R"({"deck_identifier": "__unknown_deck__"})"),
      numbered("timestamp only", 2, R"({"created_at": "", "timestamp": "2026-03-01T23:00:00"})"),
  }));
  // These are "pending", "older import", which an automatic match had placed and may therefore
  // move, and "timestamp only".
  EXPECT_EQ(store.reconcile_session_numbers(games), 3);
  const Json after = stored();
  EXPECT_EQ(after[0]["game_id"], "new2");
  EXPECT_EQ(after[0]["association_method"], "deck_session_number_and_date_reconciliation");
  EXPECT_EQ(after[0]["association_confidence"], "high");
  EXPECT_EQ(after[0]["associated_after_parse"], true);
  EXPECT_EQ(after[0]["association_history"][0]["reason"], "automatic_deck_session_number_and_date_reconciliation");
  EXPECT_FALSE(after[0].contains("updated_at"));
  EXPECT_EQ(after[1]["game_id"], "new1");
  EXPECT_EQ(after[9]["game_id"], "new2");
  const Texts unchanged_ids = {"already there",   "chosen by the player", "converted to unassigned",
                               "kept unresolved", "other date",           "beyond the session",
                               "unknown deck"};
  for (std::size_t i = 2; i < 9; ++i) {
    // A move adds a history row, so its absence shows that the note kept its association.
    EXPECT_FALSE(after[i].contains("association_history")) << after[i]["note_id"];
    // The ids are checked by position, offset by the two moved notes in front, so that a
    // reordering of the file could not hide a wrong result.
    EXPECT_EQ(after[i]["note_id"], unchanged_ids[i - 2]);
  }
  EXPECT_TRUE(after[4]["game_id"].is_null());
  EXPECT_EQ(after[4]["association_status"], "unassigned");
}

}  // namespace
}  // namespace tovrin
