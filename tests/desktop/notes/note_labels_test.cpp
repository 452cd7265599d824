// The labels every notes and builder list shows: games, notes, note types
// and the date check.
#include "desktop/notes/note_labels.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>

namespace tovrin {
namespace {

TEST(NoteLabels, GameLabels) {
  struct Case {
    Json game;
    // The caller's position for the game, if it has one. A positive index wins over the game's own
    // number, as 3 over 2 gives "Game 3". An index of 0 counts as none, so game_number 2 is used,
    // and with neither the label says "Game ?".
    std::optional<std::int64_t> index;
    std::string label;
  };
  // An unreadable date is left out with its separator, whether it is a word, a number or February
  // 30. The stamp 2026-03-01T23:30:00-06:00 keeps its own day, 3/1, although it is already 3/2 in
  // UTC. A commander equal to the opponent's name is not repeated.
  const Case cases[] = {
      {Json::object(), std::nullopt, "Game ? — Unknown vs Unknown Opponent"},
      {{{"opponent_name", ""}, {"outcome", ""}, {"started_at", "yesterday"}},
       std::nullopt,
       "Game ? — Unknown vs Unknown Opponent"},
      {{{"started_at", "01/05/2026 09:03:07 PM"}, {"outcome", "win"}, {"opponent_name", "Rival"}},
       std::nullopt,
       "1/5/2026 · Game ? — Win vs Rival"},
      {{{"opponent_name", "Krenko"}, {"opponent_commander", "Krenko"}, {"game_number", 2}},
       3,
       "Game 3 — Unknown vs Krenko"},
      {{{"opponent_name", "Rival"}, {"opponent_commander", "Krenko, Mob Boss"}, {"game_number", 2}},
       0,
       "Game 2 — Unknown vs Rival - Krenko, Mob Boss"},
      {{{"started_at", " 2026-03-01T23:30:00-06:00 "}, {"outcome", "élan_win"}},
       std::nullopt,
       "3/1/2026 · Game ? — Élan_Win vs Unknown Opponent"},
      {{{"started_at", "2026-12-31"}, {"outcome", "player_conceded"}},
       1,
       "12/31/2026 · Game 1 — Player_Conceded vs Unknown Opponent"},
      {{{"started_at", "3/22/2026 14:05:00"}, {"started_at_absurd", 1}},
       4,
       "3/22/2026 · Game 4 — Unknown vs Unknown Opponent"},
      {{{"started_at", "2026-02-30T10:00:00"}}, 4, "Game 4 — Unknown vs Unknown Opponent"},
      {{{"started_at", 12345}, {"opponent_name", 7}}, 4, "Game 4 — Unknown vs Unknown Opponent"},
  };
  // The dumped game names the failing row, since the cases share one loop.
  for (const Case& c : cases) EXPECT_EQ(game_label(c.game, c.index), c.label) << c.game.dump();
}

TEST(NoteLabels, NoteLabels) {
  const std::string hundred(100, 'x');
  // Labels of known games by game id. The stored label says "Game 2", but the note below has
  // Session Game 4, and that number replaces the 2 in the note's label.
  const std::unordered_map<std::string, std::string> games = {{"g-1", "3/1/2026 · Game 2 — Win vs Rival"}};
  struct Case {
    Json note;
    std::string label;
  };
  // Without a stored confidence, a note with a game id reads "High" and one without reads
  // "Unattached". A game id missing from the map gives "Saved Game". A missing include_in_export
  // counts as included, and Session Game 0 is left out like a missing number.
  const Case cases[] = {
      {{{"note_type", "turning_point"}, {"text", hundred}, {"created_at", "2026-03-01T18:30:00-06:00"}},
       "[AI Included] | [Unattached association] | Note 3/1/2026 | Unattached Note | Turning Point | " +
           std::string(90, 'x') + " ... [preview]"},
      {{{"note_type", "mistake"},
        {"text", "Attacked\n\n  into   two blockers"},
        {"game_id", "g-1"},
        {"session_game_number", 4},
        {"turn_number", 7},
        {"timestamp", "2026-03-01"},
        {"include_in_export", false}},
       "[Local Only] | [High association] | Note 3/1/2026 | 3/1/2026 · Game 4 — Win vs Rival · Session Game 4 · "
       "Turn 7 | Possible Mistake | Attacked into two blockers"},
      {{{"note_type", "sideboard_plan"},
        {"text", "x"},
        {"game_id", "gone"},
        {"association_confidence", "player_confirmed"},
        {"created_at", "3/1/2026 6:30:00 PM"}},
       // Arena's stamp is no ISO date: its first ten characters stand.
       "[AI Included] | [Player_Confirmed association] | Note 3/1/2026 6 | Saved Game | Sideboard Plan | x"},
      {{{"text", "élan"}, {"session_game_number", 0}},
       "[AI Included] | [Unattached association] | Note Date unknown | Unattached Note | Other | élan"},
  };
  for (const Case& c : cases) EXPECT_EQ(note_label(c.note, &games), c.label) << c.note.dump();
  // A 100,000-character note is cut to 90 code points, not bytes.
  std::string long_text;
  // Each round adds two code points in three bytes, so a cut at 90 bytes would end after 60 code
  // points and fail the comparison.
  for (int i = 0; i < 50000; ++i) long_text += "é ";
  const std::string label = note_label(Json{{"text", long_text}});
  std::string expected;
  // The 90 code points kept are 45 letters and 45 spaces. This loop writes 89 of them; the last
  // space is the first of the two before the dots in the comparison below.
  for (int i = 0; i < 45; ++i) expected += i ? " é" : "é";
  // The note text is the label's last part, so the last separator, three characters long, marks
  // where it starts.
  EXPECT_EQ(label.substr(label.rfind(" | ") + 3), expected + "  ... [preview]");
}

TEST(NoteLabels, NoteTypesAndDates) {
  EXPECT_EQ(note_type_text("turning_point"), "Turning Point");
  // An older type name shares the label of its newer one. A type without a fixed label is built
  // from its words, accented first letter included, while note_type_label gives nothing for it.
  EXPECT_EQ(note_type_text("mulligan_reasoning"), "Mulligan Decision");
  EXPECT_EQ(note_type_text("élan_win"), "Élan Win");
  EXPECT_EQ(note_type_text(""), "Other");
  EXPECT_FALSE(note_type_label("élan_win"));
  // Month and day may lack their leading zero, but the year needs four digits, blanks are not
  // trimmed and the day must exist: 2028-02-29 passes as a leap day, 2026-02-30 does not.
  const std::pair<const char*, bool> dates[] = {{"", false},         {"2026-02-30", false}, {"3/1/2026", false},
                                                {"2026-3-1", true},  {"2028-02-29", true},  {"2026-03-01 ", false},
                                                {"26-03-01", false}, {"2026-13-01", false}};
  for (const auto& [text, valid] : dates) EXPECT_EQ(valid_iso_date(text), valid) << text;
}

}  // namespace
}  // namespace tovrin
