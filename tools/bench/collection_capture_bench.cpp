// Cost of the capture's preview of a collection of 100,000 cards against
// an Arena card database of 100,000 cards that has no index (as Arena
// ships it): the inventory, the classification of every captured card and
// the records of the 80,000 cards the card lookup lacks, each with its
// title, type, subtype and ability texts, then the preview record.  The
// card database is read in batches and passes, never once per card.
// Goal: at most 10 s.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_timing.h"
#include "common/json.h"
#include "deckworks/capture/capture_boundary.h"
#include "deckworks/capture/collection_capture.h"
#include "state/game_database.h"
#include "state/sqlite.h"
#include "support/arena_card_tables.h"

namespace {

namespace fs = std::filesystem;

constexpr int CARDS = 100'000;
// The lookup takes the first 20,000 ids, 70,001 to 90,000, so the 80,000 from 90,001 to 170,000
// can be described only from the Arena database.
constexpr int LOOKUP_CARDS = 20'000;
constexpr std::int64_t FIRST_ID = 70'001;

// Fills the tables through two prepared statements that are bound again for every row, which
// avoids parsing the SQL some 300,000 times.
void make_arena_database(const fs::path& path) {
  tovrin::Database db = tovrin::Database::open(path);
  db.execute(tovrin::testing::ARENA_CARD_TABLES_SQL);
  // One transaction spans all the inserts; without it SQLite would commit after every row and the
  // setup would take far longer.
  db.execute("BEGIN");
  tovrin::Statement text = db.prepare("INSERT INTO Localizations_enUS VALUES (?, ?, ?)");
  const auto add_text = [&](std::int64_t id, int formatted, const std::string& value) {
    text.bind_all(id, formatted, value).run();
  };
  // The text ids lie in separate ranges, so a card's references can't collide: types 10 to 29,
  // subtypes 100 to 499, abilities 1,000 to 3,999 and titles from 1,000,000.
  for (int i = 0; i < 20; ++i) add_text(10 + i, 1, "Creature Type " + std::to_string(i));
  for (int i = 0; i < 400; ++i) add_text(100 + i, 1, "Subtype " + std::to_string(i));
  for (int i = 0; i < 3'000; ++i) add_text(1'000 + i, 1, "When this enters, draw " + std::to_string(i) + " cards.");
  tovrin::Statement card = db.prepare(
      "INSERT INTO Cards (GrpId, TitleId, Power, Toughness, ExpansionCode, CollectorNumber, IsToken, "
      "LinkedFaceGrpIds, TypeTextId, SubtypeTextId, AbilityIds, IsPrimaryCard, IsRebalanced, "
      "DefunctRebalancedCardGrpId) VALUES (?, ?, '2', '3', 'TST', ?, 0, '', ?, ?, ?, 1, 0, 0)");
  for (int i = 0; i < CARDS; ++i) {
    const std::int64_t id = FIRST_ID + i;
    const std::int64_t title = 1'000'000 + i;
    // Arena keeps an unformatted row beside most formatted ones.
    add_text(title, 0, "card " + std::to_string(id));
    // The two title rows differ in the case of their first letter, so a result shows which one was
    // read.
    add_text(title, 1, "Card " + std::to_string(id));
    // The numbers are the positions of the question marks alone; power, toughness and the other
    // literals in the SQL take none. For i = 25 the type is 15, the subtype 125 and the abilities
    // "525:1025,625:1175", where the part after each colon is a text id inserted above.
    card.bind(1, id)
        .bind(2, title)
        .bind(3, std::to_string(i % 1000))
        .bind(4, static_cast<std::int64_t>(10 + i % 20))
        .bind(5, static_cast<std::int64_t>(100 + i % 400))
        .bind(6, "5" + std::to_string(i % 100) + ":" + std::to_string(1000 + i % 3000) + ",6" +
                     std::to_string(i % 100) + ":" + std::to_string(1000 + (i * 7) % 3000))
        .run();
  }
  // Must come before the close, since SQLite rolls back a transaction still open when its
  // connection ends.
  db.execute("COMMIT");
  db.close();
}

// Keys the records by the decimal id, the first being "70001". Their names start with "Lookup
// card", unlike the database titles for the same ids.
void write_lookup(const fs::path& path) {
  tovrin::Json cards = tovrin::Json::object();
  for (int i = 0; i < LOOKUP_CARDS; ++i) {
    const std::int64_t id = FIRST_ID + i;
    tovrin::append_member(cards, std::to_string(id),
                          tovrin::Json{{"arena_id", id},
                                       {"name", "Lookup card " + std::to_string(id)},
                                       {"set", "lkp"},
                                       {"type_line", "Creature"}});
  }
  // The stream is a temporary, so the file is flushed and closed by the end of this statement.
  std::ofstream(path, std::ios::binary) << cards.dump();
}

// Builds a capture in which every id occurs once, with quantities cycling through 1, 2, 3 and 4.
tovrin::DirectCollectionObservation observation() {
  tovrin::DirectCollectionObservation o;
  o.provider_id = tovrin::DERIZIZORE_PROVIDER_ID;
  o.provider_version = "4";
  o.arena_version = "6000.3.14.35903";
  o.layout_version = tovrin::ALGORITHM_VERSION;
  o.card_database_version = "Data=1;GRP=2;sha256=abc";
  o.captured_at_utc = "2026-12-15T10:00:00Z";
  for (int i = 0; i < CARDS; ++i) o.entries.push_back({FIRST_ID + i, 1 + i % 4});
  o.profile_binding_confirmed = true;
  o.match_state = "not_in_match";
  o.collection_state = "available";
  o.handles_closed = true;
  return o;
}

}  // namespace

int main() {
  const fs::path folder = fs::temp_directory_path() / "tovrin-collection-capture-bench";
  // The folder's name is the same on every run, so what an interrupted run left behind is cleared
  // first.
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path arena = folder / "Raw_CardDatabase_bench.mtga";
  const fs::path database = folder / "games.sqlite3";
  const fs::path lookup = folder / "lookup.json";
  make_arena_database(arena);
  write_lookup(lookup);
  tovrin::Database games = tovrin::initialize_database(database);
  // The profile with id 1 is the one the request below names as "arena-profile:1".
  games.execute(
      "INSERT INTO arena_profiles (profile_id, arena_user_id, created_at) VALUES (1, 'BENCH', "
      "'2026-12-01T00:00:00Z')");
  games.close();

  tovrin::FakeDirectCollectionProvider provider(observation());
  tovrin::CollectionCaptureRequest request;
  request.profile_id = "arena-profile:1";
  request.database_path = database;
  request.lookup_path = lookup;
  request.player_log_path = folder / "Player.log";
  request.arena_card_database_path = arena;
  // The request holds a plain pointer, so the provider has to outlive the capture call.
  request.provider = &provider;
  std::size_t holdings = 0;
  // The final argument asks for a single run instead of the default three.
  const double seconds = tovrin::bench::best_seconds(
      [&] { holdings = tovrin::capture_collection_preview(request)["holdings"].size(); }, 1);
  std::printf("%-40s %9zu cards  (%.3f s; goal <= 10 s)\n", "capture preview of a collection", holdings, seconds);
  fs::remove_all(folder);
  // The exit code depends on the count alone: 100,000 distinct ids must give 100,000 holdings,
  // while missing the time goal doesn't fail the run.
  return holdings == static_cast<std::size_t>(CARDS) ? 0 : 1;
}
