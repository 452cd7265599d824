/*
 * Tests the store that keeps player notes in one JSON file: adding, editing, attaching to games,
 * filtering, and reconciling with parsed games. A change goes through the store and is then
 * checked in the returned note, in the parsed file or in its exact bytes. The common thread is
 * that no data gets lost: unknown keys, foreign entries and damaged files must survive, and two
 * processes may write at once. Association changes leave a row with the earlier values in the
 * history of the note, while other edits do not.
 */
#include "state/note_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "common/json.h"
#include "notes_file_fixture.h"
#include "support/json_keys.h"

namespace tovrin {
namespace {

using tovrin::testing::keys_of;

namespace fs = std::filesystem;
using testing::NOTES_CLOCK_TEXT;
using testing::read_text_file;

// Listed in the order they are written, since keys_of is compared as a sequence. A key added to
// new notes has to be placed here at its position in the file.
const std::vector<std::string> ADDED_KEYS = {"note_id",
                                             "source",
                                             "note_type",
                                             "text",
                                             "deck_identifier",
                                             "deck_identity_status",
                                             "game_id",
                                             "turn_number",
                                             "session_game_number",
                                             "created_at",
                                             "timestamp",
                                             "include_in_export",
                                             "evidence_status",
                                             "association_hint",
                                             "association_method",
                                             "association_confidence",
                                             "game_context"};

class NoteStoreTest : public testing::NotesFileTest {
 protected:
  // The callback runs after the text is set, so it can adjust any field, the text included. Input
  // errors from the store pass through to the caller.
  PlayerNote add_text(const std::string& text, const std::function<void(PlayerNoteInput&)>& more = {}) {
    PlayerNoteInput input;
    input.text = text;
    if (more) more(input);
    return store.add(input);
  }
};

// Pins the file format byte for byte: two spaces of indent, non-ASCII letters unescaped and no
// newline at the end.
TEST_F(NoteStoreTest, AddWritesTheNoteInItsStoredFormAndOrder) {
  const PlayerNote note = add_text("Zoë pressured me", [](PlayerNoteInput& in) { in.deck_identifier = UNKNOWN_DECK; });
  // The id is generated on adding, so it is read back and spliced into the expected text. The
  // times are fixed by the clock of the fixture.
  const std::string id = note["note_id"].get<std::string>();
  EXPECT_EQ(read_text_file(path),
            "[\n  {\n"
            "    \"note_id\": \"" +
                id +
                "\",\n"
                "    \"source\": \"player_authored\",\n"
                "    \"note_type\": \"observation\",\n"
                "    \"text\": \"Zoë pressured me\",\n"
                "    \"deck_identifier\": \"__unknown_deck__\",\n"
                "    \"deck_identity_status\": \"unassigned\",\n"
                "    \"game_id\": null,\n"
                "    \"turn_number\": null,\n"
                "    \"session_game_number\": null,\n"
                "    \"created_at\": \"2026-03-01T12:30:00-06:00\",\n"
                "    \"timestamp\": \"2026-03-01T12:30:00-06:00\",\n"
                "    \"include_in_export\": true,\n"
                "    \"evidence_status\": \"player_reasoning_or_recollection\",\n"
                "    \"association_hint\": null,\n"
                "    \"association_method\": \"pending_context\",\n"
                "    \"association_confidence\": \"unattached\",\n"
                "    \"game_context\": {}\n"
                "  }\n]");
  EXPECT_EQ(keys_of(note), ADDED_KEYS);
  // What add returns must equal what a fresh read gives, so callers can use it without reading the
  // file again.
  EXPECT_EQ(store.list(), std::vector<PlayerNote>{note});
}

// Checks how missing input is filled in. An empty deck or game id counts as not given, a real deck
// makes the identity "known" unless the caller sets a status, and a game id switches the method to
// an explicit selection with high confidence.
TEST_F(NoteStoreTest, AddFillsDefaultsFromWhatIsGiven) {
  struct Case {
    std::function<void(PlayerNoteInput&)> given;
    const char* deck;
    const char* status;
    const char* method;
    const char* confidence;
  };
  const Case cases[] = {
      {[](PlayerNoteInput&) {}, "__unassigned__", "unassigned", "pending_context", "unattached"},
      {[](PlayerNoteInput& in) { in.deck_identifier = ""; }, "__unassigned__", "unassigned", "pending_context",
       "unattached"},
      {[](PlayerNoteInput& in) { in.deck_identifier = "Mono_Red"; }, "Mono_Red", "known", "pending_context",
       "unattached"},
      {[](PlayerNoteInput& in) {
         in.deck_identifier = "Mono_Red";
         in.deck_identity_status = "inferred";
         in.game_id = "m1:g1";
       },
       "Mono_Red", "inferred", "explicit_game_selection", "high"},
      {[](PlayerNoteInput& in) { in.game_id = ""; }, "__unassigned__", "unassigned", "pending_context", "unattached"},
  };
  for (const Case& c : cases) {
    const PlayerNote note = add_text("text", c.given);
    EXPECT_EQ(note["deck_identifier"], c.deck);
    EXPECT_EQ(note["deck_identity_status"], c.status);
    EXPECT_EQ(note["association_method"], c.method);
    EXPECT_EQ(note["association_confidence"], c.confidence);
  }
  // Given values are stored as they are. The blanks around the text stay, though blanks alone
  // would be refused, and the one given time fills both created_at and timestamp.
  const PlayerNote given = add_text("  keeps its blanks ", [](PlayerNoteInput& in) {
    in.timestamp = "2026-02-01T10:00:00+01:00";
    in.note_type = "possible_mistake";
    in.turn_number = 4;
    in.session_game_number = 2;
    in.include_in_export = false;
    in.association_hint = "live_game";
    in.game_context = Json::parse(R"({"opponent_name": "Bob", "extra": [1]})");
  });
  EXPECT_EQ(given["text"], "  keeps its blanks ");
  EXPECT_EQ(given["created_at"], "2026-02-01T10:00:00+01:00");
  EXPECT_EQ(given["timestamp"], "2026-02-01T10:00:00+01:00");
  EXPECT_EQ(given["note_type"], "possible_mistake");
  EXPECT_EQ(given["turn_number"], 4);
  EXPECT_EQ(given["session_game_number"], 2);
  EXPECT_EQ(given["include_in_export"], false);
  EXPECT_EQ(given["association_hint"], "live_game");
  EXPECT_EQ(given["game_context"], Json::parse(R"({"opponent_name": "Bob", "extra": [1]})"));
  // Five rows of the table and this last note, all in the same file.
  EXPECT_EQ(stored().size(), 6u);
}

// Blank text includes Unicode spaces such as U+00A0 and U+3000, and note types are matched with
// their exact case.
TEST_F(NoteStoreTest, AddRefusesWhatCannotBeANote) {
  struct Case {
    std::function<void(PlayerNoteInput&)> given;
    const char* message;
  };
  const Case cases[] = {
      {[](PlayerNoteInput& in) { in.text = ""; }, "Enter your note before saving."},
      {[](PlayerNoteInput& in) { in.text = " \t\n\u00a0\u3000"; }, "Enter your note before saving."},
      {[](PlayerNoteInput& in) { in.note_type = "rant"; }, "Unknown note type: rant"},
      {[](PlayerNoteInput& in) { in.note_type = "Observation"; }, "Unknown note type: Observation"},
      {[](PlayerNoteInput& in) { in.game_context = Json::array(); }, "The game context of a note must be an object."},
  };
  for (const Case& c : cases) {
    PlayerNoteInput input;
    // Starts from valid input, so the single field the row changes must be what causes the
    // refusal.
    input.text = "text";
    c.given(input);
    try {
      store.add(input);
      // Reached when add accepts the input. Without it, a missing refusal would pass unnoticed.
      ADD_FAILURE() << c.message;
    } catch (const NoteInputError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
  // Refused input must not even create the file.
  EXPECT_FALSE(fs::exists(path));
}

// The writers of the store, each run on a file that holds one note "n1".
const std::vector<std::pair<const char*, std::function<void(const NoteStore&)>>> WRITERS = {
    {"add",
     [](const NoteStore& s) {
       PlayerNoteInput input;
       input.text = "new";
       s.add(input);
     }},
    {"update", [](const NoteStore& s) { s.update("n1", Json::parse(R"({"text": "changed"})")); }},
    {"associate_with_game",
     [](const NoteStore& s) {
       // The smallest game this call needs here: an id and a deck.
       s.associate_with_game("n1", Json::parse(R"({"game_id": "g1", "deck_identifier": "D"})"));
     }},
    {"convert_to_unassigned", [](const NoteStore& s) { s.convert_to_unassigned("n1"); }},
    {"keep_unresolved", [](const NoteStore& s) { s.keep_unresolved("n1"); }},
    {"exclude_from_ai_packages", [](const NoteStore& s) { s.exclude_from_ai_packages("n1"); }},
    {"delete", [](const NoteStore& s) { s.remove("n1"); }},
    {"reconcile_arena_profile_scopes",
     [](const NoteStore& s) {
       // The deck differs from the "D" of the note, so there is a real change to make.
       s.reconcile_arena_profile_scopes(Json::parse(R"([{"game_id": "g1", "deck_identifier": "D:p2"}])"));
     }},
    {"associate_pending",
     [](const NoteStore& s) { s.associate_pending(Json::parse(R"([{"game_id": "g1", "deck_identifier": "D"}])")); }},
    {"reconcile_associated_session_numbers",
     [](const NoteStore& s) {
       // The note has number 1 for g1, so 3 calls for a correction.
       s.reconcile_associated_session_numbers(Json::parse(R"([{"game_id": "g1", "session_game_number": 3}])"));
     }},
    {"reconcile_session_numbers",
     [](const NoteStore& s) {
       // g2 is the first game of its import and shares deck and date with the note, whose number
       // is 1. The note would therefore move from g1 to g2.
       s.reconcile_session_numbers(Json::parse(R"([{"game_id": "g2", "deck_identifier": "D", "import_id": 2,
                                                    "started_at": "2026-03-01T10:00:00"}])"));
     }},
};

// Readers and writers treat damage differently. Reading gives no notes and reports the reason in
// the status, while a write has to throw, because writing a new list over the file would destroy
// what could still be recovered by hand.
TEST_F(NoteStoreTest, AnUnusableFileIsUnavailableAndEveryWriterLeavesItAsItIs) {
  // 200 levels are well formed JSON but exceed the limit of 128.
  const std::string deep_context = std::string(200, '[') + std::string(200, ']');
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  };
  // Carries a game, a deck, a number, a hint and a time, so that the writers which select notes by
  // these fields have something to look at.
  const std::string note = R"({"note_id": "n1", "game_id": "g1", "deck_identifier": "D", "session_game_number": 1,
                               "association_hint": "live_game", "created_at": "2026-03-01T10:00:00"})";
  // The UTF-8 row cuts the closing brace off the note and appends a text ending in the byte E9.
  // That byte announces a longer sequence, but a quote follows. The reasons differ so that a
  // player can tell what is wrong with the file.
  const Case cases[] = {
      {"truncated", R"([{"note_id": )", "it is not valid JSON."},
      {"empty", "", "it is not valid JSON."},
      {"object", R"({"notes": [)" + note + "]}", "it does not hold a list of notes."},
      {"text", R"("notes")", "it does not hold a list of notes."},
      {"invalid UTF-8", "[" + note.substr(0, note.size() - 1) + R"(, "text": "caf)" + "\xe9\"}]",
       "it is not valid UTF-8 text."},
      {"too deep", R"([{"note_id": "n1", "game_context": )" + deep_context + "}]",
       "it is not valid JSON. The JSON text is nested more than 128 levels deep."},
  };
  for (const Case& c : cases) {
    write_notes(c.bytes);
    const NoteFileStatus status = store.file_status();
    EXPECT_EQ(status.state, NoteFileState::unavailable) << c.name;
    // The path belongs in the message, as the player has to find the file to mend it.
    EXPECT_NE(status.problem.find(path.string()), std::string::npos) << status.problem;
    EXPECT_NE(status.problem.find(c.reason), std::string::npos) << c.name << ": " << status.problem;
    // An empty list looks the same as a file without notes. Callers who need to tell them apart
    // use the status, or listing, which returns it along with the notes.
    EXPECT_TRUE(store.list().empty()) << c.name;
    EXPECT_EQ(store.listing().status.state, NoteFileState::unavailable) << c.name;
    for (const auto& [writer, run] : WRITERS) {
      try {
        run(store);
        // Even a writer that would find nothing to change has to refuse, so returning normally is
        // a failure.
        ADD_FAILURE() << writer << " did not refuse " << c.name;
      } catch (const NoteStoreError& error) {
        EXPECT_NE(std::string(error.what()).find("Nothing was changed"), std::string::npos) << error.what();
      }
      // Compared after each writer, so a damaged byte is blamed on the right one.
      EXPECT_EQ(read_text_file(path), c.bytes) << writer << " on " << c.name;
    }
  }
  // The same writers do their work once the file is usable again.
  write_notes("[" + note + "]");
  EXPECT_EQ(store.file_status().state, NoteFileState::available);
  for (const auto& [writer, run] : WRITERS) {
    // Written anew for each writer, because "delete" takes away n1 and others change its game or
    // hint.
    write_notes("[" + note + "]");
    EXPECT_NO_THROW(run(store)) << writer;
  }
}

