#include "analysis/parse_command.h"

#include <algorithm>
#include <exception>
#include <future>
#include <ostream>
#include <random>

#include "analysis/session_folders.h"
#include "common/build_config.h"
#include "common/build_paths.h"
#include "common/files.h"
#include "common/freed_memory.h"
#include "common/worker_pool.h"
#include "platform/process.h"
#include "state/settings.h"

namespace tovrin {
namespace fs = std::filesystem;

const std::vector<std::string> PARSE_SUMMARY_KEYS = {
    "matches_detected",
    "completed_matches",
    "wins",
    "losses",
    "unknown",
    "latest_main_deck_cards",
    "latest_command_zone_cards",
    "unresolved_card_ids",
    "arena_log_diagnostics",
    "games_detected",
    "games_completed",
    "games_with_confident_results",
    "games_with_confident_commanders",
    "zone_events",
    "zone_instances_seen",
    "turns_reconstructed",
    "actions_reconstructed",
    "commander",
    "commander_casts",
    "commander_removals",
    "wins_without_resolving_commander",
    "source_log_archive",
    "deck_identifier",
    "deck_fingerprint",
    "session_directory",
    "combat_sequences",
    "tactical_plays_detected",
    "gameplay_insights_games",
    "deck_groups_detected",
    "archive_groups_detected",
    "deck_groups",
    "card_identity_records",
    "unresolved_or_inferred_cards",
    "interaction_events",
    "interaction_counts",
    "routed_packages",
    "coaching",
    "database_import",
    "historical_statistics",
    "card_performance",
    "dashboard",
    "automatic_coaching_exports",
    "automatic_coaching_export_status",
    "release_status_file",
    "latest_path",
    "latest_mode",
};

namespace {

constexpr const char* PROGRAM = "tovrin-parse";
constexpr const char* DESCRIPTION =
    "Parse MTG Arena Player.log files with deck-specific session output and gameplay analysis.";

struct CommandOption {
  const char* name;
  const char* metavar;
  const char* help;
};

constexpr CommandOption OPTIONS[] = {
    {"--cards", "CARDS", nullptr},
    {"--output", "OUTPUT", "Override config.json output_root"},
    {"--config", "CONFIG", "Path to settings.json (legacy config.json remains supported)"},
    {"--overrides", "OVERRIDES", "Arena grpId override file"},
    {"--archive", "ARCHIVE", "Processed log archive directory (default: archive)"},
};

std::string path_text(const fs::path& path) { return path.string(); }

constexpr std::string_view STAGING_PREFIX = "tovrin-parse-";
// A staging folder of an older version names no owner; one that old is no
// running parse's.
constexpr auto UNOWNED_STAGING_AGE = std::chrono::hours(24);

// The owner's process id of a staging folder named
// tovrin-parse-<pid>-<random>, or none.
std::optional<long> staging_owner(std::string_view name) {
  if (!name.starts_with(STAGING_PREFIX)) return std::nullopt;
  name.remove_prefix(STAGING_PREFIX.size());
  const std::size_t dash = name.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash > 9) return std::nullopt;
  long pid = 0;
  for (const char c : name.substr(0, dash)) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

}  // namespace

void remove_abandoned_staging_folders(const fs::path& base) {
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(STAGING_PREFIX)) continue;
    // A parse's staging folder, or a scratch file beside it.
    std::error_code entry_error;
    if (it->is_symlink(entry_error) || !(it->is_directory(entry_error) || it->is_regular_file(entry_error))) continue;
    if (const std::optional<long> owner = staging_owner(name)) {
      if (platform::process_running(*owner)) continue;
    } else {
      const auto modified = fs::last_write_time(it->path(), entry_error);
      if (entry_error || now - modified < UNOWNED_STAGING_AGE) continue;
    }
    fs::remove_all(it->path(), entry_error);
  }
}

namespace {

// Removes the staging folder however the parse ends.  Its name carries
// this process's id, so that a later parse can tell the folder of a killed
// parse from that of one still running.
class StagingFolder {
 public:
  StagingFolder() {
    const fs::path base = fs::temp_directory_path();
    remove_abandoned_staging_folders(base);
    const std::string owner = std::string(STAGING_PREFIX) + std::to_string(current_process_id()) + "-";
    std::random_device device;
    for (int attempt = 0; attempt < 100; ++attempt) {
      const fs::path candidate = base / (owner + std::to_string(device()) + std::to_string(device()));
      if (fs::create_directory(candidate)) {
        path_ = candidate;
        return;
      }
    }
    throw ParseCommandError("Could not create a staging folder in " + base.string() + ".");
  }
  ~StagingFolder() { remove(); }
  void remove() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
    path_.clear();
  }
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The walks over the log read it from the file, but a stage may still look
// up lines of its own through the mapping: between stages the pages it
// faulted in go back to the system, so that the next stage's values are
// built without them counting as the process's memory.
void run_stages(const std::vector<ParseStage>& stages, ParseContext& context) {
  for (const ParseStage& stage : stages) {
    stage(context);
    if (context.log) context.log->release_resident_pages();
  }
}

long long count_of(const Json& summary, const char* key) {
  const auto it = summary.find(key);
  return it != summary.end() && it->is_number_integer() ? it->get<long long>() : 0;
}

}  // namespace

