/*
 * Works out where the program's resources and executable lie, derives the state paths from a data
 * root, and creates or refreshes the settings file. The location is determined on first use and
 * kept for the life of the process, so the mode, resource folder and install folder agree with
 * each other. State paths are recomputed on each call by joining fixed names onto the given root
 * or the default one. Settings start-up builds on both halves: the target comes from the data
 * root, and the fallback seed from the resource folder.
 */
#include "state/app_paths.h"

#include <stdexcept>
#include <system_error>
#include <vector>

#include "common/build_paths.h"
#include "common/files.h"
#include "platform/process.h"
#include "state/data_root.h"
#include "state/path_rules.h"
#include "state/settings.h"
#include "state/settings_writer.h"

namespace tovrin {

namespace fs = std::filesystem;

namespace {

struct ProgramLocation {
  bool frozen = false;
  fs::path resources;
  fs::path install;
};

// The error_code overload makes a path that cannot be examined count as no folder instead of
// throwing, so locating the program goes on to its next choice.
bool is_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

// Resolves ".." and links as far as the path exists, so "/opt/t/bin/../share/tovrin" becomes
// "/opt/t/share/tovrin" when no links are involved. If the file system reports an error, the path
// is tidied as text alone.
fs::path lexically_clean(const fs::path& path) {
  std::error_code error;
  fs::path canonical = fs::weakly_canonical(path, error);
  return error ? path.lexically_normal() : canonical;
}

// Where the executable lives decides the mode: an installed program finds
// its resources in ../share/tovrin beside its bin folder, wherever it was
// installed; a build-tree program uses the source tree it was built from.
ProgramLocation locate_program() {
  ProgramLocation location;
  std::error_code error;
  fs::path exe_dir;
  try {
    // A failure here leaves exe_dir empty, which the choices below allow for: the first is skipped
    // and the last substitutes the resource folder.
    exe_dir = platform::current_executable().parent_path();
  } catch (const std::exception&) {
  }
  const fs::path source = path_from_text(source_resource_root());
  const fs::path installed = path_from_text(installed_resource_root());
  // Tested before the source tree, so an installed copy uses its own resources even on a machine
  // where the source folder also exists.
  if (!exe_dir.empty() && is_folder(exe_dir / ".." / "share" / "tovrin")) {
    location = {true, lexically_clean(exe_dir / ".." / "share" / "tovrin"), lexically_clean(exe_dir)};
  } else if (is_folder(source) || !is_folder(installed)) {
    // Also taken when neither the source folder nor the configured installed folder exists, so the
    // source path returned here may name nothing.
    location = {false, source, source};
  } else {
    location = {true, installed, exe_dir.empty() ? installed : lexically_clean(exe_dir)};
  }
  return location;
}

// The function-local static is initialised once, even with several threads calling, so a folder
// that appears or moves later does not change the answer.
const ProgramLocation& program_location() {
  static const ProgramLocation location = locate_program();
  return location;
}

// The default is resolved only when no root is given; an optional holding an empty path counts as
// given.
fs::path root_or_default(const OptionalRoot& data_root, const platform::Environment& env) {
  return data_root ? *data_root : default_data_root(env);
}

bool regular_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// A seed that is missing, unreadable, invalid or not an object is an empty
// object.
Json read_seed(const fs::path& path) { return read_object_or_empty(path); }

}  // namespace

void check_version_text(std::string_view text) {
  if (!is_version_text(text)) throw std::invalid_argument(VERSION_FORM_MESSAGE);
}

bool frozen() { return program_location().frozen; }
fs::path bundle_root() { return program_location().resources; }
fs::path install_root() { return program_location().install; }
fs::path default_data_root(const platform::Environment& env) { return noninteractive_root(env); }

// With the data root "/d" this is "/d/Tovrin", and the reference folder below becomes
// "/d/Tovrin/data/reference". archive_root starts from the data root itself, so the archive lies
// beside this folder and not in it.
fs::path user_state_root(const OptionalRoot& data_root, const platform::Environment& env) {
  return root_or_default(data_root, env) / "Tovrin";
}

fs::path settings_path(const OptionalRoot& data_root, const platform::Environment& env) {
  return user_state_root(data_root, env) / "settings.json";
}

fs::path logs_root(const OptionalRoot& data_root, const platform::Environment& env) {
  return user_state_root(data_root, env) / "logs";
}

fs::path log_path(const OptionalRoot& data_root, const platform::Environment& env) {
  return logs_root(data_root, env) / "tovrin.log";
}

fs::path resource_samples_path(const OptionalRoot& data_root, const platform::Environment& env) {
  return logs_root(data_root, env) / "live_monitor_diagnostics.jsonl";
}

fs::path cleanup_pins_path(const OptionalRoot& data_root, const platform::Environment& env) {
  return user_state_root(data_root, env) / "cleanup_pins.json";
}

fs::path backups_root(const OptionalRoot& data_root, const platform::Environment& env) {
  return user_state_root(data_root, env) / "backups";
}

fs::path user_data_root(const OptionalRoot& data_root, const platform::Environment& env) {
  return user_state_root(data_root, env) / "data";
}

fs::path reference_data_root(const OptionalRoot& data_root, const platform::Environment& env) {
  return user_data_root(data_root, env) / "reference";
}

fs::path archive_root(const OptionalRoot& data_root, const platform::Environment& env) {
  return root_or_default(data_root, env) / "Player Logs" / "Tovrin Archive";
}

fs::path card_lookup_path(const OptionalRoot& data_root, const platform::Environment& env) {
  // Looked up again on each call, so an updated file is found without a restart.
  const fs::path updated = reference_data_root(data_root, env) / "arena_card_lookup.json.gz";
  if (regular_file(updated)) return updated;
  return bundle_root() / "data" / "reference" / "arena_card_lookup.json.gz";
}

fs::path overrides_path() { return bundle_root() / "card_overrides.json"; }

std::optional<fs::path> discover_legacy_settings(const OptionalRoot& data_root, const platform::Environment& env) {
  const fs::path milestones = root_or_default(data_root, env) / "Parser Milestones";
  std::error_code error;
  if (!fs::is_directory(milestones, error)) return std::nullopt;
  std::optional<fs::path> newest;
  // Meaningless until `newest` is set, which is why the comparison below tests `newest` first.
  fs::file_time_type newest_time{};
  // A listing error ends the search with the best candidate found so far instead of throwing.
  for (fs::directory_iterator it(milestones, error), end; !error && it != end; it.increment(error)) {
    const std::string name = path_text(it->path().filename());
    if (name.rfind("tovrin-version", 0) != 0) continue;
    // Kept apart from `error`, which the loop condition tests: trouble with one entry skips that
    // entry and not the rest of the folder.
    std::error_code entry_error;
    if (!it->is_directory(entry_error)) continue;
    const fs::path candidate = it->path() / "settings.json";
    if (!regular_file(candidate)) continue;
    // The settings file's own modification time decides, not the version in the folder name.
    const fs::file_time_type time = fs::last_write_time(candidate, entry_error);
    if (entry_error) continue;
    // Ties go to the smaller path, so that the choice does not depend on
    // the order in which the folder is listed.
    if (!newest || time > newest_time || (time == newest_time && candidate < *newest)) {
      newest = candidate;
      newest_time = time;
    }
  }
  return newest;
}

// An existing settings file is either left alone or has its version entry replaced; only an absent
// one is built from a seed. Each path through the function that does not throw returns the same
// target path.
fs::path initialize_user_settings_from(const fs::path& data_root, const OptionalRoot& legacy_settings,
                                       const fs::path& example_settings, const platform::Environment& env) {
  const fs::path target = settings_path(data_root, env);
  // Comes before any write, because the settings file is placed in this folder; nothing happens if
  // it already exists.
  fs::create_directories(user_state_root(data_root, env));

  if (path_present(target)) {
    Json existing;
    try {
      // The read is capped at the JSON reader's default size limit, and a failure to read or parse
      // ends in the untouched file's path instead of an exception.
      existing = parse_json_untrusted(read_regular_file(target, JsonReadLimits{}.max_bytes));
    } catch (const std::exception&) {
      return target;
    }
    // A file the parse refuses stays byte for byte for the player to mend.
    if (!existing.is_object() || damaged_folder_setting(existing)) return target;
    // A missing or non-text version counts as outdated. When it already matches, nothing is
    // written, so an ordinary start leaves the file alone.
    auto version = existing.find("application_version");
    if (version != existing.end() && version->is_string() && version->get<std::string>() == VERSION) return target;
    // Only this entry changes; the player's other settings are carried over from the parsed
    // object.
    existing["application_version"] = std::string(VERSION);
    replace_json_object(target, existing, NonAsciiText::escaped);
    return target;
  }

  // The order of preference is the named legacy file, then the newest discovered one, then the
  // example. A named file that is absent falls through to discovery.
  fs::path seed_path = example_settings;
  if (legacy_settings && path_present(*legacy_settings)) {
    seed_path = *legacy_settings;
  } else if (auto discovered = discover_legacy_settings(data_root, env)) {
    seed_path = *discovered;
  }
  Json seed = read_seed(seed_path);
  // Both folders are set even if the seed has them, since an older file may name another root.
  // With "/d" they become "/d" and "/d/Deck Logs". A database name in the seed is kept, and an
  // empty seed still yields a file with these four entries.
  seed["analysis_root"] = path_text(data_root);
  seed["deck_logs_root"] = path_text(data_root / "Deck Logs");
  if (!seed.contains("database_name")) seed["database_name"] = DEFAULT_DATABASE_NAME;
  seed["application_version"] = std::string(VERSION);
  // Through a temporary file as well: a first start that is cut short must
  // not leave a torn settings file that every later start refuses to touch.
  replace_json_object(target, seed, NonAsciiText::escaped);
  return target;
}

fs::path initialize_user_settings(const OptionalRoot& legacy_settings, const OptionalRoot& data_root,
                                  const platform::Environment& env) {
  return initialize_user_settings_from(root_or_default(data_root, env), legacy_settings,
                                       bundle_root() / "settings.example.json", env);
}

Json installation_info(const OptionalRoot& data_root, const platform::Environment& env) {
  // Resolved once and passed on, so that the data_root and settings entries describe the same
  // root. The paths are reported without testing that they exist.
  const fs::path root = root_or_default(data_root, env);
  Json info = Json::object();
  info["version"] = std::string(VERSION);
  info["frozen"] = frozen();
  info["install_root"] = path_text(install_root());
  info["bundle_root"] = path_text(bundle_root());
  info["data_root"] = path_text(root);
  info["settings"] = path_text(settings_path(root, env));
  return info;
}

}  // namespace tovrin