// A missing file is a normal state, unlike a damaged one. Removing or reconciling finds nothing
// and returns quietly, but an update names a note that must exist and therefore throws.
TEST_F(NoteStoreTest, AMissingFileHoldsNoNotesAndIsCreatedByTheFirstNote) {
  EXPECT_EQ(store.file_status().state, NoteFileState::missing);
  EXPECT_EQ(store.listing().status.state, NoteFileState::missing);
  EXPECT_TRUE(store.list().empty());
  EXPECT_FALSE(store.remove("n1"));
  EXPECT_EQ(store.reconcile_arena_profile_scopes(Json::array()), 0);
  EXPECT_THROW(store.update("n1", Json::object()), NoteNotFoundError);
  // None of the calls so far may leave a trace on disk, not even the directory. The first add
  // creates it.
  EXPECT_FALSE(fs::exists(path.parent_path()));
  add_text("first");
  EXPECT_EQ(store.file_status().state, NoteFileState::available);
  EXPECT_EQ(stored().size(), 1u);
  // Only the notes file and the lock of its changes are left: no temporary.
  std::vector<std::string> names;
  // The directory is listed because a leftover temporary would show up in no other check. Its
  // order is unspecified, hence the sort.
  for (const auto& entry : fs::directory_iterator(path.parent_path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"player_notes.json", "player_notes.json.lock"}));
}

