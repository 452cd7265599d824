#include "reconstruction/game_replays.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <stdexcept>
#include <utility>

#include "common/worker_pool.h"
#include "reconstruction/game_state_messages.h"
#include "reconstruction/turn_presentation.h"
#include "reconstruction/turn_reconstruction.h"

namespace tovrin {

namespace {

struct ReplayedGame {
  ZoneGame zones;
  ActionGame actions;
  std::size_t turns = 0;
  std::size_t action_count = 0;
  Json action_record;
};

void replay_game(const LogSnapshot& log, const CardIndex& cards, const GameRecord& game, const DetailedGame& detail,
                 ReplayedGame& replayed) {
  if (ZONE_MESSAGE_TYPES == TURN_MESSAGE_TYPES) {
    const GameMessageRange range = message_range_of(game);
    const std::set<long long> targets = rollback_target_state_ids(log, range, ZONE_MESSAGE_TYPES);
    ZoneGameReplay zones(cards, game, targets);
    TurnGameReplay turns(log, cards, detail, targets);
    for_each_game_state_message(log, range, ZONE_MESSAGE_TYPES, [&](GameStateMessage& message) {
      zones.apply(message);
      turns.apply(message);
      return true;
    });
    replayed.zones = zones.finish();
    replayed.actions = turns.finish();
  } else {
    // Replays that select different messages walk the game each.
    replayed.zones = track_zones_of_game(log, cards, game);
    replayed.actions = reconstruct_game_turns(log, cards, detail);
  }
  replayed.turns = replayed.actions.turn_count();
  replayed.action_count = replayed.actions.action_count();
}

// A replayed game's records and their texts are made in two pieces, which
// other workers may take up as soon as its replay is done.
enum class RecordPiece { zones, actions, none };

// The records' texts are set down as soon as they are made: they are read
// again only to write the combined reports.
void make_records(ReplayedGame& replayed, std::size_t index, RecordPiece piece, ReplayedGames& result) {
  if (piece == RecordPiece::zones) {
    result.zone_record_texts->put(index, report_json_list_item(replayed.zones.to_json()));
  } else if (piece == RecordPiece::actions) {
    std::vector<std::vector<std::size_t>> positions;
    positions.reserve(replayed.actions.turns.size());
    for (TurnRecord& turn : replayed.actions.turns) positions.push_back(turn.actions);
    // The game's values move into its record: nothing reads them after.
    replayed.action_record = std::move(replayed.actions).to_json();
    replayed.actions = ActionGame();
    result.action_record_texts->put(index, report_json_list_item(replayed.action_record));
    // The presentations hold every action again, and only the record's
    // text shows them: its readers in the parse take the actions and turns,
    // and a game shown or packaged has them rebuilt from its actions.  The
    // turns' copies of the actions give way to their places, for the same
    // reason.
    detach_turn_presentations(replayed.action_record);
    keep_turn_actions_by_position(replayed.action_record, positions);
  }
}

// The record pieces of the games whose replays are done, in the order
// they finished.  A piece is taken only after every replay has started
// (the pool hands out items in index order), so a worker that waits here
// waits for a replay that another worker is running.
class ReadyPieces {
 public:
  void add(std::size_t game, RecordPiece piece) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ready_.emplace_back(game, piece);
    }
    added_.notify_one();
  }
  std::pair<std::size_t, RecordPiece> take() {
    std::unique_lock<std::mutex> lock(mutex_);
    added_.wait(lock, [&] { return next_ < ready_.size(); });
    return ready_[next_++];
  }

 private:
  std::mutex mutex_;
  std::condition_variable added_;
  std::vector<std::pair<std::size_t, RecordPiece>> ready_;
  std::size_t next_ = 0;
};

// The games' indices by the bytes of their line ranges, largest first.
std::vector<std::size_t> largest_first(const LogSnapshot& log, const std::vector<GameRecord>& games) {
  const std::size_t lines = log.line_count();
  auto end_of = [&](std::size_t line) -> std::uint64_t {
    return line < lines ? log.offset(line + 1) : static_cast<std::uint64_t>(log.bytes().size());
  };
  std::vector<std::uint64_t> sizes(games.size(), 0);
  for (std::size_t i = 0; i < games.size(); ++i) {
    const GameMessageRange range = message_range_of(games[i]);
    if (lines == 0 || range.start_line < 1 || range.start_line > lines) continue;
    const std::size_t last = std::min(range.end_line.value_or(lines), lines);
    if (last < range.start_line) continue;
    sizes[i] = end_of(last) - log.offset(range.start_line);
  }
  std::vector<std::size_t> order(games.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
  return order;
}

}  // namespace

ReplayedGames replay_zones_and_turns(const LogSnapshot& log, const CardIndex& cards,
                                     const std::vector<GameRecord>& games, const std::vector<DetailedGame>& details,
                                     const std::filesystem::path& texts_near) {
  if (games.size() != details.size()) {
    throw std::invalid_argument("The games and their details differ in number.");
  }
  for (std::size_t i = 0; i < games.size(); ++i) {
    const GameMessageRange a = message_range_of(games[i]);
    const GameMessageRange b = message_range_of(details[i].game);
    if (games[i].game_id != details[i].game.game_id || a.start_line != b.start_line || a.end_line != b.end_line ||
        a.match_id != b.match_id || a.game_number != b.game_number) {
      throw std::invalid_argument("The details of game " + games[i].game_id + " are not in its place.");
    }
  }
  // The largest games start first, so that no large game is left to start
  // last while the other workers have run out of games.  Items past the
  // replays make the records of whichever games are done, so the pieces
  // of the last large game share the workers instead of following its
  // replay on one.
  const std::vector<std::size_t> order = largest_first(log, games);
  const std::size_t count = games.size();
  ReplayedGames result;
  result.zone_record_texts = std::make_shared<SpilledTexts>(texts_near, count);
  result.action_record_texts = std::make_shared<SpilledTexts>(texts_near, count);
  std::vector<ReplayedGame> replayed(count);
  ReadyPieces ready;
  parallel_for(3 * count, [&](std::size_t item) {
    if (item >= count) {
      const auto [index, piece] = ready.take();
      make_records(replayed[index], index, piece, result);
      return;
    }
    const std::size_t index = order[item];
    try {
      replay_game(log, cards, games[index], details[index], replayed[index]);
    } catch (...) {
      // The items waiting for this game's pieces still get one each.
      ready.add(index, RecordPiece::none);
      ready.add(index, RecordPiece::none);
      throw;
    }
    ready.add(index, RecordPiece::zones);
    ready.add(index, RecordPiece::actions);
  });

  result.zone_games.reserve(replayed.size());
  auto& action_records = result.turns.action_games.get_ref<Json::array_t&>();
  action_records.reserve(replayed.size());
  for (ReplayedGame& game : replayed) {
    result.zone_games.push_back(std::move(game.zones));
    result.turns.turns_reconstructed += static_cast<long long>(game.turns);
    result.turns.actions_reconstructed += static_cast<long long>(game.action_count);
    action_records.push_back(std::move(game.action_record));
  }
  return result;
}

}  // namespace tovrin
