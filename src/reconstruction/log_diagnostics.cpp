/*
 * Counts marker words in a log's indexed JSON lines and turns the counts into a verdict on whether
 * games can be rebuilt from it. A diagnosis covers one log; log_row condenses one into a row for
 * each of the two files, and inspect_arena_logs joins the rows with the Detailed Logs setting into
 * a report. The dialog text and the onboarding state are then derived from that report alone,
 * mainly from its two flags, so neither reads a log again. A log or registry value that cannot be
 * read becomes an ordinary result (a warning, or nullopt) instead of an exception.
 */
#include "reconstruction/log_diagnostics.h"

#include <array>
#include <chrono>
#include <optional>
#include <string_view>
#include <system_error>
#include <variant>

#include "platform/arena_paths.h"

namespace tovrin {

namespace {

// One structure to look for: the key its count is stored under, and the word that shows a record
// carries it. The optional second marker is an alternative spelling; either one is enough.
// count_at looks the names up as text, so renaming one here without changing log_row would turn
// its count into 0.
struct ExpectedStructure {
  const char* name;
  LogWord marker;
  std::optional<LogWord> other_marker;
};

// Letter case matters: the markers are Arena's own key names.  A course
// deck's record is a CourseDeck or a CourseDeckSummary; the second holds
// the first, so one marker finds both.
constexpr std::array<ExpectedStructure, 4> EXPECTED_STRUCTURES = {{
    {"gre_messages", LogWord::GRE_TO_CLIENT_EVENT, std::nullopt},
    {"game_state", LogWord::GAME_STATE_MESSAGE, std::nullopt},
    {"course_decks", LogWord::COURSE_DECK, std::nullopt},
    {"matches", LogWord::MATCH_ID, LogWord::MATCH_ID_CAPITALS},
}};

constexpr const char* RECOMMEND_REVIEW = "Review parser compatibility before trusting coaching output.";
constexpr const char* RECOMMEND_NOTHING = "No structural regression was detected.";

// Answers once per record, so a record that holds both spellings of a marker still adds 1 to the
// count, not 2.
bool carries(LogWords words, const ExpectedStructure& structure) {
  return words.holds(structure.marker) || (structure.other_marker && words.holds(*structure.other_marker));
}

// Expects counts in the order of EXPECTED_STRUCTURES. A single zero count is enough for a warning:
// counts of 12, 40, 0 and 2 give status "warning" and list only "course_decks" as missing,
// although such a log still has the game states and match ids that log_row asks for.
LogDiagnosis diagnosis_record(long long records_read, bool reading_failed, const std::array<long long, 4>& counts) {
  Json expected = Json::object();
  Json missing = Json::array();
  for (std::size_t i = 0; i < EXPECTED_STRUCTURES.size(); ++i) {
    expected[EXPECTED_STRUCTURES[i].name] = counts[i];
    if (counts[i] == 0) missing.push_back(EXPECTED_STRUCTURES[i].name);
  }
  LogDiagnosis diagnosis = Json::object();
  diagnosis["status"] = records_read > 0 && missing.empty() ? "healthy" : "warning";
  diagnosis["records_read"] = records_read;
  // A flag in number form, 0 or 1, for the log as a whole; it does not count bad lines.
  diagnosis["malformed_sections"] = reading_failed ? 1 : 0;
  diagnosis["expected_record_counts"] = std::move(expected);
  // Taken before the next line moves the list away, since the recommendation below still depends
  // on it.
  const bool complete = missing.empty();
  diagnosis["missing_expected_structures"] = std::move(missing);
  diagnosis["recommendation"] = complete ? RECOMMEND_NOTHING : RECOMMEND_REVIEW;
  return diagnosis;
}

// Gives 0 for a structure the diagnosis does not list or whose count is not an integer.
long long count_at(const Json& diagnosis, const char* structure) {
  const Json& counts = diagnosis.at("expected_record_counts");
  auto found = counts.find(structure);
  return found != counts.end() && found->is_number_integer() ? found->get<long long>() : 0;
}

// Seconds since the Unix epoch, or 0.0 when the time cannot be read. The file clock may count from
// another epoch, so the time is converted to the system clock before it is turned into a number.
double modified_seconds(const std::filesystem::path& path) {
  std::error_code error;
  const auto written = std::filesystem::last_write_time(path, error);
  if (error) return 0.0;
  const auto since_epoch = std::filesystem::file_time_type::clock::to_sys(written).time_since_epoch();
  return std::chrono::duration<double>(since_epoch).count();
}

// Builds the report row of one log. games_possible is shared by the calls for both files: a row
// can set it but never clears it, so one usable log is enough whatever the order of the calls.
Json log_row(const std::filesystem::path& folder, const char* name, bool& games_possible) {
  const std::filesystem::path path = folder / name;
  Json row = Json::object();
  row["name"] = name;
  std::error_code error;
  // With an error code the test does not throw: a folder that is absent or cannot be read gives
  // false and is reported as a missing log.
  if (!std::filesystem::is_regular_file(path, error)) {
    // A missing log's row ends here without size or counts, which is why diagnostics_text tests
    // "exists" before it reads them.
    row["exists"] = false;
    row["status"] = "missing";
    row["games_possible"] = false;
    return row;
  }
  const LogDiagnosis diagnosis = diagnose_log(path);
  const auto size = std::filesystem::file_size(path, error);
  row["exists"] = true;
  row["path"] = path.string();
  // On failure file_size returns the largest value of its type, so the error is tested before the
  // number is used.
  row["size"] = error ? 0 : static_cast<long long>(size);
  row["modified"] = modified_seconds(path);
  row["status"] = diagnosis["status"];
  row["records_read"] = diagnosis["records_read"];
  row["gre_messages"] = count_at(diagnosis, "gre_messages");
  row["game_state"] = count_at(diagnosis, "game_state");
  row["matches"] = count_at(diagnosis, "matches");
  // Both counts must come from the same file, though not from the same record. Game states found
  // only in Player.log and match ids found only in Player-prev.log leave both rows at false.
  const bool possible = count_at(diagnosis, "game_state") > 0 && count_at(diagnosis, "matches") > 0;
  row["games_possible"] = possible;
  row["recommendation"] = diagnosis["recommendation"];
  games_possible = games_possible || possible;
  return row;
}

// A key that is missing or holds something other than a boolean reads as false, so an incomplete
// report is shown as "not detected" and does not fail.
bool flag_of(const Json& report, const char* key) {
  auto found = report.find(key);
  return found != report.end() && found->is_boolean() && found->get<bool>();
}

long long number_of(const Json& row, const char* key) {
  auto found = row.find(key);
  return found != row.end() && found->is_number_integer() ? found->get<long long>() : 0;
}

// "attention_needed" -> "Attention Needed".
std::string status_words(std::string status) {
  // True until the first letter of a word has been handled. Only the ASCII letters are changed, by
  // range, so the result does not depend on the locale.
  bool word_start = true;
  for (char& c : status) {
    if (c == '_') c = ' ';
    if (c == ' ') {
      word_start = true;
    } else if (word_start) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      word_start = false;
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return status;
}

}  // namespace

// Works from the index alone and parses no JSON. One record can add to several counts, so the
// counts may sum to more than records_read.
LogDiagnosis diagnose_log(const LogSnapshot& log) {
  std::array<long long, 4> counts{};
  long long records_read = 0;
  // A record is a JSON line; the index knows the words its text holds as
  // logged, so no line is read again.
  for (const std::size_t line : log.json_lines()) {
    ++records_read;
    const LogWords words = log.json_words(line);
    for (std::size_t i = 0; i < EXPECTED_STRUCTURES.size(); ++i) {
      if (carries(words, EXPECTED_STRUCTURES[i])) ++counts[i];
    }
  }
  return diagnosis_record(records_read, false, counts);
}

LogDiagnosis diagnose_log(const std::filesystem::path& log_path) {
  try {
    // The snapshot is a temporary that lives until the counting returns; the diagnosis keeps no
    // reference to it.
    return diagnose_log(LogSnapshot::open(log_path));
  } catch (const std::exception&) {
    // The snapshot is read whole before counting, so a reading failure
    // leaves no partial count.
    return diagnosis_record(0, true, {});
  }
}

Json inspect_arena_logs(const std::filesystem::path& log_folder, std::optional<bool> detailed_logs_enabled) {
  bool games_possible = false;
  Json logs = Json::array();
  logs.push_back(log_row(log_folder, "Player.log", games_possible));
  logs.push_back(log_row(log_folder, "Player-prev.log", games_possible));
  // From here on an unknown setting is treated like one that is off.
  const bool setting_on = detailed_logs_enabled.value_or(false);

  Json report = Json::object();
  // The setting has no say in the status: with Detailed Logs on but no game recorded, the report
  // still asks for attention.
  report["status"] = games_possible ? "healthy" : "attention_needed";
  report["logs"] = std::move(logs);
  // Gameplay records count as evidence for the setting, even when it is unknown or reads as off.
  report["detailed_logs_likely_enabled"] = games_possible || setting_on;
  report["gameplay_records_detected"] = games_possible;
  if (games_possible) {
    report["guidance"] = "At least one Arena log contains match and game-state records.";
  } else if (setting_on) {
    report["guidance"] =
        "Detailed Logs are enabled, but no gameplay records are present yet. Play a game, return to Arena's main "
        "screen, and check again.";
  } else {
    report["guidance"] =
        "No gameplay records were found. In Arena, open Options > Account and enable Detailed Logs, then restart "
        "Arena before playing.";
  }
  return report;
}

// As no setting is passed, both flags of this report have the same value, and the guidance for
// "enabled, but no records yet" cannot appear in it.
Json default_arena_log_report(const platform::Environment& env) {
  return inspect_arena_logs(platform::arena_log_folder(env), std::nullopt);
}

std::optional<bool> windows_detailed_logs_enabled(const platform::Registry& registry) {
  try {
    const auto value = registry.read(std::string(platform::ARENA_REGISTRY_KEY), DETAILED_LOGS_REGISTRY_VALUE);
    if (!value) return std::nullopt;
    // A number means on when it is not zero, a text when it is not empty. If the value held
    // neither type, std::get would throw and the handler below would answer nullopt.
    if (const auto* number = std::get_if<std::uint32_t>(&*value)) return *number != 0;
    return !std::get<std::string>(*value).empty();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<bool> windows_detailed_logs_enabled(const platform::Environment& env) {
  try {
    const auto registry = platform::arena_registry(env);
    if (!registry) return std::nullopt;
    return windows_detailed_logs_enabled(*registry);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Puts a comma wherever the digits still to come are a multiple of three. 1234567 has seven
// digits, so commas go before the second (six left) and the fifth (three left): 1,234,567.
std::string grouped_count(long long value) {
  const bool negative = value < 0;
  std::string digits = std::to_string(value);
  // The sign is cut from the text, not removed by negating the number, because the smallest long
  // long has no positive counterpart. Left in place it would count as a digit and turn -123 into
  // "-,123".
  if (negative) digits.erase(0, 1);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return negative ? "-" + grouped : grouped;
}

// Reads the report leniently: without a "logs" array the file section is left out, and the setting
// and guidance lines still follow.
std::string diagnostics_text(const Json& report) {
  std::string text = "Arena Log Diagnostics\n";
  auto logs = report.find("logs");
  if (logs != report.end() && logs->is_array()) {
    for (const Json& row : *logs) {
      const std::string name = member_text_or_empty(row, "name");
      if (!flag_of(row, "exists")) {
        text += "\n" + name + ": Not found";
        continue;
      }
      text += "\n" + name + ": " + status_words(member_text_or_empty(row, "status"));
      text += "\n  Size: " + grouped_count(number_of(row, "size")) + " bytes";
      text += "\n  Match records: " + grouped_count(number_of(row, "matches"));
      text += "\n  Game-state records: " + grouped_count(number_of(row, "game_state"));
    }
  }
  std::string state = "Not detected";
  // Tested first because a report with gameplay records has the other flag set too; in the reverse
  // order this state would never be shown.
  if (flag_of(report, "gameplay_records_detected")) {
    state = "Gameplay records detected";
  } else if (flag_of(report, "detailed_logs_likely_enabled")) {
    state = "Enabled; awaiting a game";
  }
  text += "\n\nDetailed Logs: " + state;
  text += "\n" + member_text_or_empty(report, "guidance");
  text +=
      "\n\nArena rotates the previous session into Player-prev.log. Tovrin checks both files and protects duplicate "
      "imports by content hash.";
  return text;
}

// Tries the strongest evidence first: recorded games, then the setting, then the user's word. An
// acknowledgement therefore changes the result only when neither flag is set, and even then
// needs_attention stays true.
Json detailed_logs_onboarding_state(const Json& report, bool acknowledged) {
  Json state = Json::object();
  if (flag_of(report, "gameplay_records_detected")) {
    state["state"] = "verified";
    state["needs_attention"] = false;
    state["message"] = "Detailed gameplay records were detected. Tovrin is ready to reconstruct new games.";
  } else if (flag_of(report, "detailed_logs_likely_enabled")) {
    state["state"] = "no_game_yet";
    state["needs_attention"] = false;
    state["message"] = "Detailed Logs appear enabled, but no reconstructable game has been recorded yet.";
  } else if (acknowledged) {
    state["state"] = "acknowledged_unverified";
    state["needs_attention"] = true;
    state["message"] = "Detailed Logs were acknowledged but have not been verified. Check Arena before playing.";
  } else {
    state["state"] = "not_detected";
    state["needs_attention"] = true;
    state["message"] =
        "Before playing, enable Options > Account > Detailed Logs (Plugin Support) in Arena, then restart Arena.";
  }
  return state;
}

}  // namespace tovrin