// An add reads the list, appends and writes it back. If two processes overlapped there, the later
// write would drop the note of the other, so the whole step has to be exclusive between processes.
TEST_F(NoteStoreTest, NotesAddedByTwoProcessesAtOnceAreAllKept) {
  constexpr int NOTES_EACH = 60;
  // The file exists before the fork, so the children compete over changing it and not over
  // creating it.
  add_text("before");
  std::vector<pid_t> children;
  for (int child = 0; child < 2; ++child) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int code = 0;
      // No exception may leave the child, as it would unwind into a second copy of the test
      // runner. Failure is passed on as the exit code, and _exit skips the exit handlers and the
      // fixture teardown that belong to the parent.
      try {
        for (int i = 0; i < NOTES_EACH; ++i) {
          add_text("process " + std::to_string(child) + " note " + std::to_string(i));
        }
      } catch (...) {
        code = 1;
      }
      ::_exit(code);
    }
    children.push_back(pid);
  }
  // Both children must be finished before the file is read, or notes could still be missing.
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::vector<PlayerNote> notes = store.list();
  std::set<std::string> texts;
  for (const auto& note : notes) texts.insert(note["text"].get<std::string>());
  // The note from before plus 60 from each child make 121.
  EXPECT_EQ(notes.size(), 1u + 2 * NOTES_EACH);
  // Every text is unique, so the same count in the set rules out that one note was stored twice
  // while another was lost.
  EXPECT_EQ(texts.size(), 1u + 2 * NOTES_EACH);
  EXPECT_TRUE(texts.contains("process 0 note 59") && texts.contains("process 1 note 59"));
}

