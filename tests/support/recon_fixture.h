// The reconstruction's shared fixture (tests/fixtures/recon: a log of three
// games with its card table and overrides), and the small logs of the focused
// cases: of given lines, and of one game's messages for the replays.  Read by
// the reconstruction and analysis tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/json.h"
#include "reconstruction/card_index.h"
#include "reconstruction/game_details.h"
#include "reconstruction/log_snapshot.h"

namespace tovrin::testing {

inline std::filesystem::path recon_fixture_folder() { return std::filesystem::path(TOVRIN_TEST_FIXTURES) / "recon"; }
inline const std::filesystem::path RECON = recon_fixture_folder();

// The fixture's card table with its overrides applied, as the parse loads it.
inline CardIndex recon_fixture_cards() {
  CardIndex cards = load_card_index(recon_fixture_folder() / "cards.json");
  apply_overrides_to_card_index(cards, recon_fixture_folder() / "card_overrides.json");
  return cards;
}

// A log of the given lines, one per line.
inline LogSnapshot small_log(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\n";
  return LogSnapshot::from_bytes(bytes);
}

// A log of game-state messages of one game ("m", game 1; seats 1 = Me,
// 2 = You), one message per line.
struct MiniLog {
  std::string text;
  int next_state = 1;

  // `state` is the gameStateMessage; a missing gameStateId is numbered.
  MiniLog& message(Json state, const char* type = "GREMessageType_GameStateMessage") {
    if (!state.contains("gameStateId")) state["gameStateId"] = next_state;
    if (state["gameStateId"].is_number()) next_state = state["gameStateId"].get<int>() + 1;
    Json line = {
        {"greToClientEvent", {{"greToClientMessages", Json::array({{{"type", type}, {"gameStateMessage", state}}})}}}};
    text += line.dump() + "\n";
    return *this;
  }
};

// The one game a MiniLog holds, as the game details name it.
inline DetailedGame mini_game() {
  DetailedGame game;
  game.game.game_id = "m:g1";
  game.game.match_id = "m";
  game.game.game_number = 1;
  game.game.start_line = 1;
  game.game.player_name = "Me";
  game.game.opponent_name = "You";
  game.game.player_seat_id = 1;
  game.game.opponent_seat_id = 2;
  return game;
}

}  // namespace tovrin::testing
