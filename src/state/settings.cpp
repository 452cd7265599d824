/*
 * Merges the settings file with built-in defaults and derives from the result the folders for the
 * database and for each deck's output. load_config fills in the defaults first, refuses a file it
 * cannot use, then copies the file's keys over them, so later lookups read one map. The root and
 * database lookups go through non_empty_text and move to their next fallback when a key gives no
 * usable text. No state is kept between calls: the overloads that take a settings path read the
 * file again each time.
 */
#include "state/settings.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "common/files.h"
#include "platform/environment.h"
#include "state/path_rules.h"

namespace tovrin {
namespace {

// A key's text when it is set to a non-empty text; anything else counts as
// unset, as an empty folder would silently mean the working folder.
std::optional<std::string> non_empty_text(const Json& config, const char* key) {
  const auto it = config.find(key);
  if (it == config.end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
  return it->get<std::string>();
}

// The fallback serves a map that did not come from load_config, since that function refuses an
// analysis_root that is null, blank or not a text.
std::string analysis_root_text(const Json& config) {
  return non_empty_text(config, "analysis_root").value_or(PARSE_SIDE_ANALYSIS_ROOT);
}

// Returns a view into the given text, so the text must outlive the result. An all-blank text gives
// an empty view; for " ab " first is 1 and the last match is 2, so two characters are kept.
std::string_view trim_white(std::string_view text) {
  constexpr std::string_view WHITE = " \t\n\r\f\v";
  const std::size_t first = text.find_first_not_of(WHITE);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(WHITE) - first + 1);
}

// Accepts letter-like and other numbers beside decimal digits, so a Roman numeral sign or a
// superscript two stays in a folder name.
bool letter_or_digit(UChar32 c) {
  if (u_isalpha(c)) return true;
  const auto category = u_charType(c);
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

// Characters other than letters, digits, blanks and "-" become "_", so the
// name is safe as one folder name on every file system.
std::string clean_folder_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::int32_t i = 0;
  const auto length = static_cast<std::int32_t>(text.size());
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c = 0;
    // U8_NEXT moves i past one whole character and sets c negative for malformed UTF-8. The bytes
    // from start to i are then copied unchanged, two for "é", or replaced by a single underscore,
    // so "Mk/2" becomes "Mk_2".
    U8_NEXT(text.data(), i, length, c);
    if (c >= 0 && (c == ' ' || c == '-' || letter_or_digit(c))) {
      out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    } else {
      out.push_back('_');
    }
  }
  return out;
}

// The folder keys that decide where the database and the reports go.  A
// key that is there but names no folder is a damaged file, not a choice:
// the defaults would put a second database somewhere else.  deck_logs_root
// may be null, which takes <analysis_root>/Deck Logs.
constexpr const char* FOLDER_KEYS[] = {"analysis_root", "deck_logs_root"};

}  // namespace

std::optional<std::string> damaged_folder_setting(const Json& file) {
  for (const char* key : FOLDER_KEYS) {
    const auto it = file.find(key);
    if (it == file.end()) continue;
    // Trimming makes this stricter than non_empty_text: a text of blanks is refused here, and the
    // message calls it an empty text.
    if (it->is_string() && !trim_white(it->get_ref<const std::string&>()).empty()) continue;
    if (it->is_null() && std::string_view(key) == "deck_logs_root") continue;
    const char* found = it->is_string() ? "an empty text" : it->is_null() ? "null" : "not a text";
    return std::string("the setting ") + key + " must name a folder, but it is " + found;
  }
  return std::nullopt;
}

Json default_config() {
  Json config = Json::object();
  config["analysis_root"] = PARSE_SIDE_ANALYSIS_ROOT;
  config["output_root"] = nullptr;
  config["deck_logs_root"] = nullptr;
  config["deck_folder_map"] = Json::object();
  config["database_name"] = DEFAULT_DATABASE_NAME;
  config["archive_only_event_patterns"] = Json::array({"MWM_", "MidWeek", "Draft", "Sealed", "Cube", "Festival"});
  config["tracked_event_patterns"] = Json::array();
  return config;
}