// Older notes may have just one of the two times. The missing or empty one is filled from the
// other on reading, and a note with neither stays without.
TEST_F(NoteStoreTest, ReadingFillsTimesInMemoryAndTheNextChangeStoresThem) {
  const std::string bytes = R"([{"note_id": "a", "timestamp": "2026-03-01T10:00:00"},
                                {"note_id": "b", "created_at": "2026-03-01T09:00:00", "timestamp": ""},
                                {"note_id": "c"}])";
  write_notes(bytes);
  const std::vector<PlayerNote> notes = store.list();
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[0]["note_id"], "c");  // no time sorts first
  EXPECT_EQ(notes[1]["note_id"], "b");
  EXPECT_EQ(notes[1]["timestamp"], "2026-03-01T09:00:00");
  EXPECT_EQ(notes[2]["created_at"], "2026-03-01T10:00:00");
  // Reading must not write, even though the notes in memory now differ from the file.
  EXPECT_EQ(read_text_file(path), bytes);

  // Changes "c", yet the filled times of "a" and "b" reach the file with it, because the whole
  // list is written.
  store.update("c", Json::parse(R"({"text": "now"})"));
  const Json after = stored();
  // The filled key is added at the end and the existing ones keep their places.
  EXPECT_EQ(keys_of(after[0]), (std::vector<std::string>{"note_id", "timestamp", "created_at"}));
  EXPECT_EQ(after[1]["timestamp"], "2026-03-01T09:00:00");
}

