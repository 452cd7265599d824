// The labels the Zira Rezed windows share: saved revisions made unique in
// order, games offered for a debrief named without their internal id, and
// the match key that groups a match's games.
#include <date/tz.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/zira_rezed/deck_labels.h"

namespace tovrin {
namespace {

// The label functions are given small JSON records and their results compared with whole strings.
// Saved times are rendered in the zone returned by utc(), so the results do not depend on the zone
// of the machine. The builders revision and briefing make records with just the fields a label
// reads, and the case tables leave fields out, blank them or give them the wrong type to reach
// each fallback.
const date::time_zone* utc() { return date::locate_zone("UTC"); }

// A null selected_at leaves the key out altogether, which is how a record without a saved time is
// made.
Json revision(const char* format_id, const char* selected_at) {
  Json record = Json::object();
  record["format_id"] = format_id;
  if (selected_at != nullptr) record["selected_at_utc"] = selected_at;
  return record;
}

Json briefing(const char* markdown) {
  Json record = Json::object();
  record["readable_markdown"] = markdown;
  return record;
}

// This type is local to the test, so saved_revision_choices has to work with any element that
// offers revision and briefing by name.
struct Pair {
  Json revision;
  Json briefing;
};

TEST(FormatLabels, KnownIdsHaveTheirNamesOthersAreCapitalised) {
  EXPECT_EQ(format_label("standard_brawl"), "Standard Brawl");
  EXPECT_EQ(format_label("historic"), "Historic");
  // An id without a name of its own keeps its underscore and has each part capitalised, unlike the
  // listed "standard_brawl", which gets a space.
  EXPECT_EQ(format_label("pauper_cube"), "Pauper_Cube");
  // A value of blanks alone counts as missing.
  EXPECT_EQ(format_label(" "), "Unknown Format");
  EXPECT_EQ(play_mode_label("best_of_three"), "Best-of-Three");
  EXPECT_EQ(play_mode_label("not_applicable"), "Not Applicable");
  EXPECT_EQ(play_mode_label(""), "Unknown Mode");
}

TEST(SavedRevisionLabels, TitleFormatAndSavedTime) {
  struct Case {
    Json revision;
    Json briefing;
    std::string expected;
  };
  // This record has only a creation time, which the label uses when selected_at_utc is absent.
  Json created = Json::object();
  created["format_id"] = "explorer";
  created["created_at_utc"] = "2026-03-07T21:05:09Z";
  // The title is the first line with a single #, a blank and some text. In the first case "##  Not
  // this" has two marks and "#   " has no text, so "Mono Red Burn" is taken with its trailing
  // blanks removed. "#NoBlank" is no heading, which leaves "Saved deck"; the carriage return after
  // "Izzet" is dropped too. Without any time the "Saved" part is omitted.
  const std::vector<Case> cases = {
      {revision("standard", "2026-03-07T21:05:09Z"), briefing("intro\n##  Not this\n#   \n# Mono Red Burn  \nmore"),
       "Mono Red Burn · Standard · Saved March 7, 2026 at 9:05:09 PM"},
      {revision("standard_brawl", "2026-01-02T03:04:05Z"), briefing("No heading at all\n#NoBlank"),
       "Saved deck · Standard Brawl · Saved January 2, 2026 at 3:04:05 AM"},
      {created, briefing("# Izzet\r\n"), "Izzet · Explorer · Saved March 7, 2026 at 9:05:09 PM"},
      {revision("draft", nullptr), briefing("# Pool deck"), "Pool deck · Draft"},
      {Json(), Json("not a record"), "Saved deck · Unknown Format"},
  };
  for (const Case& c : cases) EXPECT_EQ(saved_revision_choice_label(c.revision, c.briefing, utc()), c.expected);
}

TEST(SavedRevisionLabels, RepeatedLabelsGetTheFirstFreeNumber) {
  // Three equal pairs give three equal base labels, so the numbering alone tells them apart.
  const std::vector<Pair> pairs(3, Pair{revision("historic", "2026-03-07T21:05:09Z"), briefing("# Same")});
  const auto choices = saved_revision_choices(pairs, utc());
  ASSERT_EQ(choices.size(), 3u);
  const std::string base = "Same · Historic · Saved March 7, 2026 at 9:05:09 PM";
  EXPECT_EQ(choices[0].first, base);
  EXPECT_EQ(choices[1].first, base + " (2)");
  EXPECT_EQ(choices[2].first, base + " (3)");
  // The second member of a choice is the position of its pair in the input, counted from 0.
  EXPECT_EQ(choices[2].second, 2u);
  // A label that already reads like a numbered one is skipped over.
  EXPECT_EQ(unique_labels({"A", "A (2)", "A", "A"}), (std::vector<std::string>{"A", "A (2)", "A (3)", "A (4)"}));
}

TEST(DebriefGameLabels, DateGameAndResult) {
  struct Case {
    const char* started_at;
    const char* game_id;
    const char* outcome;
    const char* expected;
  };
  // The clock time is shown as written: 21:05 with offset +05:00 stays 9:05 PM. Hour 0 becomes 12
  // AM, and a date that cannot be read is shown unchanged. The game number comes from the last
  // part of the id, so "g03" gives 3 while "m:g1:gX" gives none, although an earlier part would
  // fit.
  const std::vector<Case> cases = {
      {"3/7/2026 9:05:00 PM", "match-1:g2", "win", "March 7, 2026 at 9:05 PM · Match Game 2 · Win"},
      {" 3/7/2026 9:05 pm ", "match-1:g03", "loss", "March 7, 2026 at 9:05 PM · Match Game 3 · Loss"},
      {"2026-03-07T21:05:00+05:00", "m:g1", "draw", "March 7, 2026 at 9:05 PM · Match Game 1 · Draw"},
      {"2026-03-07T09:05:00", "m:g1:gX", "", "March 7, 2026 at 9:05 AM · Result Unknown"},
      {"2026-03-07T00:30:00Z", "no-game-part", nullptr, "March 7, 2026 at 12:30 AM · Result Unknown"},
      {"yesterday evening", "m:g", "win", "yesterday evening · Win"},
      {"", "plain", nullptr, "Date unknown · Result Unknown"},
      {nullptr, nullptr, nullptr, "Date unknown · Result Unknown"},
  };
  for (const Case& c : cases) {
    Json row = Json::object();
    // A null in the table means the key is absent, which differs from the empty string in the case
    // before it.
    if (c.started_at != nullptr) row["started_at"] = c.started_at;
    if (c.game_id != nullptr) row["game_id"] = c.game_id;
    if (c.outcome != nullptr) row["outcome"] = c.outcome;
    EXPECT_EQ(debrief_game_label(row), c.expected) << row.dump();
  }
  // Values that are not strings are treated as missing instead of raising an error.
  Json odd = Json::object();
  odd["started_at"] = 12;
  odd["outcome"] = Json::array();
  EXPECT_EQ(debrief_game_label(odd), "Date unknown · Result Unknown");
}

TEST(DebriefMatchKeys, MatchIdElseTheGameIdsMatchPart) {
  struct Case {
    Json match_id;
    const char* game_id;
    std::optional<std::string> expected;
  };
  // A match_id with text wins and is trimmed. Otherwise the game id is cut before its last ":g"
  // and number, so "a:g1:g12" gives "a:g1". There is no key when that ending has no number, when
  // nothing stands before it, or when match_id is the number 42 and the game id has no such
  // ending.
  const std::vector<Case> cases = {
      {"  match-7 ", "other:g1", "match-7"}, {Json(), "match-9:g3", "match-9"}, {"   ", "a:g1:g12", "a:g1"},
      {Json(), "match-9:gX", std::nullopt},  {Json(), ":g3", std::nullopt},     {42, "plain", std::nullopt},
  };
  for (const Case& c : cases) {
    Json row = Json::object();
    if (!c.match_id.is_null()) row["match_id"] = c.match_id;
    row["game_id"] = c.game_id;
    EXPECT_EQ(debrief_match_key(row), c.expected) << row.dump();
  }
}

}  // namespace
}  // namespace tovrin
