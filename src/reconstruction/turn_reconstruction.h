// Turn and action reconstruction: each game's game-state messages replayed
// a second time, with a richer state than zone tracking, into its turns
// with their phases and steps and a chronological list of typed actions
// (draws, land plays, casts, attacks and blocks, damage, life changes,
// removals, counters and characteristic changes), each with its log line,
// actor, card, target, confidence word and evidence.  Life totals are
// reconciled with Arena's life annotations, battlefield observations are
// recorded, and the integrity of the state stream is reported.  Arena's
// rollbacks wind the replay back to the named state; what an undo restates
// (annotations the kept history acted on, attackers and blockers already
// declared in the combat) makes no action again.
//
// Reads the parse's log snapshot, the card index and the games' details;
// the parse reconciles the details with the result and writes the turn
// reports.  Arena's choice lists offered to the player are never actions.
#pragma once

#include <filesystem>
#include <memory>
#include <set>
#include <vector>

#include "reconstruction/action_records.h"
#include "reconstruction/card_index.h"
#include "reconstruction/game_details.h"
#include "reconstruction/log_snapshot.h"

namespace tovrin {

struct TurnReconstructionOptions {
  // Observe every held object on every message instead of only those that
  // may have changed; gives the same result, much more slowly.  For
  // checking the change tracking.
  bool observe_every_object = false;
};

// One ActionGame per detailed game, in that order.  Each game's detail
// record is copied into its ActionGame; the details are not changed.
std::vector<ActionGame> reconstruct_turns(const LogSnapshot& log, const CardIndex& cards,
                                          const std::vector<DetailedGame>& games,
                                          const TurnReconstructionOptions& options = {});
// The same with the games' details worked out from the log here.
std::vector<ActionGame> reconstruct_turns(const LogSnapshot& log, const CardIndex& cards);
std::vector<ActionGame> reconstruct_turns(const std::filesystem::path& log_path, const CardIndex& cards);

struct GameStateMessage;

// The replay of one game fed one message at a time, in log order (the
// messages for_each_game_state_message selects with TURN_MESSAGE_TYPES),
// for a caller that walks a game's messages once for several replays.
// `rollback_targets` are the game's rollback_target_state_ids.
class TurnGameReplay {
 public:
  TurnGameReplay(const LogSnapshot& log, const CardIndex& cards, const DetailedGame& game,
                 std::set<long long> rollback_targets, const TurnReconstructionOptions& options = {});
  TurnGameReplay(TurnGameReplay&&) noexcept;
  ~TurnGameReplay();

  void apply(const GameStateMessage& message);
  // The game as replayed; called once, after the last message.
  ActionGame finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> replay_;
};

// The replay of one game.
ActionGame reconstruct_game_turns(const LogSnapshot& log, const CardIndex& cards, const DetailedGame& game,
                                  const TurnReconstructionOptions& options = {});

}  // namespace tovrin