// Entries that are not objects keep their value and position, and keys the store does not know
// stay where they were, so data from another program or a hand edit is not lost.
TEST_F(NoteStoreTest, UnknownKeysAndEntriesThatAreNotNotesSurviveEveryRewrite) {
  write_notes(R"([5, {"x_first": {"deep": [1, {"k": "v"}]}, "note_id": "n1", "text": "t", "game_id": null,
                  "x_last": "ü"}, null, "text", {"note_id": "n2", "text": "other", "x": 1.5}])");
  // note_id and source cannot be changed by an update. They are ignored without an error, while
  // text and game_id in the same call take effect.
  store.update("n1", Json::parse(R"({"text": "changed", "game_id": "g1", "note_id": "stolen", "source": "x"})"));
  EXPECT_TRUE(store.remove("n2"));
  const Json after = stored();
  // Five entries less the removed n2.
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[0], 5);
  EXPECT_TRUE(after[2].is_null());
  EXPECT_EQ(after[3], "text");
  EXPECT_EQ(keys_of(after[1]), (std::vector<std::string>{"x_first", "note_id", "text", "game_id", "x_last",
                                                         "association_history", "updated_at"}));
  EXPECT_EQ(after[1]["x_first"], Json::parse(R"({"deep": [1, {"k": "v"}]})"));
  EXPECT_EQ(after[1]["note_id"], "n1");
  EXPECT_EQ(after[1]["text"], "changed");
  EXPECT_EQ(after[1]["x_last"], "ü");
  EXPECT_FALSE(after[1].contains("source"));
  // Formatting the parsed content again must give the same bytes, so the rewrite keeps to one
  // format.
  EXPECT_EQ(read_text_file(path), report_json(after, false));
}

TEST_F(NoteStoreTest, UpdateAuditsOnlyAssociationChanges) {
  const PlayerNote note = add_text("text", [](PlayerNoteInput& in) {
    in.session_game_number = 2;
    in.game_context = Json::parse(R"({"opponent_name": "Bob", "nested": {"a": [1]}})");
  });
  const std::string id = note["note_id"].get<std::string>();

  // The number is the one already stored, and a null instruction on a note without one changes
  // nothing. Naming an association field is not enough for a history row, its value has to differ.
  PlayerNote changed = store.update(id, Json::parse(R"({"text": "new text", "session_game_number": 2,
                                                        "ai_attribution_instruction": null})"));
  EXPECT_FALSE(changed.contains("association_history"));
  EXPECT_EQ(changed["updated_at"], NOTES_CLOCK_TEXT);
  EXPECT_EQ(changed["text"], "new text");

  changed = store.update(id, Json::parse(R"({"session_game_number": 3, "game_context": {"opponent_name": "Ann"}})"),
                         "player_selected_reassociation");
  ASSERT_EQ(changed["association_history"].size(), 1u);
  // A reference into changed, valid only until the next update assigns to it.
  const Json& row = changed["association_history"][0];
  EXPECT_EQ(keys_of(row), (std::vector<std::string>{"changed_at", "reason", "game_id", "deck_identifier",
                                                    "deck_identity_status", "session_game_number", "association_method",
                                                    "association_confidence", "association_status", "game_context"}));
  EXPECT_EQ(row["changed_at"], NOTES_CLOCK_TEXT);
  EXPECT_EQ(row["reason"], "player_selected_reassociation");
  // History rows hold the values before the change, so this is the old 2 and not the new 3.
  EXPECT_EQ(row["session_game_number"], 2);
  // The note had no association_status yet. The row records that as null, so rows have the same
  // keys whatever the note contained.
  EXPECT_TRUE(row["association_status"].is_null());
  EXPECT_EQ(row["game_context"], Json::parse(R"({"opponent_name": "Bob", "nested": {"a": [1]}})"));
  EXPECT_EQ(changed["session_game_number"], 3);

  changed = store.update(id, Json::parse(R"({"deck_identifier": "Mono_Red"})"));
  ASSERT_EQ(changed["association_history"].size(), 2u);
  // This reason is used when the caller gives none.
  EXPECT_EQ(changed["association_history"][1]["reason"], "player_note_association_update");
  // Adding a row must leave the earlier ones as they were.
  EXPECT_EQ(changed["association_history"][0]["game_context"]["opponent_name"], "Bob");
  EXPECT_EQ(stored()[0], changed);
}

