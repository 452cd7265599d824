// The Player Notes form without widgets: choices, the Session Game field,
// the recent-game check, the note input, the Save Changes merge, the
// selection states and the typing delay.
#include "desktop/notes/notes_model.h"

#include <gtest/gtest.h>

#include "desktop/notes/notes_games.h"
#include "support/error_text.h"

namespace tovrin {
namespace {

using std::chrono::system_clock;

// Gives the message of the NotesFormError that the call throws, or an empty text if it throws
// none. The cases that expect "" below rely on this to say "accepted".
std::string refusal(const std::function<void()>& run) { return testing::error_text<NotesFormError>(run); }

// Makes a database-like game row. A missing session number is stored as null and not left out, and
// ended_at is null too, so the start time is what can put these games in order.
Json game(const std::string& id, const std::string& deck, const std::string& started, int import_id,
          std::optional<int> number = std::nullopt) {
  Json g = Json::object();
  g["game_id"] = id;
  g["started_at"] = started;
  g["ended_at"] = nullptr;
  g["opponent_name"] = "Rival " + id;
  g["outcome"] = "win";
  g["import_id"] = import_id;
  g["session_game_number"] = number ? Json(*number) : Json(nullptr);
  g["deck_identifier"] = deck;
  return g;
}

// Flattens choices to "label=value" so that one comparison covers order, label and value. A dash
// marks a choice without a value, such as "Choose Deck=-".
std::vector<std::string> labels(const std::vector<NoteChoice>& choices) {
  std::vector<std::string> out;
  for (const NoteChoice& choice : choices) out.push_back(choice.label + "=" + choice.value.value_or("-"));
  return out;
}

TEST(NotesModel, RecentGameWindow) {
  // Now: 2026-03-01 18:00:00 local, in a zone six hours west of UTC.
  const long long local_offset = -6 * 3600;
  // The constant is 18:00 on that day counted as if it were UTC. Subtracting the offset of -21600
  // seconds adds six hours and gives the true moment, 1772409600, which is midnight UTC.
  const long long now_utc = 1772388000 - local_offset;
  struct Case {
    Json game;
    bool recent;
  };
  // The window reaches about three hours back and about five minutes ahead, which leaves room for
  // clocks that differ a little. A blank or null end falls back to the start time, but an end that
  // is present and unreadable does not: "soon" is refused even with a recent start.
  const Case cases[] = {
      {{{"ended_at", "3/1/2026 3:01:00 PM"}}, true},   // 2 h 59 min ago
      {{{"ended_at", "3/1/2026 2:59:00 PM"}}, false},  // 3 h 1 min ago
      {{{"ended_at", "2026-03-01T18:04:00"}}, true},   // 4 min ahead
      {{{"ended_at", "2026-03-01T18:06:00"}}, false},  // 6 min ahead
      {{{"ended_at", " "}, {"started_at", "3/1/2026 5:00:00 PM"}}, true},
      {{{"ended_at", "soon"}, {"started_at", "3/1/2026 5:00:00 PM"}}, false},
      {{{"ended_at", nullptr}}, false},
      // A stamp in UTC or with another zone's offset is converted, not read
      // as local wall-clock time: 23:30Z is 17:30 here, 14:30Z is 8:30.
      {{{"ended_at", "2026-03-01T23:30:00Z"}}, true},
      {{{"ended_at", "2026-03-01T14:30:00Z"}}, false},
      {{{"ended_at", "2026-03-01T17:30:00-06:00"}}, true},
      {{{"ended_at", "2026-03-01T17:30:00+02:00"}}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(_recent_game_is_current(&c.game, now_utc, local_offset), c.recent) << c.game.dump();
  // No game at all is simply not recent, so callers may pass the null pointer of a failed lookup.
  EXPECT_FALSE(_recent_game_is_current(nullptr, now_utc, local_offset));
}

TEST(NotesModel, SessionGameField) {
  // Blanks around the number are trimmed, the no-break space included, and leading zeros are
  // accepted. Digits of other scripts are refused, and so is a number too large for 64 bits, which
  // must not wrap round to some other game number.
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {{"0", std::nullopt},
                                                                       {"-3", std::nullopt},
                                                                       {"", std::nullopt},
                                                                       {"4a", std::nullopt},
                                                                       {" 7 ", 7},
                                                                       {"\u00a012\t", 12},
                                                                       {"007", 7},
                                                                       {"\u0663", std::nullopt},
                                                                       {"1.5", std::nullopt},
                                                                       {"99999999999999999999", std::nullopt}};
  for (const auto& [text, number] : cases) EXPECT_EQ(session_game_number(text), number) << text;
  EXPECT_EQ(next_session_game("4"), 5);
  // A field that holds no valid number counts as game 1, so the next game is 2.
  EXPECT_EQ(next_session_game(""), 2);
  EXPECT_EQ(next_session_game("-2"), 2);
  EXPECT_EQ(next_session_game("4a"), 2);
}

TEST(NotesModel, DeckChoicesLatestFirstEachLabelOnce) {
  Json data = Json::object();
  data["decks"] = Json::array({Json{{"identifier", "Old"}, {"display_name", "Old Deck"}},
                               Json{{"identifier", "Idle"}, {"display_name", "Idle"}},
                               Json{{"identifier", "New"}, {"display_name", "New Deck"}},
                               Json{{"identifier", "Twin"}, {"display_name", "Old Deck"}}});
  // The latest game decides a deck's place: New was played on March 2, Old on March 1. Idle has no
  // game and follows the played decks.
  data["games"] = Json::array({game("1", "Old", "2026-03-01T10:00:00", 1), game("2", "New", "2026-03-02T10:00:00", 2),
                               game("3", "Twin", "2026-01-01T10:00:00", 1)});
  // Old and Twin share the label "Old Deck", which appears once and carries Twin, the later of the
  // two in the deck list. The choice is found again by its label, so two equal labels could not be
  // told apart.
  EXPECT_EQ(labels(deck_choices(data)),
            (std::vector<std::string>{"Choose Deck=-", "New Deck=New", "Old Deck=Twin", "Idle=Idle",
                                      "Detect from Game=__unknown_deck__", "Unknown Deck=__unknown_deck__",
                                      "Unassigned Note=__unassigned__"}));
  // Without data there remain the prompt and the three fixed entries.
  EXPECT_EQ(labels(deck_choices(Json::object())).size(), 4u);
}

TEST(NotesModel, AssociationChoicesOfTheNewestImport) {
  Json data = Json::object();
  // Red has games in imports 1 and 2, and import 3 holds a Blue game. The newest import is sought
  // within the chosen deck, so Red's session is import 2, with b and c.
  data["games"] =
      Json::array({game("a", "Red", "2026-03-01T10:00:00", 1), game("b", "Red", "2026-03-02T10:00:00", 2, 1),
                   game("c", "Red", "2026-03-02T10:30:00", 2, 2), game("d", "Blue", "2026-03-03T10:00:00", 3)});
  const Json session = current_session_games(data, std::string("Red"));
  ASSERT_EQ(session.size(), 2u);
  // The session is ordered newest first, and the Most Recent Game choice takes its first row. The
  // single games in the list below run the other way, from Game 1 to Game 2.
  EXPECT_EQ(session[0]["game_id"], "c");
  EXPECT_EQ(labels(association_choices(session)),
            (std::vector<std::string>{"Choose Game=-", "Live Game=-", "Most Recent Game=c", "Selected Game=-",
                                      "3/2/2026 · Game 1 — Win vs Rival b=b", "3/2/2026 · Game 2 — Win vs Rival c=c"}));
  // Without a deck there is no session to take a game from, so Most Recent Game stays in the list
  // but has no value.
  EXPECT_EQ(association_choices(current_session_games(data, std::nullopt))[2].value, std::nullopt);
  // Live Game has no game id yet. The hint is what tells the saved note to look for its game
  // later.
  EXPECT_EQ(association_choices(session)[1].hint, std::optional<std::string>("live_game"));
}

TEST(NotesModel, NoteInputAndItsRefusals) {
  const std::vector<NoteChoice> decks = deck_choices(Json::object());
  // An empty session leaves Most Recent Game without a value, which the refusal cases below depend
  // on.
  const std::vector<NoteChoice> associations = association_choices(Json::array());
  const auto now = system_clock::now();
  NoteFormValues form{DETECT_FROM_GAME, LIVE_GAME, " 3 ", "Possible Mistake", "  Kept a slow hand \n", false};
  PlayerNoteInput detect = note_input(form, decks, associations, true, nullptr, now);
  form.deck_label = UNKNOWN_DECK_CHOICE;
  PlayerNoteInput unknown = note_input(form, decks, associations, true, nullptr, now);
  // Both deck labels must end in the same input: the unknown-deck marker together with the status
  // "unassigned".
  for (const PlayerNoteInput* input : {&detect, &unknown}) {
    EXPECT_EQ(input->deck_identifier, std::optional<std::string>(UNKNOWN_DECK));
    EXPECT_EQ(input->deck_identity_status, std::optional<std::string>("unassigned"));
    EXPECT_EQ(input->text, "Kept a slow hand");
    EXPECT_EQ(input->note_type, "possible_mistake");
    EXPECT_EQ(input->association_hint, std::optional<std::string>("live_game"));
    EXPECT_EQ(input->game_id, std::nullopt);
    EXPECT_EQ(input->session_game_number, 3);
    // No game was chosen, so the context holds nothing but the session number, read from " 3 " as
    // the number 3.
    EXPECT_EQ(*input->game_context, (Json{{"session_game_number", 3}}));
    EXPECT_FALSE(input->include_in_export);
  }
  struct Case {
    NoteFormValues form;
    bool creating;
    std::string message;
  };
  // Apart from the field under test, each refused form is valid, so its message can come from one
  // check. The Most Recent Game form appears twice: a new note is refused because there is no
  // recent game, while an edit of a saved note passes, since its game may be long over.
  const Case cases[] = {
      {{UNASSIGNED_NOTE, CHOOSE_GAME, "0", "Other", "x"}, true, SESSION_GAME_MESSAGE},
      {{CHOOSE_DECK, CHOOSE_GAME, "1", "Other", "x"}, true, CHOOSE_DECK_MESSAGE},
      {{UNASSIGNED_NOTE, MOST_RECENT_GAME, "1", "Other", "x"}, true, GAME_TOO_OLD_MESSAGE},
      {{UNASSIGNED_NOTE, MOST_RECENT_GAME, "1", "Other", "x"}, false, ""},
      // A loaded type the form does not offer must be replaced first.
      {{UNASSIGNED_NOTE, CHOOSE_GAME, "1", "Turning Point", "x"}, true, CHOOSE_NOTE_TYPE_MESSAGE},
      {{UNASSIGNED_NOTE, CHOOSE_GAME, "1", CHOOSE_NOTE_TYPE, "x"}, true, CHOOSE_NOTE_TYPE_MESSAGE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refusal([&] { note_input(c.form, decks, associations, c.creating, nullptr, now); }), c.message)
        << c.form.association_label << " " << c.form.note_type_label;
  }
  EXPECT_EQ(note_type_shown(Json{{"note_type", "mistake"}}), "Possible Mistake");
  // A loaded older type is shown under the newer label, and the label maps back to the newer type,
  // so saving such a note changes mulligan_reasoning to mulligan_decision.
  EXPECT_EQ(note_type_for_label(note_type_shown(Json{{"note_type", "mulligan_reasoning"}})), "mulligan_decision");
  EXPECT_EQ(note_type_shown(Json{{"note_type", "turning_point"}}), "Turning Point");
  // Unlike the notes list, which would print "Sideboard Plan", the form falls back to Other for a
  // type it has no label for. Turning Point does have a label and keeps it, so the player must
  // replace it before saving.
  EXPECT_EQ(note_type_shown(Json{{"note_type", "sideboard_plan"}}), "Other");
}

TEST(NotesModel, SaveChangesKeepsTheStoredGameAndRefusesAnother) {
  PlayerNoteInput input;
  input.text = "Edited";
  input.note_type = "other";
  input.deck_identifier = "Red";
  input.session_game_number = 4;
  input.game_context = Json{{"session_game_number", 4}};
  const Json attached = {{"game_id", "g-1"}, {"game_context", {{"turn", 3}, {"session_game_number", 2}}}};
  // The input names no game, so game_id is left out of the changes and the stored one stays. The
  // contexts are merged: the stored turn 3 survives and the new session number 4 replaces 2.
  Json changes = note_changes(attached, input);
  EXPECT_FALSE(changes.contains("game_id"));
  EXPECT_EQ(changes["game_context"], (Json{{"turn", 3}, {"session_game_number", 4}}));
  input.game_id = "g-1";
  // Naming the game that is already attached is no change and is not an error either.
  EXPECT_FALSE(note_changes(attached, input).contains("game_id"));
  input.game_id = "g-2";
  // A different game is refused here and the player is sent to Fix Association, so a plain save
  // cannot move a note from one game to another.
  EXPECT_EQ(refusal([&] { note_changes(attached, input); }), USE_FIX_ASSOCIATION_MESSAGE);
  // A note without a game may take one through Save Changes, because nothing is replaced.
  EXPECT_EQ(note_changes(Json{{"game_id", nullptr}}, input)["game_id"], "g-2");
  input.text = "";
  EXPECT_EQ(refusal([&] { note_changes(Json::object(), input); }), EMPTY_NOTE_MESSAGE);
}

TEST(NotesModel, SelectionStatesAndTypingDelay) {
  // Zero, one and three selected rows stand for the three modes: creating, editing and bulk
  // deletion.
  const NoteSelectionState none = selection_state(0), one = selection_state(1), three = selection_state(3);
  EXPECT_EQ(none.mode_line, "Creating New Note");
  EXPECT_EQ(none.selection_line, "No saved notes selected");
  // Save New belongs to an empty selection, so an edit cannot be saved as a second note by
  // mistake.
  EXPECT_TRUE(none.save_new && !none.save_changes && !none.fix_association && !none.delete_notes);
  EXPECT_EQ(one.mode_line, "Editing Saved Note");
  EXPECT_EQ(one.selection_line, "1 saved note selected");
  EXPECT_EQ(one.delete_label, "Delete Note");
  EXPECT_TRUE(!one.save_new && one.save_changes && one.fix_association && one.delete_notes);
  EXPECT_EQ(three.mode_line, "3 Saved Notes Selected");
  EXPECT_EQ(three.selection_line, "3 saved notes selected");
  EXPECT_EQ(three.delete_label, "Delete Selected Notes");
  // With several rows selected only deletion makes sense, because the form can show just one note.
  EXPECT_TRUE(!three.save_new && !three.save_changes && !three.fix_association && three.delete_notes);

  EXPECT_EQ(_typing_refresh_delay(0, 5.0), 0);
  EXPECT_EQ(_typing_refresh_delay(10.0, 11.25), 0);
  // The times are in seconds and the delay in milliseconds. A refresh waits until 1.25 seconds
  // after the last key: 10.0 + 1.25 - 10.5 leaves 0.75 seconds, so 750.
  EXPECT_EQ(_typing_refresh_delay(10.0, 10.5), 750);
  // The remaining 0.6 milliseconds become 1 and not 0, so the refresh does not run before the
  // pause is over.
  EXPECT_EQ(_typing_refresh_delay(10.0, 11.2494), 1);
  EXPECT_EQ(_typing_refresh_delay(10.0, 10.0), 1250);
}

TEST(NotesModel, GameDataOfDatabaseRows) {
  Json rows = Json::array();
  // The identifier carries the profile and the base identifier does not, which is why two profiles
  // can hold the same base deck.
  auto row = [](const char* deck, const char* base, Json profile, Json label) {
    return Json{{"game_id", deck},
                {"deck_identifier", deck},
                {"base_deck_identifier", base},
                {"arena_profile_id", profile},
                {"arena_profile_label", label}};
  };
  rows.push_back(row("Profile_1__Mono_Red", "Mono_Red", 1, "Main"));
  rows.push_back(row("Profile_2__Mono_Red", "Mono_Red", 2, nullptr));
  // A second game of a deck already seen adds a game but no second deck.
  rows.push_back(row("Profile_1__Mono_Red", "Mono_Red", 1, "Main"));
  rows.push_back(row("Profile_1__Azorius_Fliers", "Azorius_Fliers", 1, "Main"));
  // The custom name is keyed by the base identifier, yet it reaches the profile's deck, which
  // still gets the profile label after it. A null profile label becomes "Arena Profile".
  const Json data = note_game_data(rows, Json{{"Azorius_Fliers", "My Fliers"}});
  EXPECT_EQ(data["decks"],
            (Json::array({Json{{"identifier", "Profile_1__Mono_Red"}, {"display_name", "Mono Red — Main"}},
                          Json{{"identifier", "Profile_2__Mono_Red"}, {"display_name", "Mono Red — Arena Profile"}},
                          Json{{"identifier", "Profile_1__Azorius_Fliers"}, {"display_name", "My Fliers — Main"}}})));
  EXPECT_EQ(data["games"], rows);
  // Comparing addresses proves that the games are returned by reference and not copied, so the
  // data must outlive the result.
  EXPECT_EQ(&coaching_games_of(data), &data["games"]);
}

}  // namespace
}  // namespace tovrin