struct ParseContext::BesideWork {
  std::future<void> done;
  std::function<void(ParseContext&)> then;
};

void ParseContext::beside(std::function<void()> work, std::function<void(ParseContext&)> then) {
  auto piece = std::make_shared<BesideWork>();
  // With one worker the parse keeps to one thread: the work runs now.
  piece->done = std::async(background_launch(), [work = std::move(work)] {
    const WorkerScope worker;
    work();
  });
  if (worker_count() <= 1) piece->done.wait();
  piece->then = std::move(then);
  beside_.push_back(std::move(piece));
}

void ParseContext::finish_beside() {
  std::vector<std::shared_ptr<BesideWork>> pieces = std::move(beside_);
  beside_.clear();
  std::exception_ptr failure;
  for (const auto& piece : pieces) {
    try {
      piece->done.get();
      if (!failure && piece->then) piece->then(*this);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

void ParseContext::abandon_beside() noexcept {
  for (const auto& piece : beside_) {
    if (piece->done.valid()) piece->done.wait();
  }
  beside_.clear();
}

ParseContext::~ParseContext() {
  abandon_beside();
  ahead_readers.clear();
}

void ParseContext::report_phase(std::string_view name) {
  phase = std::string(name);
  if (phase_sink) phase_sink(name);
}

fs::path installation_folder() {
  const fs::path installed = installed_resource_root();
  std::error_code ec;
  if (fs::exists(installed / "card_overrides.json", ec)) return installed;
  return source_resource_root();
}

std::string parse_usage_text() {
  return std::string("usage: ") + PROGRAM +
         " [-h] [--cards CARDS] [--output OUTPUT] [--config CONFIG]\n"
         "                    [--overrides OVERRIDES] [--archive ARCHIVE]\n"
         "                    log\n";
}

std::string parse_help_text() {
  std::string text = parse_usage_text() + "\n" + DESCRIPTION + "\n\npositional arguments:\n  log\n\noptions:\n" +
                     "  -h, --help            show this help message and exit\n";
  for (const CommandOption& option : OPTIONS) {
    std::string left = std::string("  ") + option.name + " " + option.metavar;
    if (option.help == nullptr) {
      text += left + "\n";
      continue;
    }
    if (left.size() < 24) {
      left.resize(24, ' ');
      text += left + option.help + "\n";
    } else {
      text += left + "\n                        " + option.help + "\n";
    }
  }
  return text;
}

std::optional<ParseOptions> parse_command_line(const std::vector<std::string>& args) {
  ParseOptions options;
  const fs::path install = installation_folder();
  options.config = install / "settings.json";
  options.overrides = install / "card_overrides.json";
  std::vector<std::string> positional;
  std::vector<std::string> unknown;
  bool only_positional = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (only_positional || arg.empty() || arg[0] != '-' || arg == "-") {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      only_positional = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") return std::nullopt;
    const std::size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    const CommandOption* known = nullptr;
    for (const CommandOption& option : OPTIONS) {
      if (name == option.name) known = &option;
    }
    if (known == nullptr) {
      unknown.push_back(arg);
      continue;
    }
    std::string value;
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < args.size() && (args[i + 1].empty() || args[i + 1][0] != '-' || args[i + 1] == "-")) {
      value = args[++i];
    } else {
      throw ParseUsageError(std::string("argument ") + known->name + ": expected one argument");
    }
    if (name == "--cards") options.cards = value;
    else if (name == "--output") options.output = fs::path(value);
    else if (name == "--config") options.config = value;
    else if (name == "--overrides") options.overrides = value;
    else if (name == "--archive") options.archive = value;
  }
  if (positional.empty()) throw ParseUsageError("the following arguments are required: log");
  for (std::size_t i = 1; i < positional.size(); ++i) unknown.push_back(positional[i]);
  if (!unknown.empty()) {
    std::string list;
    for (const std::string& u : unknown) list += (list.empty() ? "" : " ") + u;
    throw ParseUsageError("unrecognized arguments: " + list);
  }
  options.log = positional.front();
  return options;
}

Json ordered_summary(const Json& summary) {
  Json ordered = Json::object();
  for (const std::string& key : PARSE_SUMMARY_KEYS) {
    const auto it = summary.find(key);
    if (it != summary.end()) ordered[key] = *it;
  }
  for (const auto& [key, value] : summary.items()) {
    if (!ordered.contains(key)) ordered[key] = value;
  }
  return ordered;
}

Json session_summary(const Json& summary) {
  Json session = Json::object();
  for (const std::string& key : PARSE_SUMMARY_KEYS) {
    const auto it = summary.find(key);
    if (it != summary.end()) session[key] = *it;
    if (key == LAST_SESSION_SUMMARY_KEY) break;
  }
  return session;
}

namespace {

// Copies the log into the archive and opens the copy: the snapshot every
// stage reads, since the game may still be appending to the log itself.
void archive_source_log(ParseContext& context, const ParseOptions& options) {
  // A parse that was killed while it copied leaves its temporary, up to the
  // log's size, beside the copies; nothing else would ever remove it.
  remove_abandoned_temporaries(options.archive, platform::process_running);
  ArchivedLog archived = archive_and_open_source_log(options.log, options.archive, context.started);
  context.archive_copy = std::move(archived.archive_copy);
  context.log.emplace(std::move(archived.log));
  // The index's parsers and block lists are gone now.  The readers started
  // next walk the log side by side, each with its window of lines and
  // their values: with the index's freed pages still held beside them,
  // that would be the parse's peak.
  hand_back_freed_memory();
  // The session information and the import name the log by its hash; it is
  // computed beside the stages instead of in their way.
  context.beside([&log = *context.log] { static_cast<void>(log.sha256()); });
}

// The overrides, the matches and the latest course deck need no card
// index, so they are read while it may still be loading.  A failure is
// raised where it always was: after the card index's own, and the log's
// after the overrides are applied to the index.
void read_matches_and_deck(ParseContext& context, const ParseOptions& options, std::future<CardIndex>& cards_ahead) {
  std::exception_ptr overrides_failure;
  std::exception_ptr log_failure;
  Json course_deck;
  try {
    context.overrides = load_overrides(options.overrides);
  } catch (...) {
    overrides_failure = std::current_exception();
  }
  if (!overrides_failure) {
    try {
      context.matches = parse_matches(*context.log);
      course_deck = find_latest_course_deck(*context.log);
    } catch (...) {
      log_failure = std::current_exception();
    }
  }
  context.cards = cards_ahead.get();
  if (overrides_failure) std::rethrow_exception(overrides_failure);
  apply_overrides_to_card_index(context.cards, context.overrides);
  if (log_failure) std::rethrow_exception(log_failure);
  context.deck = latest_deck_from(course_deck, context.cards);
  apply_overrides_to_deck(context.deck, context.overrides);
  context.commander = context.deck.commander();
  std::tie(context.deck_identifier, context.deck_fingerprint) = identify_deck(context.deck);
}

// The wins and losses as the session's own files state them, which the
// history entry repeats.
struct SessionRecord {
  long long wins = 0;
  long long losses = 0;
};

// The session's files are written into a staging folder, then copied to
// the session folder and routed; the staging folder never outlives this.
SessionRecord write_session_outputs(ParseContext& context, const ParseOptions& options, const ParseStages& stages) {
  StagingFolder staging;
  context.staging = staging.path();
  context.report_phase("reconstructing_evidence");

  const Json base = write_outputs(context.matches, context.deck, context.staging);
  for (const auto& [key, value] : base.items()) context.summary[key] = value;
  try {
    run_stages(stages.reconstruction, context);
    context.finish_beside();
  } catch (...) {
    // Nothing may still be writing into the staging folder when it goes.
    context.abandon_beside();
    throw;
  }

  // The frame's own values, unless a stage already set them with its own.
  auto set_default = [&context](const char* key, Json value) {
    if (!context.summary.contains(key)) context.summary[key] = std::move(value);
  };
  set_default("commander", context.commander.empty() ? Json() : Json(context.commander));
  set_default("source_log_archive", path_text(context.archive_copy));
  set_default("deck_identifier", context.deck_identifier);
  set_default("deck_fingerprint", context.deck_fingerprint);
  set_default("session_directory", path_text(context.session_directory));

  context.report_phase("writing_session_outputs");
  write_file(context.staging / "summary.json", report_json(session_summary(context.summary)));
  const SessionRecord record{count_of(context.summary, "wins"), count_of(context.summary, "losses")};
  const fs::path info = write_session_info(context.staging, options.log, context.commander, record.wins, record.losses,
                                           count_of(context.summary, "unknown"), context.game_count, context.started,
                                           context.archive_copy, context.log->sha256());
  append_text_lines(info,
                    {"Deck identifier: " + context.deck_identifier, "Deck fingerprint: " + context.deck_fingerprint,
                     "Archived log filename: " + context.archive_copy.filename().string()});
  copy_root_reports(context.staging, context.session_directory);
  run_stages(stages.routing, context);
  staging.remove();
  context.staging.clear();
  return record;
}

// The last steps once the games are stored: the export status, the
// `latest` pointer, the final summary and the history entry.
Json finish_parse(ParseContext& context, const ParseOptions& options, const SessionRecord& record) {
  if (context.phase != "writing_exports") context.report_phase("writing_exports");
  {
    const auto exports = context.summary.find("automatic_coaching_exports");
    const bool created = exports != context.summary.end() && exports->is_array() && !exports->empty();
    context.summary["automatic_coaching_export_status"] = created ? "created" : "skipped_no_new_or_upgraded_games";
  }
  // What the routing and storage stages handed beside them is done before
  // the parse counts as complete.
  context.finish_beside();
  const fs::path session_root = context.deck_logs_root / "_Combined_Sessions" / "Session_Combined";
  const LatestPointer latest = update_latest_pointer(session_root, context.session_directory);
  context.summary["latest_path"] = path_text(latest.path);
  context.summary["latest_mode"] = latest.mode;

  const Json final_summary = ordered_summary(context.summary);
  const std::string final_text = report_json(final_summary);
  write_file(context.session_directory / "summary.json", final_text);
  if (latest.mode == "key_file_copy") write_file(latest.path / "summary.json", final_text);

  Json entry = Json::object();
  entry["parse_date"] = context.started.iso_with_offset;
  entry["deck_identifier"] = context.deck_identifier;
  entry["deck_fingerprint"] = context.deck_fingerprint;
  entry["source_filename"] = fs::path(options.log).filename().string();
  entry["archived_log_filename"] = context.archive_copy.filename().string();
  entry["match_record"] = std::to_string(record.wins) + "-" + std::to_string(record.losses);
  entry["number_of_games"] = context.game_count;
  entry["session_directory"] = path_text(context.session_directory);
  append_history(context.deck_logs_root, entry, context.warnings);

  context.report_phase("complete");
  return final_summary;
}

}  // namespace

Json run_parse(const ParseOptions& options, const ParseStages& stages, std::ostream& warnings,
               const std::function<void(std::string_view)>& phase_sink) {
  ParseContext context;
  context.options = options;
  context.phase_sink = phase_sink;
  context.warnings = &warnings;

  // The one parse start: it dates every file this parse leaves.
  std::string clock_warning;
  context.started = options.start_time ? as_local(*options.start_time, &clock_warning) : now_local(&clock_warning);
  if (!clock_warning.empty()) warnings << clock_warning << "\n";
  context.report_phase("reading_source");

  start_workers();
  // Freed pages are handed back at the allocator's own pace, and by the
  // parse only where a stage cannot reuse them (after the log's index).
  // Handing them back every few megabytes instead
  // kept the peak some 3 MiB lower and cost a third of the parse's CPU
  // time: each hand-back stops every core the parse runs on, and the
  // pages are faulted in again moments later.
  // The card index is read while the log is copied and indexed: neither
  // needs the other.  Its records are packed on the pool's workers, shared
  // with the log's index (the pool's helpers serve both), so the thread is
  // no worker of its own.
  std::future<CardIndex> cards_ahead =
      std::async(background_launch(), [path = options.cards] { return load_card_index(path); });
  archive_source_log(context, options);
  run_stages(stages.diagnosis, context);
  read_matches_and_deck(context, options, cards_ahead);

  context.deck_logs_root =
      options.output ? *options.output : configured_deck_logs_root(options.config, options.data_root);
  context.session_directory =
      unique_session_dir(context.deck_logs_root / "_Combined_Sessions", "Session_Combined", context.started);
  const SessionRecord record = write_session_outputs(context, options, stages);

  context.report_phase("importing_database");
  run_stages(stages.storage, context);
  return finish_parse(context, options, record);
}

int run_parse_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  return run_parse_command(args, out, err, default_parse_stages());
}

int run_parse_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                      const ParseStages& stages, const std::function<void(std::string_view)>& phase_sink) {
  std::optional<ParseOptions> options;
  try {
    options = parse_command_line(args);
  } catch (const ParseUsageError& e) {
    err << parse_usage_text() << PROGRAM << ": error: " << e.what() << "\n";
    return 2;
  }
  if (!options) {
    out << parse_help_text();
    return 0;
  }
  try {
    const Json summary = run_parse(*options, stages, err, phase_sink);
    out << report_json(summary) << "\n";
    out.flush();
    return 0;
  } catch (const std::exception& e) {
    err << e.what() << "\n";
    return 1;
  }
}

}  // namespace tovrin