// A history of the wrong type cannot take a new row, so its value is moved to
// association_history_recovery and a new list begins. In the last row something was kept there
// before, and the older value stays while the 7 is not kept.
TEST_F(NoteStoreTest, AHistoryThatIsNotAListIsKeptAsideOnce) {
  struct Case {
    const char* history;
    const char* recovery_before;
    const char* recovery_after;
  };
  const Case cases[] = {
      {R"("moved by hand")", nullptr, R"("moved by hand")"},
      {R"({"changed_at": "x"})", nullptr, R"({"changed_at": "x"})"},
      {R"(7)", R"("older")", R"("older")"},
  };
  for (const Case& c : cases) {
    std::string note = R"({"note_id": "n1", "game_id": "g0", "association_history": )" + std::string(c.history);
    // A null pointer stands for a note without the recovery key, which is not the same as a key
    // holding null.
    if (c.recovery_before) note += R"(, "association_history_recovery": )" + std::string(c.recovery_before);
    write_notes("[" + note + "}]");
    const PlayerNote changed = store.convert_to_unassigned("n1");
    EXPECT_EQ(changed["association_history_recovery"], Json::parse(c.recovery_after)) << c.history;
    ASSERT_TRUE(changed["association_history"].is_array());
    // The new list starts with the change just made, so g0, the game the note was taken from, is
    // still on record.
    ASSERT_EQ(changed["association_history"].size(), 1u);
    EXPECT_EQ(changed["association_history"][0]["game_id"], "g0");
  }
}

// Checks the fields set by each decision the player can take: attach to a game, declare
// unassigned, leave unresolved, or exclude from packages.
TEST_F(NoteStoreTest, ThePlayersDecisionsSetTheirFields) {
  write_notes(R"([{"note_id": "n1", "deck_identifier": "Old", "session_game_number": 4, "game_id": "g0",
                   "association_hint": "live_game", "game_context": {"opponent_name": "Bob"}}])");
  // The outcome is included to show that it is not copied: the context takes a fixed selection of
  // fields and not the whole game.
  const Json game = Json::parse(R"({"game_id": "g1", "deck_identifier": "Deck:p2", "arena_profile_id": 2,
      "arena_profile_label": "Main", "opponent_name": "Ann", "opponent_commander": "Krenko, Mob Boss",
      "session_game_number": null, "started_at": "2026-03-01T10:00:00", "outcome": "win"})");
  PlayerNote note = store.associate_with_game("n1", game);
  EXPECT_EQ(note["game_id"], "g1");
  EXPECT_EQ(note["deck_identifier"], "Deck:p2");
  EXPECT_EQ(note["arena_profile_id"], 2);
  EXPECT_EQ(note["deck_identity_status"], "known");
  EXPECT_EQ(note["association_status"], "assigned");
  EXPECT_TRUE(note["association_hint"].is_null());
  EXPECT_EQ(note["association_method"], "player_corrected_before_package");
  EXPECT_EQ(note["association_confidence"], "player_confirmed");
  EXPECT_TRUE(note["ai_attribution_instruction"].is_null());
  EXPECT_EQ(note["session_game_number"], 4);  // the game has none of its own
  // The context is replaced as a whole and describes the game as it was given. That is why its
  // number is null here while the note itself keeps 4.
  EXPECT_EQ(note["game_context"], Json::parse(R"({"opponent_name": "Ann", "opponent_commander": "Krenko, Mob Boss",
      "session_game_number": null, "started_at": "2026-03-01T10:00:00", "arena_profile_id": 2,
      "arena_profile_label": "Main"})"));
  EXPECT_EQ(note["association_history"][0]["reason"], "player_selected_reassociation");
  EXPECT_EQ(note["association_history"][0]["game_id"], "g0");

  Json numbered = game;
  numbered["session_game_number"] = 5;
  // A number from the game takes precedence over the one in the note.
  EXPECT_EQ(store.associate_with_game("n1", numbered)["session_game_number"], 5);

  struct Decision {
    std::function<PlayerNote()> run;
    const char* reason;
    const char* status;
    const char* method;
    const char* confidence;
    const char* instruction;
  };
  const Decision decisions[] = {
      {[&] { return store.convert_to_unassigned("n1"); }, "player_converted_to_unassigned", "unassigned",
       "player_confirmed_unassigned_before_package", "unassigned",
       "Do not attribute this Player Note to any specific game. Treat it only as general player-authored reasoning "
       "or recollection."},
      {[&] { return store.keep_unresolved("n1"); }, "player_kept_unresolved", "unresolved", "player_kept_unresolved",
       "uncertain", "Do not attribute this unresolved Player Note to a specific game."},
  };
  for (const Decision& d : decisions) {
    // Each decision has to start from a note attached to g1, since the one before has cleared the
    // game.
    store.associate_with_game("n1", numbered);
    note = d.run();
    EXPECT_TRUE(note["game_id"].is_null());
    EXPECT_EQ(note["association_status"], d.status);
    EXPECT_EQ(note["association_method"], d.method);
    EXPECT_EQ(note["association_confidence"], d.confidence);
    EXPECT_EQ(note["ai_attribution_instruction"], d.instruction);
    // The history grows across the loop, so the row of this decision is the last one.
    EXPECT_EQ(note["association_history"].back()["reason"], d.reason);
    EXPECT_EQ(note["association_history"].back()["game_id"], "g1");
    // Deck, number and context stay for the player to read.
    EXPECT_EQ(note["deck_identifier"], "Deck:p2");
    EXPECT_EQ(note["session_game_number"], 5);
    EXPECT_EQ(note["game_context"]["opponent_name"], "Ann");
  }

  // Exclusion concerns the export and not the association, so the number of rows must stay the
  // same.
  const std::size_t rows = note["association_history"].size();
  note = store.exclude_from_ai_packages("n1");
  EXPECT_EQ(note["include_in_export"], false);
  EXPECT_EQ(note["association_history"].size(), rows);
}

