/*
 * Replays the detailed games on workers into JSON action records and turns those records into the
 * report files. The text builders are pure functions of the records, and a list that is not an
 * array gives an empty report instead of an error. turn_report_writers wraps the file writing in
 * closures that refer to the caller's records, so a caller can run them at once or spread them
 * out. write_turn_reports runs them in order, and reconstruct_turns_with_reports joins the replay
 * to that step.
 */
#include "reconstruction/turn_reports.h"

#include <memory>
#include <utility>

#include "common/csv.h"
#include "common/files.h"
#include "common/worker_pool.h"
#include "reconstruction/game_boundaries.h"
#include "reconstruction/turn_presentation.h"
#include "reconstruction/turn_reconstruction.h"

namespace tovrin {

namespace {}  // namespace

std::string turn_actions_json(const Json& action_games) {
  return report_json(action_games.is_array() ? action_games : Json::array());
}

// Flattens the games into one row per action. The game_id is taken from the game record and
// repeated on its rows, so the field loop starts at index 1 and reads the remaining columns from
// the action. A game whose actions are not an array adds no rows.
std::string actions_csv(const Json& action_games) {
  Json rows = Json::array();
  if (action_games.is_array()) {
    for (const Json& game : action_games) {
      const Json& actions = json_member(game, "actions");
      if (!actions.is_array()) continue;
      for (const Json& action : actions) {
        Json row = Json::object();
        row["game_id"] = json_member(game, "game_id");
        for (std::size_t i = 1; i < ACTIONS_CSV_FIELDS.size(); ++i) {
          row[ACTIONS_CSV_FIELDS[i]] = json_member(action, ACTIONS_CSV_FIELDS[i].c_str());
        }
        rows.push_back(std::move(row));
      }
    }
  }
  return write_csv(ACTIONS_CSV_FIELDS, rows);
}

// Builds one table row per game from counts already stored in the record. With no games the table
// keeps its heading, and the limits section still follows.
std::string turn_game_list_markdown(const Json& action_games) {
  const std::string end = REPORT_TEXT_LINE_END;
  std::string text = "# Milestone 6 Turn and Action Report" + end + end;
  text += "| Game | Opponent | Turns | Actions | Result |" + end;
  text += "|---|---|---:|---:|---|" + end;
  if (action_games.is_array()) {
    for (const Json& game : action_games) {
      text += "| `" + report_text(json_member(game, "game_id")) + "` | " +
              report_text(json_member(game, "opponent_name")) + " | " + report_text(json_member(game, "turn_count")) +
              " | " + report_text(json_member(game, "action_count")) + " | " +
              report_text(json_member(game, "outcome")) + " |" + end;
    }
  }
  text += end + "## Interpretation limits" + end + end;
  for (const char* limit :
       {"- Arena action-choice lists are not treated as actions; only state changes and annotations are emitted.",
        "- Activated abilities use a medium-confidence Arena enum inference because the log does not include a "
        "public enum dictionary.",
        "- Destroy and state-based deaths are distinguished when the ZoneTransfer category supplies the reason; "
        "otherwise no cause is invented.",
        "- Hidden opponent draws may remain unnamed until the object is revealed.",
        "- Damage and life-change annotations can describe the same event and are retained separately because "
        "they answer different questions."}) {
    text += limit + end;
  }
  return text;
}

std::vector<std::function<void()>> turn_report_writers(const Json& action_games, const std::filesystem::path& folder,
                                                       int narrative_count,
                                                       std::shared_ptr<const SpilledTexts> record_texts,
                                                       WrittenTexts* written_texts) {
  // The folder is made here, before a writer exists, so the writers depend on no order among
  // themselves. They copy the folder path but hold action_games by reference.
  std::filesystem::create_directories(folder);
  std::vector<std::function<void()>> writers;
  // The texts' scratch file goes as soon as the report is written.
  writers.emplace_back([&action_games, folder, texts = std::move(record_texts), written_texts]() mutable {
    if (texts) {
      WrittenTexts written = write_report_json_list_texts(folder / "turn_actions.json", *texts);
      // Only this closure's share is dropped. A second call would then find texts null and build
      // the file from action_games instead, so run the writer once.
      texts.reset();
      if (written_texts != nullptr) *written_texts = std::move(written);
    } else {
      write_file(folder / "turn_actions.json", turn_actions_json(action_games));
    }
  });
  writers.emplace_back([&action_games, folder] {
    write_file(folder / "actions.csv", actions_csv(action_games));
    write_file(folder / "MILESTONE6_REPORT.md", turn_game_list_markdown(action_games));
  });
  // One writer a narrative: each is a long text of its own game.
  const std::size_t games = action_games.is_array() ? action_games.size() : 0;
  // The narrative number n starts at 1 while the array index is n - 1. With narrative_count 2 and
  // one game, only n = 1 passes; a count of zero or less adds no narrative writer.
  for (int n = 1; n <= narrative_count && static_cast<std::size_t>(n) <= games; ++n) {
    writers.emplace_back([&action_games, folder, n] {
      write_turn_by_turn_report(action_games[static_cast<std::size_t>(n - 1)], n, folder);
    });
  }
  return writers;
}

void write_turn_reports(const Json& action_games, const std::filesystem::path& folder, int narrative_count) {
  for (const auto& write : turn_report_writers(action_games, folder, narrative_count)) write();
}

void write_turn_reports(const std::vector<ActionGame>& action_games, const std::filesystem::path& folder,
                        int narrative_count) {
  // The temporary JSON list lives until this full statement ends, which covers the writers that
  // refer to it.
  write_turn_reports(action_games_json(action_games), folder, narrative_count);
}

TurnStageOutcome reconstruct_turns_with_reports(const LogSnapshot& log, const CardIndex& cards,
                                                const std::vector<DetailedGame>& games,
                                                const std::filesystem::path& folder) {
  TurnStageOutcome outcome = reconstruct_turns_outcome(log, cards, games);
  write_turn_reports(outcome.action_games, folder);
  return outcome;
}

TurnStageOutcome reconstruct_turns_outcome(const LogSnapshot& log, const CardIndex& cards,
                                           const std::vector<DetailedGame>& games) {
  TurnStageOutcome outcome;
  // Each game's record is built on the worker that replayed it.
  struct Replayed {
    std::size_t turns = 0;
    std::size_t actions = 0;
    Json record;
  };
  // Workers return counts and JSON by value and leave the outcome alone, so the totals below are
  // summed on the calling thread without a lock.
  std::vector<Replayed> replayed = parallel_map<Replayed>(games.size(), [&](std::size_t index) {
    const ActionGame game = reconstruct_game_turns(log, cards, games[index]);
    return Replayed{game.turn_count(), game.action_count(), game.to_json()};
  });
  // get_ref needs action_games to hold an array already, which its default member value ensures.
  auto& records = outcome.action_games.get_ref<Json::array_t&>();
  records.reserve(replayed.size());
  for (Replayed& game : replayed) {
    outcome.turns_reconstructed += static_cast<long long>(game.turns);
    outcome.actions_reconstructed += static_cast<long long>(game.actions);
    records.push_back(std::move(game.record));
  }
  return outcome;
}

}  // namespace tovrin
