/*
 * Builds the pieces of a pretend Arena installation for tests: little-endian memory bytes, a card
 * database, a game database, a card lookup file and log lines. The byte helpers build on each
 * other, from put16 through put32 to pair_bytes, and the log helpers combine into one complete
 * session log.
 */
#include "support/fake_arena_game.h"

#include "support/arena_card_tables.h"

namespace tovrin::testing {

// Grows the buffer with zeros when needed and leaves other bytes alone, so values can be written
// in any order.
void put16(std::vector<unsigned char>& b, std::size_t at, std::uint32_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = v & 0xFF;
  b[at + 1] = (v >> 8) & 0xFF;
}

// Low half first: 0x00012345 is stored as 45 23 01 00.
void put32(std::vector<unsigned char>& b, std::size_t at, std::uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}

std::vector<unsigned char> pair_bytes(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs) {
  std::vector<unsigned char> bytes;
  for (const auto& [id, quantity] : pairs) {
    // Writing at the current end appends, so each pair takes 8 bytes, id before quantity.
    put32(bytes, bytes.size(), id);
    put32(bytes, bytes.size(), quantity);
  }
  return bytes;
}

bool another_game_was_running(const std::string& message) {
  return message.find("Exactly one MTG Arena process is required.") != std::string::npos ||
         message.find("The Arena process changed during acquisition.") != std::string::npos;
}

void make_arena_card_database(const std::filesystem::path& path, const std::vector<std::int64_t>& ids,
                              const std::vector<std::int64_t>& forests) {
  std::filesystem::create_directories(path.parent_path());
  Database db = Database::open(path);
  db.execute(ARENA_CARD_TABLES_SQL);
  // The transaction opened here stays open until the COMMIT after the loop, sparing a commit per
  // card.
  db.execute("INSERT INTO Localizations_enUS VALUES (1, 1, 'Forest'); BEGIN;");
  for (const std::int64_t id : ids) {
    const bool forest = std::find(forests.begin(), forests.end(), id) != forests.end();
    // Forests share title 1; other cards get their own, such as 1000007 for id 7, clear of the
    // Forest entry.
    const std::string title = forest ? "1" : std::to_string(id + 1000000);
    if (!forest) {
      db.execute("INSERT INTO Localizations_enUS VALUES (" + title + ", 1, 'Card " + std::to_string(id) + "')");
    }
    db.execute(
        "INSERT INTO Cards (GrpId, TitleId, ExpansionCode, CollectorNumber, IsToken, LinkedFaceGrpIds, "
        "IsPrimaryCard, IsRebalanced, DefunctRebalancedCardGrpId) VALUES (" +
        std::to_string(id) + ", " + title + ", 'TST', '" + std::to_string(id % 1000) + "', 0, '', 1, 0, 0)");
  }
  db.execute("COMMIT");
  db.close();
}

void make_game_database(const std::filesystem::path& path, const std::string& arena_user_id) {
  Database db = initialize_database(path);
  db.execute("INSERT INTO arena_profiles (profile_id, arena_user_id, created_at) VALUES (1, '" + arena_user_id +
             "', '2026-12-01T00:00:00Z')");
}

void write_card_lookup(const std::filesystem::path& path, const std::vector<std::int64_t>& ids) {
  Json cards = Json::object();
  for (const std::int64_t id : ids) {
    cards[std::to_string(id)] = Json{{"arena_id", id}, {"name", "Lookup card " + std::to_string(id)}, {"set", "lkp"}};
  }
  // The temporary stream closes at the end of this statement, so the file is complete on return.
  std::ofstream(path, std::ios::binary) << cards.dump();
}

std::string scene_line(const std::string& from, const std::string& to) {
  return "[UnityCrossThreadLogger]Client.SceneChange {\"fromSceneName\":\"" + from + "\",\"toSceneName\":\"" + to +
         "\",\"initiator\":\"User\"}\n";
}

std::string account_line(const std::string& id) {
  return "[UnityCrossThreadLogger]Match to " + id + ": MatchGameRoomStateChangedEvent\n";
}

// The order matters: the account is named first, then a match is played and completed, and only
// then does the player go from Home to the deck builder.
std::string collection_moment_log(const std::string& account) {
  return account_line(account) + PLAYING_LINE + COMPLETED_LINE + scene_line("Home", "DeckListViewer") +
         scene_line("DeckListViewer", "DeckBuilder");
}

}  // namespace tovrin::testing