// The file is broken on purpose. Reading it first would lead to the message about the file, so
// getting the message about the id proves the order of the checks.
TEST_F(NoteStoreTest, AGameWithoutAnIdIsRefusedBeforeTheFileIsRead) {
  write_notes("not json");
  // Covers a null, a blank and a missing id, and a game that is not an object at all.
  for (const char* game : {R"({"game_id": null})", R"({"game_id": "  "})", R"({})", R"("g1")"}) {
    try {
      store.associate_with_game("n1", Json::parse(game));
      ADD_FAILURE() << game;
    } catch (const NoteInputError& error) {
      EXPECT_STREQ(error.what(), "The selected game does not have a valid game ID.");
    }
  }
}

// A stored number 5 is not the id "5". With duplicate ids an update changes the first match alone,
// while a removal takes them all.
TEST_F(NoteStoreTest, IdsMatchTheFirstNoteAndOnlyAsText) {
  write_notes(
      R"([{"note_id": 5, "text": "number"}, {"note_id": "d", "text": "one"}, {"note_id": "d", "text": "two"}])");
  EXPECT_EQ(store.update("d", Json::parse(R"({"text": "changed"})"))["text"], "changed");
  Json after = stored();
  EXPECT_EQ(after[1]["text"], "changed");
  EXPECT_EQ(after[2]["text"], "two");
  try {
    store.update("5", Json::object());
    ADD_FAILURE();
  } catch (const NoteNotFoundError& error) {
    EXPECT_EQ(error.note_id(), "5");
    EXPECT_STREQ(error.what(), "No Player Note has the id 5.");
  }
  const std::string before = read_text_file(path);
  // Removing an unknown id is not an error and must not rewrite the file, unlike an update, which
  // throws for it.
  EXPECT_FALSE(store.remove("5"));
  EXPECT_FALSE(store.remove("unknown"));
  EXPECT_EQ(read_text_file(path), before);
  EXPECT_TRUE(store.remove("d"));
  after = stored();
  // Both notes with the id "d" are gone, and the one with the numeric id is left.
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0]["note_id"], 5);
}

// Filters combine, so a note must pass each one that is set. Timestamps are compared as text,
// which is in order of time for this ISO form as long as the offsets agree.
TEST_F(NoteStoreTest, ListFiltersAndSortsByTimestampText) {
  write_notes(R"([
    {"note_id": "a", "deck_identifier": "D", "game_id": "g1", "timestamp": "2026-03-02T10:00:00"},
    {"note_id": "b", "deck_identifier": "D", "game_id": 7, "timestamp": "2026-03-01T10:00:00", "include_in_export": false},
    {"note_id": "c", "deck_identifier": "E", "timestamp": "2026-03-01T10:00:00", "include_in_export": true},
    {"note_id": "d", "deck_identifier": "D", "timestamp": 12, "include_in_export": null},
    {"note_id": "e", "timestamp": "2026-03-01T10:00:00"}])");
  auto ids = [&](const NoteListFilter& filter) {
    std::vector<std::string> out;
    for (const PlayerNote& note : store.list(filter)) out.push_back(note["note_id"].get<std::string>());
    return out;
  };
  auto filter = [](std::optional<std::string> deck, std::optional<std::string> game, bool included_only) {
    NoteListFilter f;
    f.deck_identifier = std::move(deck);
    f.game_id = std::move(game);
    f.included_only = included_only;
    return f;
  };
  using Ids = std::vector<std::string>;
  // "d" has a number for a timestamp and sorts in front like a note without a time. "b", "c" and
  // "e" have the same time and keep their order in the file.
  EXPECT_EQ(ids({}), (Ids{"d", "b", "c", "e", "a"}));
  EXPECT_EQ(ids(filter("D", std::nullopt, false)), (Ids{"d", "b", "a"}));
  // Game ids are compared by their text form, so the stored number 7 is found. Note ids do not
  // work this way.
  EXPECT_EQ(ids(filter(std::nullopt, "7", false)), (Ids{"b"}));
  EXPECT_EQ(ids(filter("D", "g1", false)), (Ids{"a"}));
  // A note without the key may go into packages; false or anything else may not.
  EXPECT_EQ(ids(filter(std::nullopt, std::nullopt, true)), (Ids{"c", "e", "a"}));
}

