// Player Notes at the size of a long-time player's history: the automatic
// association and the session numbering over 1,000 notes and 10,000 games,
// and adding one note to a 5,000-note file against a plain read and write
// of the same bytes (the floor any whole-file store has to pay).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include <unistd.h>

#include "common/files.h"
#include "common/json.h"
#include "state/note_association.h"
#include "state/note_store.h"

namespace {

namespace fs = std::filesystem;
using tovrin::Json;

constexpr int GAMES = 10000;
constexpr int NOTES = 1000;
constexpr int DECKS = 20;
constexpr int GAMES_PER_IMPORT = 40;

// Only `run` is inside the clock; `setup` comes before it in every round and can restore what the
// last run changed. The least time is kept, as other load on the machine can only add to it.
// `rounds` must be at least 1, or the starting value 1e30 comes back.
double best_seconds(const std::function<void()>& setup, const std::function<void()>& run, int rounds = 3) {
  double best = 1e30;
  for (int i = 0; i < rounds; ++i) {
    setup();
    const auto start = std::chrono::steady_clock::now();
    run();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

void report(const char* what, double seconds) { std::printf("%-58s %9.2f ms\n", what, seconds * 1e3); }

std::string wall_time(long long minutes) {
  // Minutes after 2026-01-01T00:00:00.
  const long long day = minutes / 1440;
  const int hour = static_cast<int>(minutes % 1440 / 60);
  const int minute = static_cast<int>(minutes % 60);
  char buffer[32];
  // Months are counted as 28 days, so every date is a valid one. Minute 2902 is day 2, 00:22, and
  // gives 2026-01-03T00:22:00. After 336 days the month starts again at 01.
  std::snprintf(buffer, sizeof buffer, "2026-%02lld-%02lldT%02d:%02d:00", 1 + day / 28 % 12, 1 + day % 28, hour,
                minute);
  return buffer;
}

// Sessions of 40 games, each game 20 minutes with 2 minutes between, the
// deck changing every 8 games.
Json games() {
  Json out = Json::array();
  for (int i = 0; i < GAMES; ++i) {
    const int import_id = 1 + i / GAMES_PER_IMPORT;
    // Each import starts at midnight, two days after the one before. Its last game starts at
    // minute 39 * 22 = 858 and ends at 878, so a session never runs into the next day.
    const long long start = static_cast<long long>(import_id) * 2 * 1440 + (i % GAMES_PER_IMPORT) * 22;
    Json game = Json::object();
    game["game_id"] = "match-" + std::to_string(i) + ":g1";
    game["started_at"] = wall_time(start);
    game["ended_at"] = wall_time(start + 20);
    // 97 and 89 have no common factor, so a pair of opponent and commander comes back only after
    // 8,633 games.
    game["opponent_name"] = "Opponent " + std::to_string(i % 97);
    game["opponent_commander"] = "Commander " + std::to_string(i % 89);
    game["import_id"] = import_id;
    game["completion_status"] = "complete";
    game["session_game_number"] = nullptr;
    // An import of 40 games goes through five decks, and the 20 decks come round again every 160
    // games.
    game["deck_identifier"] = "Deck_" + std::to_string((i / 8) % DECKS);
    out.push_back(std::move(game));
  }
  return out;
}

Json notes(int count, bool live) {
  Json out = Json::array();
  for (int i = 0; i < count; ++i) {
    // 7919 shares no factor with 10,000, so the notes are scattered over the history and no two
    // fall on the same game while `count` is at most GAMES. Note 1 belongs to game 7919, note 2 to
    // game 5838.
    const int game = (i * 7919) % GAMES;
    const int import_id = 1 + game / GAMES_PER_IMPORT;
    // The import and start time must be worked out just as in games(), or the notes would no
    // longer fall beside their games.
    const long long start = static_cast<long long>(import_id) * 2 * 1440 + (game % GAMES_PER_IMPORT) * 22;
    Json note = Json::object();
    note["note_id"] = "note-" + std::to_string(i);
    note["source"] = "player_authored";
    note["note_type"] = "observation";
    note["text"] = "Opponent " + std::to_string(game % 97) + " played around my removal again, Zoë said";
    note["deck_identifier"] = i % 5 == 0 ? "__unknown_deck__" : "Deck_" + std::to_string((game / 8) % DECKS);
    note["deck_identity_status"] = "known";
    // A live note names no game and carries the "live_game" hint below instead; a stored note has
    // its game's id.
    note["game_id"] = live ? Json(nullptr) : Json("match-" + std::to_string(game) + ":g1");
    note["turn_number"] = 3;
    // Every third note holds the game's place, 1 to 8, in its run of eight games with one deck.
    // Note 3 is on game 3757, the 38th of its import, and gets 37 % 8 + 1 = 6.
    note["session_game_number"] = i % 3 == 0 ? Json(game % GAMES_PER_IMPORT % 8 + 1) : Json(nullptr);
    // One minute after the game's end and one before the next game starts, so the time lies
    // between two games.
    note["created_at"] = wall_time(start + 21) + "-06:00";
    note["timestamp"] = note["created_at"];
    note["include_in_export"] = true;
    note["evidence_status"] = "player_reasoning_or_recollection";
    note["association_hint"] = live ? Json("live_game") : Json(nullptr);
    note["association_method"] = "pending_context";
    note["association_confidence"] = "unattached";
    note["game_context"] = Json::object();
    out.push_back(std::move(note));
  }
  return out;
}

}  // namespace

int main() {
  const fs::path folder = fs::temp_directory_path() / ("tovrin-notes-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path path = folder / tovrin::NOTES_FILE_NAME;
  const tovrin::NoteStore store(path);
  const Json all_games = games();

  const std::string live_notes = tovrin::report_json(notes(NOTES, true), false);
  int associated = 0;
  // The setup writes the unattached notes back before each round, so that every round has the same
  // work to do.
  report("associate_pending (1,000 live notes, 10,000 games)",
         best_seconds([&] { tovrin::atomic_replace(path, live_notes); },
                      [&] { associated = store.associate_pending(all_games); }));
  std::printf("  %d notes associated\n", associated);

  const Json stored_notes = notes(NOTES, false);
  // Needs no setup, as both inputs are constant values in memory.
  report("games_with_note_session_numbers (1,000 notes, 10,000 games)",
         best_seconds([] {}, [&] { tovrin::games_with_note_session_numbers(all_games, stored_notes); }));

  const std::string big_file = tovrin::report_json(notes(5000, false), false);
  std::printf("5,000-note file: %zu bytes\n", big_file.size());
  tovrin::PlayerNoteInput input;
  input.text = "Kept a two-lander on the draw; it worked out.";
  input.deck_identifier = "Deck_3";
  // The file is put back each time, since it would otherwise grow by a note per round and no
  // longer match the plain rewrite below.
  report("add to a 5,000-note file",
         best_seconds([&] { tovrin::atomic_replace(path, big_file); }, [&] { store.add(input); }, 5));
  report("plain read and synced replace of the same bytes",
         best_seconds([&] { tovrin::atomic_replace(path, big_file); },
                      [&] {
                        const std::string bytes = tovrin::read_file(path);
                        tovrin::atomic_replace(path, bytes, true);
                      },
                      5));
  report("list of a 5,000-note file",
         best_seconds([&] { tovrin::atomic_replace(path, big_file); }, [&] { (void)store.list(); }, 5));

  std::error_code ignored;
  // With an error code the removal does not throw, so leftovers in the temporary folder cannot
  // fail a finished bench.
  fs::remove_all(folder, ignored);
  return 0;
}
