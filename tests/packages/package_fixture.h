// A small DashboardData and notes file for the AI Analysis Package tests.
// Three games (two of "Deck A" against "Al" and "Zedrick", one of
// "Deck B"), two revisions of Deck A, and six notes, one of each kind the
// package must tell apart.  Every key that no package may carry holds a
// marker "CANARY-<where>", at every depth, and the game carries the data
// root's path where the dashboard keeps one.
#pragma once

#include <filesystem>
#include <string>

#include "common/files.h"
#include "common/json.h"
#include "state/note_store.h"
#include "state/temp_folder.h"

namespace tovrin::testing {

Json canary(const std::string& where);

Json fixture_action(int turn, int sequence, const std::string& actor, const std::string& card, long long arena_id,
                    long long instance_id, const std::string& type, const std::string& detail);

Json fixture_game(const std::string& id, const std::string& deck, const std::string& started,
                  const std::string& opponent, const std::string& outcome, const std::filesystem::path& data_root);

Json fixture_revision(const std::string& id, const std::string& date, const Json& main_deck);

Json fixture_dashboard(const std::filesystem::path& data_root);

Json fixture_note(const std::string& id, const Json& game_id, const std::string& text, const std::string& timestamp);

// n_chosen (g1), n_not_chosen (g1), n_excluded (g1, chosen and excluded),
// n_local (g1, Local Only), n_unassigned (no game), n_other (g3).
Json fixture_notes();

void write_fixture_notes(const std::filesystem::path& path, const Json& notes = fixture_notes());

// The fixture's data, its notes file and an export folder in a fresh
// temporary folder.
struct PackageFixture {
  PackageFixture() { write_fixture_notes(notes_path); }

  TempFolder temp;
  std::filesystem::path notes_path = temp / "data" / "player_notes.json";
  std::filesystem::path out = temp / "exports";
  Json data = fixture_dashboard(temp.path());
  NoteStore store{notes_path};
};

}  // namespace tovrin::testing
