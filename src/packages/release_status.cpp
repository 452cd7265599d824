/*
 * Inspects the files and settings an installation depends on and records the outcome as JSON.
 * validate_release turns each problem into an entry with ok set to false instead of returning
 * early, so one run reports several problems together. Its result goes to write_release_status,
 * which reads only the ready flag and embeds the rest unchanged beside the dashboard and export
 * results. The two share no state, so the validation passed in decides what is written.
 */
#include "packages/release_status.h"

#include "common/files.h"
#include "packages/automatic_exports.h"
#include "state/app_paths.h"
#include "state/settings.h"

namespace tovrin {
namespace fs = std::filesystem;

namespace {

// The error_code overload keeps a failed query, such as a denied folder, from throwing; it counts
// as absent. A directory at the path counts as present.
bool file_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

Json release_check(const char* name, bool ok, const fs::path& path, const std::string& help) {
  Json check = Json::object();
  check["name"] = name;
  check["ok"] = ok;
  check["path"] = path.string();
  check["help"] = help;
  return check;
}

// The type test must come first, since get_ref throws when the value is not a string.
bool non_empty_text(const Json& value) { return value.is_string() && !value.get_ref<const std::string&>().empty(); }

// The source file in a source build; else the executable of the prefix
// whose share/tovrin holds the installed resources.
fs::path project_entrypoint(const fs::path& installation_folder) {
  const fs::path source = installation_folder / LAUNCHER_SOURCE_FILE;
  if (file_exists(source)) return source;
  // From /usr/share/tovrin the prefix is /usr and the result /usr/bin/tovrin; a folder without
  // that ending is itself the prefix.
  fs::path prefix = installation_folder;
  if (prefix.filename() == "tovrin" && prefix.parent_path().filename() == "share")
    prefix = prefix.parent_path().parent_path();
  return prefix / INSTALLED_LAUNCHER;
}

}  // namespace

Json validate_release(const fs::path& installation_folder, const fs::path& settings_file,
                      const fs::path& card_lookup_file, const std::optional<fs::path>& data_root) {
  Json checks = Json::array();
  checks.push_back(release_check("settings", file_exists(settings_file), settings_file,
                                 "Restore settings.json from settings.example.json."));
  checks.push_back(release_check("card_lookup", file_exists(card_lookup_file), card_lookup_file,
                                 "The bundled Arena card lookup is missing."));
  // These defaults are reported when the settings cannot be read. The try block replaces them one
  // at a time, so a throw between the two assignments leaves a configured root beside the default
  // database.
  fs::path output_root = installation_folder / "output";
  fs::path database = output_root / DEFAULT_DATABASE_NAME;
  try {
    const Json config = load_config(settings_file, data_root);
    output_root = configured_deck_logs_root(config);
    database = configured_database_path(config);
    const bool paths_ok =
        non_empty_text(json_member(config, "analysis_root")) &&
        (non_empty_text(json_member(config, "deck_logs_root")) || non_empty_text(json_member(config, "output_root")));
    checks.push_back(release_check("configuration_paths", paths_ok, settings_file,
                                   "Set analysis_root and deck_logs_root in settings.json."));
  } catch (const std::exception& e) {
    checks.push_back(release_check("configuration_format", false, settings_file, e.what()));
  }
  const fs::path entrypoint = project_entrypoint(installation_folder);
  checks.push_back(release_check("project_entrypoint", file_exists(entrypoint), entrypoint,
                                 std::string("Restore ") + LAUNCHER_SOURCE_FILE + " in source or " +
                                     INSTALLED_LAUNCHER + " in the installation prefix."));
  bool ready = true;
  // Must run before checks is moved into validation below. One failed check is enough to make
  // ready false.
  for (const Json& check : checks) ready = ready && check["ok"].get<bool>();

  Json validation = Json::object();
  validation["ready"] = ready;
  validation["checks"] = std::move(checks);
  validation["output_root"] = output_root.string();
  validation["database"] = database.string();
  return validation;
}

fs::path write_release_status(const fs::path& deck_logs_root, const Json& validation, const Json& dashboard,
                              const Json& exports, const std::optional<std::string>& export_status) {
  Json status = Json::object();
  status["product"] = "Tovrin";
  status["version"] = std::string(VERSION);
  // Only the JSON boolean true counts as ready; the string "true" or the number 1 gives
  // needs_attention.
  status["status"] = json_member(validation, "ready") == true ? "ready" : "needs_attention";
  status["validation"] = validation;
  status["dashboard"] = dashboard;
  status["automatic_coaching_exports"] = exports;
  // A given status wins even when it is an empty string, because only its presence is tested.
  status["automatic_coaching_export_status"] = export_status ? *export_status : automatic_export_status(exports);
  std::error_code error;
  // The error code is tested, not the return value, which is also false when the folder already
  // exists.
  fs::create_directories(deck_logs_root, error);
  if (error) {
    throw FileWriteError("The folder " + deck_logs_root.string() + " could not be created: " + error.message() + ".");
  }
  const fs::path path = deck_logs_root / RELEASE_STATUS_FILE;
  atomic_replace(path, report_json(status, true));
  return path;
}

}  // namespace tovrin
