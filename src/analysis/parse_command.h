// The parse command: one Arena log from the archive copy to the printed
// ParseSummary.  It archives the log, reads the card index, the match
// records and the latest course deck from one snapshot of the archive copy,
// creates the dated combined session folder and a staging folder, runs the
// stages it is given, writes the session summary and information, copies
// the staging folder into the session folder, moves the `latest` pointer,
// appends the parse history and prints the summary.
//
// The frame never changes; the reconstruction, analysis, routing and
// storage work plugs in as ParseStages.  A stage receives the ParseContext,
// reads what earlier stages kept there and adds its own values and summary
// keys; the summary is always written in PARSE_SUMMARY_KEYS order, so a
// stage only has to add its keys, wherever it runs.
//
// Entry points: run_parse_command (the tovrin-parse executable and the
// launcher's in-process parse) and run_parse (the same without the
// command line, throwing on failure).
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/kept_values.h"
#include "common/clock.h"
#include "common/json.h"
#include "reconstruction/card_index.h"
#include "reconstruction/log_snapshot.h"
#include "reconstruction/match_records.h"

namespace tovrin {

// A command line that does not fit; its message is the argument error.
class ParseUsageError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

class ParseCommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ParseOptions {
  std::filesystem::path log;
  std::filesystem::path cards = "data/reference/arena_card_lookup.json.gz";
  std::optional<std::filesystem::path> output;
  std::filesystem::path config;
  std::filesystem::path overrides;
  std::filesystem::path archive = "archive";
  // The launcher's data root: the analysis root when the settings name
  // none.  Without it (the command on its own) that is "output".
  std::optional<std::filesystem::path> data_root;
  // The parse start; now when unset.  Two parses of one log with the same
  // start into the same folders write the same bytes.
  std::optional<SystemTime> start_time;
};

// Removes the staging folders (tovrin-parse-<pid>-...) under `base`, and
// the scratch files named after them beside them, whose parse no longer
// runs (a killed parse leaves several MB each), and unowned ones of an
// older version after a day.  Every parse calls it on
// its system temporary folder before it makes its own.  Never fails.
void remove_abandoned_staging_folders(const std::filesystem::path& base);

// The folder whose settings.json and card_overrides.json are the defaults
// of --config and --overrides: the installed resources when present, else
// the source tree of this build.
std::filesystem::path installation_folder();

// Reads the command line (without the program name).  `--help` gives
// nullopt.  Throws ParseUsageError for a missing log path, an unknown
// option or an option without its value.
std::optional<ParseOptions> parse_command_line(const std::vector<std::string>& args);
std::string parse_usage_text();
std::string parse_help_text();

// Every key of the ParseSummary in the order in which it is written.
extern const std::vector<std::string> PARSE_SUMMARY_KEYS;
// The last key of the session summary (the summary.json written before the
// storage stages run).
inline constexpr const char* LAST_SESSION_SUMMARY_KEY = "interaction_counts";

// The summary's keys in PARSE_SUMMARY_KEYS order, then any others in the
// order they were added.
Json ordered_summary(const Json& summary);
// The session summary: the keys from matches_detected to
// interaction_counts that are present.
Json session_summary(const Json& summary);

// Everything the frame and the stages know during one parse.
struct ParseContext {
  ParseOptions options;
  // The parse start in the parse clock: dates the archive copy, the session
  // folder, session_info.txt and the history entry.
  ParseClockTime started;
  // The archive copy and its one snapshot, read by every stage up to the
  // database import (the default stages drop the snapshot after it).
  std::filesystem::path archive_copy;
  std::optional<LogSnapshot> log;

  CardIndex cards;
  CardOverrides overrides;
  std::vector<MatchRecord> matches;
  LatestDeck deck;
  std::string commander;  // empty when the deck names none
  std::string deck_identifier;
  std::string deck_fingerprint;
  std::filesystem::path deck_logs_root;
  std::filesystem::path session_directory;
  std::filesystem::path staging;

  // The ParseSummary under construction; stages add their keys here.
  Json summary = Json::object();
  // The number of games detected, for session_info.txt and the history
  // entry; set by the game-boundary stage.
  long long game_count = 0;
  // Values that stages keep for later stages, each under its typed key
  // (kept_values.h, kept_keys.h).
  KeptValues kept;
  // Work started ahead of its stage that reads the kept values and the log
  // while it runs: when the parse fails before that stage, it ends before
  // they go.
  std::vector<std::shared_ptr<void>> ahead_readers;

  // The resource-sampler phase hook; report_phase remembers the phase.
  std::function<void(std::string_view)> phase_sink;
  std::string phase;
  void report_phase(std::string_view name);

  // Where warnings go (the parse clock's fallback warning).
  std::ostream* warnings = nullptr;

  // Work that a stage hands to its own thread (with one worker, done at
  // once): report writing and readers whose results no stage before the
  // end of the reconstruction needs.
  // `work` must only read what no later stage changes.  After the last
  // reconstruction stage, the frame waits for every piece in the order it
  // was started and runs its `then` on the parse's thread (where it may set
  // summary keys); the first failure is rethrown there.  It does the same
  // for the pieces the routing and storage stages start (such as taking
  // apart the values they release) after the storage stages.
  void beside(std::function<void()> work, std::function<void(ParseContext&)> then = {});
  void finish_beside();
  // Waits for every piece still running and drops their results and
  // failures: the parse is failing already.
  void abandon_beside() noexcept;

  ~ParseContext();

 private:
  struct BesideWork;
  std::vector<std::shared_ptr<BesideWork>> beside_;
};

using ParseStage = std::function<void(ParseContext&)>;

// The stage slots of the frame, each run in list order.
struct ParseStages {
  // Log diagnosis.  Runs on the snapshot right after the archive copy; it
  // must never throw.
  std::vector<ParseStage> diagnosis;
  // Reconstruction, analysis and deck stages, after the base files are in
  // the staging folder and before the session summary is written.
  std::vector<ParseStage> reconstruction;
  // Per-deck routing, after the staging folder is copied into the session
  // folder.
  std::vector<ParseStage> routing;
  // Database import, statistics, dashboard, exports and release status,
  // after the staging folder is gone and before `latest` moves.  Each
  // reports its own phase.
  std::vector<ParseStage> storage;
};

// The stages of the reconstruction and analysis layers (parse_stages.cpp),
// up to the database import.  The program's parses run the whole list of
// packages/parse_pipeline.h, which adds the stages of higher layers.
ParseStages default_parse_stages();

// One parse; returns the final summary.  Throws on the first failure, after
// removing the staging folder.
Json run_parse(const ParseOptions& options, const ParseStages& stages, std::ostream& warnings,
               const std::function<void(std::string_view)>& phase_sink = {});

// The command: reads the command line, parses (the one-argument-list form
// with default_parse_stages), prints the summary (indent
// 2, ASCII, one newline) on `out`.  Returns 0 on success, 1 on a failed
// parse (its message on `err`), 2 on a bad command line (usage on `err`,
// nothing read or written).
int run_parse_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int run_parse_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                      const ParseStages& stages, const std::function<void(std::string_view)>& phase_sink = {});

}  // namespace tovrin