// Copies the deck and the profile of a game to the notes attached to it, and changes nothing for
// notes without a game or whose game has an empty deck.
TEST_F(NoteStoreTest, ProfileScopesFollowTheirGames) {
  write_notes(R"([
    {"note_id": "moved", "game_id": "g1", "deck_identifier": "Deck", "game_context": {"opponent_name": "Bob"}},
    {"note_id": "same", "game_id": "g2", "deck_identifier": "Deck:p2", "arena_profile_id": 2},
    {"note_id": "no context", "game_id": "g2", "deck_identifier": "Deck"},
    {"note_id": "no game", "deck_identifier": "Deck"},
    {"note_id": "game without deck", "game_id": "g3", "deck_identifier": "Deck"}])");
  const Json games = Json::parse(R"([
    {"game_id": "g1", "deck_identifier": "Deck:p2", "arena_profile_id": 2, "arena_profile_label": "Main"},
    {"game_id": "g2", "deck_identifier": "Deck:p2", "arena_profile_id": 2, "arena_profile_label": "Main"},
    {"game_id": "g3", "deck_identifier": "", "arena_profile_id": 2}])");
  // These are "moved" and "no context". "same" already has the deck and profile of its game, and
  // its missing context is not reason enough for a change.
  EXPECT_EQ(store.reconcile_arena_profile_scopes(games), 2);
  const Json after = stored();
  EXPECT_EQ(after[0]["deck_identifier"], "Deck:p2");
  EXPECT_EQ(after[0]["arena_profile_id"], 2);
  // The profile fields are merged into the context, so the opponent stays. The note without a
  // context gets one with just these two.
  EXPECT_EQ(after[0]["game_context"],
            Json::parse(R"({"opponent_name": "Bob", "arena_profile_id": 2, "arena_profile_label": "Main"})"));
  EXPECT_EQ(after[0]["association_history"][0]["reason"], "arena_profile_scope_migration");
  EXPECT_EQ(after[0]["association_history"][0]["deck_identifier"], "Deck");
  EXPECT_EQ(after[0]["updated_at"], NOTES_CLOCK_TEXT);
  EXPECT_FALSE(after[1].contains("updated_at"));
  EXPECT_EQ(after[2]["game_context"], Json::parse(R"({"arena_profile_id": 2, "arena_profile_label": "Main"})"));
  EXPECT_EQ(after[3], Json::parse(R"({"note_id": "no game", "deck_identifier": "Deck"})"));
  EXPECT_EQ(after[4]["deck_identifier"], "Deck");

  const std::string before = read_text_file(path);
  // A second run finds nothing to do and leaves the bytes alone, so it can be repeated after every
  // import.
  EXPECT_EQ(store.reconcile_arena_profile_scopes(games), 0);
  EXPECT_EQ(read_text_file(path), before);
}

// The depth limit for reading has to hold for writing too. Otherwise a single note could turn the
// whole file into one the store refuses to open, and every other note would be out of reach.
TEST_F(NoteStoreTest, RefusesAChangeThatWouldMakeTheFileUnreadable) {
  add_text("first");
  const std::string before = read_text_file(path);
  Json deep = Json::object();
  // Each pass wraps the object once more, which gives 131 levels before the note and the list
  // around it are counted.
  for (int i = 0; i < 130; ++i) deep = Json::object({{"d", deep}});
  PlayerNoteInput input;
  input.text = "too deep";
  input.game_context = deep;
  EXPECT_THROW(store.add(input), NoteStoreError);
  // The refusal comes before the file is replaced, so the first note is still there and readable.
  EXPECT_EQ(read_text_file(path), before);
  EXPECT_EQ(store.file_status().state, NoteFileState::available);
}

}  // namespace
}  // namespace tovrin