Json load_config(const std::filesystem::path& settings_path, const std::optional<std::filesystem::path>& data_root) {
  Json config = default_config();
  // Set before the file is laid over the defaults, so an analysis_root in the file still wins over
  // the data root.
  if (data_root) config["analysis_root"] = path_text(*data_root);
  std::error_code ec;
  // symlink_status looks at the link itself while exists follows it; only the two together tell a
  // dangling link from a file that is simply not there.
  const auto status = std::filesystem::symlink_status(settings_path, ec);
  if (std::filesystem::is_symlink(status) && !std::filesystem::exists(settings_path, ec)) {
    // Read as missing, it would send the database and the reports to the
    // defaults, far from the player's data.
    throw SettingsError("Config file " + settings_path.string() +
                        " is a link to a file that does not exist; it was left as it is.");
  }
  if (!path_present(settings_path)) return config;
  Json file;
  try {
    file = Json::parse(read_regular_file(settings_path, JsonReadLimits{}.max_bytes));
  } catch (const std::exception& e) {
    throw SettingsError("Could not read config file " + settings_path.string() + ": " + e.what());
  }
  if (!file.is_object()) {
    throw SettingsError("Config file " + settings_path.string() + " must contain a JSON object");
  }
  if (const auto damaged = damaged_folder_setting(file)) {
    throw SettingsError("Config file " + settings_path.string() + ": " + *damaged +
                        ". Correct or remove it; the file was left as it is.");
  }
  // The overlay is one level deep: a deck_folder_map in the file replaces the default map as a
  // whole, and keys without a default are carried along.
  for (auto& [key, value] : file.items()) config[key] = std::move(value);
  return config;
}

std::filesystem::path expand_home_folder(std::string_view text) {
  return platform::expand_home(std::string(text), platform::system_environment());
}

// An output_root that is null, empty or not a text is passed over silently, as
// damaged_folder_setting does not check that key. With the plain defaults the result is
// "output/Deck Logs".
std::filesystem::path configured_deck_logs_root(const Json& config) {
  if (const auto root = non_empty_text(config, "deck_logs_root")) return expand_home_folder(*root);
  if (const auto root = non_empty_text(config, "output_root")) return expand_home_folder(*root);
  return expand_home_folder(analysis_root_text(config)) / "Deck Logs";
}

std::filesystem::path configured_deck_logs_root(const std::filesystem::path& settings_path,
                                                const std::optional<std::filesystem::path>& data_root) {
  return configured_deck_logs_root(load_config(settings_path, data_root));
}

// Depends on analysis_root alone, so moving the deck logs with deck_logs_root or output_root
// leaves the database where it is.
std::filesystem::path configured_database_path(const Json& config) {
  return expand_home_folder(analysis_root_text(config)) /
         non_empty_text(config, "database_name").value_or(DEFAULT_DATABASE_NAME);
}

std::filesystem::path configured_database_path(const std::filesystem::path& settings_path,
                                               const std::optional<std::filesystem::path>& data_root) {
  return configured_database_path(load_config(settings_path, data_root));
}

std::string deck_folder_name(std::string_view deck_identifier, const std::optional<std::string>& deck_name,
                             const Json& config) {
  const auto map = config.find("deck_folder_map");
  if (map != config.end() && map->is_object()) {
    const auto entry = map->find(std::string(deck_identifier));
    if (entry != map->end() && entry->is_string() && !entry->get<std::string>().empty()) {
      // A mapped name is returned exactly as configured: it is neither cleaned nor shortened, and
      // gets no " Logs" ending.
      return entry->get<std::string>();
    }
  }
  std::string base;
  if (deck_name && !deck_name->empty()) {
    base = *deck_name;
  } else if (!deck_identifier.empty()) {
    base = deck_identifier;
  } else {
    base = "Unknown";
  }
  // Done before the cleaning, so an underscore in the cleaned name marks a replaced character:
  // "Mono_Red: Aggro" becomes "Mono Red_ Aggro".
  for (char& c : base) {
    if (c == '_') c = ' ';
  }
  // The string copies the trimmed view within this statement, while the temporary text it points
  // into still exists. A name of only blanks or underscores ends up empty here and becomes
  // "Unknown".
  std::string cleaned(trim_white(clean_folder_text(trim_white(base))));
  if (cleaned.empty()) cleaned = "Unknown";
  return bounded_file_name(cleaned) + " Logs";
}

// Two decks with the same name share the deck folder; the identifier as the last part keeps their
// output apart.
std::filesystem::path deck_output_root(const std::filesystem::path& shared_root, std::string_view deck_identifier,
                                       const std::optional<std::string>& deck_name, const Json& config) {
  return shared_root / deck_folder_name(deck_identifier, deck_name, config) / "Parser Output" /
         bounded_file_name(deck_identifier);
}

}  // namespace tovrin
