/*
 * Decides which folder holds the program's data and remembers the choice in a small bootstrap JSON
 * file. The lookup order is an environment variable, then the saved folder, then folders that
 * already look like data; a person settles the rest through DataRootChooser, while commands fall
 * back to the documents folder. Folders offered to the interactive route pass validate_data_root,
 * which refuses unsuitable places and tries real writes, before write_bootstrap saves them.
 * Locations come from the Environment passed in, and the text-based validation takes a
 * FolderAccess, so both can be substituted.
 */
#include "state/data_root.h"

#include <memory>
#include <system_error>

#include "common/os_calls.h"
#include "common/text.h"
#include "common/version.h"
#include "platform/arena_paths.h"
#include "platform/host_system.h"
#include "platform/process.h"
#include "state/settings_writer.h"

namespace tovrin {

namespace fs = std::filesystem;

namespace {

// Folder identity between candidates and choices: the path texts compared
// without regard to letter case, on every platform.
bool same_folder_text(const fs::path& a, const fs::path& b) {
  // The exact comparison is a second chance beside the Windows-style one; either match counts as
  // the same folder.
  return same_path(path_text(a), path_text(b), PathStyle::windows) || path_text(a) == path_text(b);
}

std::string native_home(const platform::Environment& env) { return path_text(env.home()); }

// "~" expanded, made absolute against the working folder.
fs::path native_absolute(const std::string& text, const platform::Environment& env) {
  // "~" must be expanded before absolute_path runs, or it would be taken for a folder name under
  // the working folder.
  const FolderAccess& disk = native_folder_access();
  const std::string expanded = expand_user(text, native_home(env), disk.style());
  return path_from_text(absolute_path(expanded, disk.current_folder(), disk.style()));
}

std::optional<std::string> folder_variable(const platform::Environment& env, const char* name) {
  return platform::non_empty(env, name);
}

// A candidate serves when it exists, or else its parent does, writable.
bool usable_candidate(const fs::path& folder) {
  std::error_code error;
  // An existing folder has to be writable itself; its parent is not consulted. When exists()
  // reports an error it returns false, so the parent is tested instead.
  if (fs::exists(folder, error)) return platform::writable_folder(folder);
  return platform::writable_folder(folder.parent_path());
}

// Tries the operations themselves instead of reading permissions: create, write, rename, remove.
// Any failure becomes one DataRootError. A folder that was missing is handed to
// remove_empty_folder afterwards, so callers must not count on it existing when this returns.
void probe_writes(const std::string& folder, const FolderAccess& disk) {
  // Has to be read before create_folders, which would make the answer true in every case.
  const bool existed = disk.kind(folder) != PathKind::missing;
  // The process id keeps two running copies from using the same probe file.
  const std::string probe =
      join_path(folder, ".tovrin-location-test-" + std::to_string(current_process_id()), disk.style());
  const std::string renamed = probe + ".renamed";
  try {
    disk.create_folders(folder);
    disk.write_text(probe, "Tovrin location test");
    disk.rename(probe, renamed);
    disk.remove_file(renamed);
  } catch (const std::exception&) {
    // The failure may have come before or after the rename, so both names are tried. Errors here
    // are swallowed, so that one leftover does not stop the other from being tried.
    for (const std::string& leftover : {probe, renamed}) {
      try {
        if (disk.kind(leftover) != PathKind::missing) disk.remove_file(leftover);
      } catch (const std::exception&) {
      }
    }
    if (!existed) disk.remove_empty_folder(folder);
    throw DataRootError(LOCATION_NOT_WRITABLE_MESSAGE);
  }
  // The probe must not leave a folder behind that the player never chose.
  if (!existed) disk.remove_empty_folder(folder);
}

std::unique_ptr<platform::Registry> user_registry(const platform::Environment& env) {
  return std::make_unique<platform::FileRegistry>(platform::user_registry_store(env));
}

}  // namespace

// Lists places where data must not be kept: the system and program folders named by the
// environment, and the Arena folders. Unset variables add nothing, so the length of the list
// varies. Links are not resolved here; validate_data_root_text does that.
std::vector<std::string> system_reserved_folders(const platform::Environment& env, const FolderAccess& disk) {
  const PathStyle style = disk.style();
  const std::string here = disk.current_folder();
  std::vector<std::string> folders;
  for (const char* name : {"WINDIR", "ProgramFiles", "ProgramFiles(x86)"}) {
    if (auto value = folder_variable(env, name)) folders.push_back(absolute_path(*value, here, style));
  }
  std::string arena = path_text(env.home());
  for (const char* part : {"AppData", "LocalLow", "Wizards Of The Coast", "MTGA"})
    arena = join_path(arena, part, style);
  folders.push_back(absolute_path(arena, here, style));
  // Where Arena really writes its logs (on Linux inside a Wine or Proton
  // prefix) is reserved as well.
  const std::string arena_logs = path_text(platform::arena_log_folder(env));
  // A log folder that is not absolute in this path style is left out, since absolute_path would
  // turn it into some place under the working folder.
  if (is_absolute_path(arena_logs, style)) folders.push_back(absolute_path(arena_logs, here, style));
  return folders;
}

// Checks go from the text to the disk: the form of the path, reserved places, what exists there,
// and last the write probe, so a refused folder is never written to. `create` says whether a
// missing folder is acceptable. A refusal is a DataRootError whose message can be shown to the
// user.
std::string validate_data_root_text(const std::string& folder, const std::optional<std::string>& installation_folder,
                                    const std::optional<std::string>& development_folder, bool create,
                                    const platform::Environment& env, const FolderAccess& disk) {
  const PathStyle style = disk.style();
  // Tests the text as given, because absolute_path below would make a relative one look complete.
  if (!is_absolute_path(folder, style)) throw DataRootError(NOT_FULL_PATH_MESSAGE);
  const std::string here = disk.current_folder();
  const std::string absolute = absolute_path(expand_user(folder, path_text(env.home()), style), here, style);
  if (is_network_path(absolute, style)) throw DataRootError(NETWORK_FOLDER_MESSAGE);
  if (is_drive_root(absolute, style)) throw DataRootError(DRIVE_ROOT_MESSAGE);

  std::vector<std::string> reserved = system_reserved_folders(env, disk);
  for (const auto& given : {installation_folder, development_folder}) {
    // The program's own folders count as reserved, but either may be absent or empty and is then
    // skipped.
    if (given && !given->empty()) reserved.push_back(absolute_path(*given, here, style));
  }
  // Links are resolved on both sides, so that neither a link to a reserved
  // folder nor a reserved folder reached through a link slips through.
  const std::string resolved = disk.resolve_links(absolute);
  for (const std::string& folder_text : reserved) {
    // If /home/p/data is a link to /opt/app/data and /opt/app is reserved, the first test finds
    // nothing, but the second compares the resolved path and refuses it. The third covers a
    // reserved folder that is itself reached through a link.
    if (path_within(absolute, folder_text, style) || path_within(resolved, folder_text, style) ||
        path_within(resolved, disk.resolve_links(folder_text), style)) {
      throw DataRootError(RESERVED_FOLDER_MESSAGE);
    }
  }

  const PathKind kind = disk.kind(absolute);
  if (kind == PathKind::other) throw DataRootError(NOT_A_FOLDER_MESSAGE);
  // With `create` false a missing folder is an error, so a disconnected drive is not quietly
  // replaced by a new, empty folder.
  if (kind == PathKind::missing && !create) throw DataRootError(LOCATION_UNAVAILABLE_MESSAGE);
  probe_writes(absolute, disk);
  // The links are kept in the result; the resolved form served for the comparison only.
  return absolute;
}

fs::path validate_data_root(const std::string& folder, const std::optional<fs::path>& installation_folder,
                            const std::optional<fs::path>& development_folder, bool create,
                            const platform::Environment& env) {
  std::optional<std::string> installation;
  std::optional<std::string> development;
  if (installation_folder) installation = path_text(*installation_folder);
  if (development_folder) development = path_text(*development_folder);
  return path_from_text(
      validate_data_root_text(folder, installation, development, create, env, native_folder_access()));
}

fs::path documents_root(const platform::Environment& env) {
  // The override names the complete folder, so "MTGA Logs" is not appended to it.
  if (auto value = folder_variable(env, "TOVRIN_DOCUMENTS_ROOT")) return native_absolute(*value, env);
  return native_absolute(path_text(platform::documents_folder(env) / "MTGA Logs"), env);
}

// Returns the first usable OneDrive folder, or nothing. The switch works for the exact text "1";
// "true" does not turn it off.
std::optional<fs::path> onedrive_root(const platform::Environment& env) {
  if (env.get("TOVRIN_DISABLE_ONEDRIVE") == std::optional<std::string>("1")) return std::nullopt;
  if (auto value = folder_variable(env, "TOVRIN_ONEDRIVE_ROOT")) {
    fs::path folder = native_absolute(*value, env);
    if (usable_candidate(folder)) return folder;
    // An override that cannot be used ends the search. Falling back to the usual places would
    // select a folder other than the one asked for.
    return std::nullopt;
  }
  std::vector<fs::path> candidates;
  for (const char* name : {"OneDriveConsumer", "OneDrive"}) {
    if (auto value = folder_variable(env, name)) {
      candidates.push_back(native_absolute(path_text(path_from_text(*value) / "Desktop" / "MTGA Logs"), env));
    }
  }
  // The conventional place under the home folder comes last, after the folders named by the two
  // variables.
  candidates.push_back(native_absolute(path_text(env.home() / "OneDrive" / "Desktop" / "MTGA Logs"), env));
  std::vector<fs::path> tried;
  for (const fs::path& candidate : candidates) {
    bool seen = false;
    // The variables and the home folder can all name the same place; the comparison keeps it from
    // being probed again.
    for (const fs::path& earlier : tried) seen = seen || same_folder_text(earlier, candidate);
    if (seen) continue;
    tried.push_back(candidate);
    if (usable_candidate(candidate)) return candidate;
  }
  return std::nullopt;
}

// Counts how many of the five markers exist, giving 0 to 5. Files and folders count alike, and one
// that cannot be examined counts as absent.
int existing_root_score(const fs::path& folder) {
  static const char* const MARKERS[] = {"Tovrin/settings.json", "mtga_games.sqlite3", "player_notes.json", "Deck Logs",
                                        "Player Logs/Tovrin Archive"};
  int score = 0;
  for (const char* marker : MARKERS) {
    std::error_code error;
    if (fs::exists(folder / fs::path(marker), error)) ++score;
  }
  return score;
}

std::vector<fs::path> credible_existing_roots(const platform::Environment& env) {
  std::vector<fs::path> candidates{documents_root(env)};
  // Both roots can be overridden to the same folder. Listing it twice would make one location look
  // like two and stop noninteractive_root from picking it.
  if (auto onedrive = onedrive_root(env); onedrive && !same_folder_text(*onedrive, candidates.front())) {
    candidates.push_back(*onedrive);
  }
  std::vector<fs::path> credible;
  for (const fs::path& candidate : candidates) {
    // One marker is too little evidence: a folder with just "Deck Logs" scores 1 and is ignored,
    // while adding "player_notes.json" makes it 2 and credible.
    if (existing_root_score(candidate) >= 2) credible.push_back(candidate);
  }
  return credible;
}

fs::path bootstrap_path(const platform::Environment& env) {
  if (auto value = folder_variable(env, "TOVRIN_BOOTSTRAP_PATH")) return native_absolute(*value, env);
  return platform::local_app_data(env) / "Tovrin" / "bootstrap.json";
}

Json read_bootstrap(const std::optional<fs::path>& path, const platform::Environment& env) {
  return read_object_or_empty(path ? *path : bootstrap_path(env));
}

// Merges four fields into the bootstrap object and writes it back, so other keys in it survive.
// Returns the path written. A given `registry` stays the caller's; null means the user's own store
// is opened for this call.
fs::path write_bootstrap(const fs::path& folder, const std::optional<fs::path>& path,
                         const std::optional<Json>& existing, const platform::Environment& env,
                         platform::Registry* registry) {
  const fs::path target = path ? *path : bootstrap_path(env);
  Json object;
  // The caller's object saves a read. Without one, or when it is no JSON object, the fields are
  // merged into what the target file holds.
  if (existing && existing->is_object()) {
    object = *existing;
  } else {
    try {
      // A file that cannot be read for update raises here, before anything is replaced, and is
      // passed on as a BootstrapWriteError, the type that the chooser catches.
      object = read_object_for_update(target, "saved data location file");
    } catch (const SettingsWriteError& error) {
      throw BootstrapWriteError(error.what());
    }
  }
  const std::string folder_text = path_text(native_absolute(path_text(folder), env));
  object["schema"] = BOOTSTRAP_SCHEMA;
  object["selected_data_root"] = folder_text;
  object["setup_complete"] = true;
  object["application_version"] = APP_VERSION;
  replace_json_object(target, object, NonAsciiText::kept);

  // With an overridden bootstrap file, as in a separate setup, the user's registry hint is left
  // alone. Otherwise it is written after the file, so it cannot name a folder that was not saved.
  if (!folder_variable(env, "TOVRIN_BOOTSTRAP_PATH")) {
    // The hint is only a courtesy for support and installers; the program
    // never reads it back, so failing to write it changes nothing.
    try {
      // Declared outside the branch so that the opened registry lives until the write below.
      std::unique_ptr<platform::Registry> owned;
      if (registry == nullptr) {
        owned = user_registry(env);
        registry = owned.get();
      }
      registry->write(DATA_ROOT_HINT_KEY, DATA_ROOT_HINT_VALUE, platform::RegistryValue(folder_text));
    } catch (const std::exception&) {
    }
  }
  return target;
}

// Nothing is returned when the key is absent, not text, blank, or not a full path, so a damaged
// entry is treated like no choice at all. Whether the folder exists is left to the callers.
std::optional<fs::path> saved_root(const std::optional<fs::path>& path, const platform::Environment& env) {
  const Json data = read_bootstrap(path, env);
  auto found = data.find("selected_data_root");
  if (found == data.end() || !found->is_string()) return std::nullopt;
  const std::string text = found->get<std::string>();
  if (trimmed(text).empty()) return std::nullopt;
  const PathStyle style = native_path_style();
  const std::string expanded = expand_user(text, native_home(env), style);
  // A relative entry is refused instead of being completed, because it would point to a different
  // folder for each working folder.
  if (!is_absolute_path(expanded, style)) return std::nullopt;
  return native_absolute(expanded, env);
}

std::optional<fs::path> environment_root(const platform::Environment& env) {
  if (auto value = folder_variable(env, "TOVRIN_DATA_ROOT")) return native_absolute(*value, env);
  return std::nullopt;
}

// Chooses without asking and without checking that the environment's or the saved folder can be
// reached. Callers that need the check use command_data_root.
fs::path noninteractive_root(const platform::Environment& env) {
  if (auto root = environment_root(env)) return *root;
  if (auto root = saved_root(std::nullopt, env)) return *root;
  const std::vector<fs::path> credible = credible_existing_roots(env);
  // With two credible folders neither is preferred by its contents, and the documents folder is
  // used.
  if (credible.size() == 1) return credible.front();
  return documents_root(env);
}

// Like noninteractive_root, but a saved folder that is gone stops the command. Carrying on
// elsewhere would start a second, empty set of data. An environment override is returned
// unchecked.
fs::path command_data_root(const platform::Environment& env) {
  if (auto root = environment_root(env)) return *root;
  if (auto root = saved_root(std::nullopt, env)) {
    std::error_code ec;
    // The error code form does not throw; a drive that cannot be read gives false and leads to the
    // same message.
    if (!fs::is_directory(*root, ec)) {
      throw DataRootError(saved_root_unavailable_message(
          *root, "Reconnect the location and try again, or start Tovrin to choose another folder."));
    }
    return *root;
  }
  return noninteractive_root(env);
}

std::string saved_root_unavailable_message(const fs::path& folder, const std::string& advice) {
  return "Tovrin cannot access its saved data location:\n\n" + path_text(folder) +
         "\n\nNo replacement database was created. " + advice;
}

DataRootCandidates current_candidates(const platform::Environment& env) {
  DataRootCandidates candidates;
  candidates.credible_roots = credible_existing_roots(env);
  candidates.documents = documents_root(env);
  candidates.onedrive = onedrive_root(env);
  return candidates;
}

// ---- The chooser ----

DataRootChooser::DataRootChooser(DataRootCandidates candidates, std::optional<fs::path> installation_folder,
                                 std::optional<fs::path> development_folder, DataRootDialogs& dialogs,
                                 const platform::Environment& env, BootstrapTarget bootstrap)
    : candidates_(std::move(candidates)),
      installation_folder_(std::move(installation_folder)),
      development_folder_(std::move(development_folder)),
      dialogs_(dialogs),
      env_(env),
      bootstrap_(std::move(bootstrap)) {
  // Refers to the member, not the parameter, which was moved from above. The list is built in
  // display order: existing data, documents, OneDrive, other folder. The flags keep a folder
  // listed as existing data from being offered again under its plain name.
  const auto& credible = candidates_.credible_roots;
  bool documents_credible = false;
  bool onedrive_credible = false;
  for (const fs::path& root : credible) {
    std::string title = "Use Existing Tovrin Data";
    if (same_folder_text(root, candidates_.documents)) {
      title += " in Local Documents";
      documents_credible = true;
    } else if (candidates_.onedrive && same_folder_text(root, *candidates_.onedrive)) {
      title += " in OneDrive";
      onedrive_credible = true;
    }
    // Recommended only when it is the sole existing folder; with several, the user has to decide.
    if (credible.size() == 1) title += " \u2014 recommended";
    choices_.push_back({DataRootChoiceKind::existing_root, title, root,
                        "Uses the database and other Tovrin data already found here. It does not copy or move "
                        "anything."});
  }
  // Remembers where the documents entry lands, because existing folders may stand before it.
  std::optional<std::size_t> documents_index;
  if (!documents_credible) {
    documents_index = choices_.size();
    choices_.push_back({DataRootChoiceKind::documents, "Local Documents \u2014 recommended", candidates_.documents,
                        "Keeps Tovrin data in your Documents folder unless Windows or another program "
                        "independently synchronizes it."});
  }
  if (candidates_.onedrive && !onedrive_credible) {
    choices_.push_back({DataRootChoiceKind::onedrive, "OneDrive", candidates_.onedrive,
                        "OneDrive may upload, synchronize, retain, restore, or remove these files according to "
                        "your Microsoft and OneDrive settings. Tovrin does not enable, control, or verify OneDrive "
                        "synchronization."});
  }
  choices_.push_back({DataRootChoiceKind::other_folder, CHOOSER_OTHER_TITLE, std::nullopt, ""});

  // One existing folder is preselected at index 0, where the loop above put it. With none,
  // documents is; it is sure to be listed then, as nothing marked it credible. With two or more,
  // nothing is selected and confirm asks for a choice.
  if (credible.size() == 1) {
    selected_ = 0;
  } else if (credible.empty()) {
    selected_ = documents_index;
  }
}

// An index past the end clears the selection: with 4 choices, index 4 becomes none. This lets
// other methods index choices_ without a test of their own.
void DataRootChooser::select(std::optional<std::size_t> index) {
  if (index && *index >= choices_.size()) index.reset();
  selected_ = index;
}

// Changes the text alone; the selected choice stays as it was. browse_chose changes both.
void DataRootChooser::set_custom_entry(std::string text) { custom_entry_ = std::move(text); }

void DataRootChooser::browse_chose(const fs::path& folder) {
  custom_entry_ = path_text(folder);
  selected_ = other_index();
}

std::string DataRootChooser::status_line() const {
  if (!selected_) return "No location selected. Choose one location to continue.";
  const DataRootChoice& choice = choices_[*selected_];
  // The folder can be read without a test, since the other-folder choice is the one built without
  // a folder.
  if (choice.kind != DataRootChoiceKind::other_folder) return "Selected: " + path_text(*choice.folder);
  const std::string entry = trimmed(custom_entry_);
  return "Selected: " + (entry.empty() ? std::string("Choose a custom folder with Browse\u2026") : entry);
}

// Runs through selection, validation, question and saving, in that order. Each early return leaves
// the saved location unchanged and gives nullopt, so the dialog can stay open.
std::optional<fs::path> DataRootChooser::confirm() {
  std::optional<std::string> chosen;
  if (selected_) {
    const DataRootChoice& choice = choices_[*selected_];
    if (choice.kind != DataRootChoiceKind::other_folder) {
      chosen = path_text(*choice.folder);
    } else if (!trimmed(custom_entry_).empty()) {
      chosen = trimmed(custom_entry_);
    }
  }
  if (!chosen) {
    dialogs_.show_information(DATA_LOCATION_TITLE, "Choose a data location before continuing.");
    return std::nullopt;
  }
  fs::path folder;
  try {
    // `create` is true because a new folder is a valid choice here, unlike for a saved one.
    folder = validate_data_root(*chosen, installation_folder_, development_folder_, true, env_);
  } catch (const DataRootError& error) {
    dialogs_.show_error(DATA_LOCATION_TITLE, error.what());
    return std::nullopt;
  }

  // Gathers the folders to name in the question, with the unreachable previous one added unless it
  // is listed already.
  std::vector<fs::path> prior = candidates_.credible_roots;
  if (candidates_.unavailable_previous) {
    bool listed = false;
    for (const fs::path& root : prior) listed = listed || same_folder_text(root, *candidates_.unavailable_previous);
    if (!listed) prior.push_back(*candidates_.unavailable_previous);
  }
  bool is_credible = false;
  for (const fs::path& root : candidates_.credible_roots) is_credible = is_credible || same_folder_text(root, folder);
  // Asks when earlier data exists and the chosen folder is not among the credible ones. A first
  // run with no earlier data goes straight to saving.
  if (!prior.empty() && !is_credible) {
    std::string question = "The previous Tovrin data location(s) will remain untouched:\n\n";
    for (const fs::path& root : prior) question += path_text(root) + "\n";
    question += "\nTovrin will instead use:\n\n" + path_text(folder) +
                "\n\nThis does not move or merge any data. The saved location will change only if you select "
                "Yes. Continue?";
    if (!dialogs_.ask_yes_no(REPLACE_LOCATION_TITLE, question)) return std::nullopt;
  }

  try {
    // Passing no existing object makes write_bootstrap merge into the file on disk. This comes
    // after the question, so answering No writes nothing.
    write_bootstrap(folder, bootstrap_.path, std::nullopt, env_, bootstrap_.registry);
  } catch (const BootstrapWriteError& error) {
    dialogs_.show_error(DATA_LOCATION_TITLE, error.what());
    return std::nullopt;
  }
  return folder;
}

// The interactive route. A usable environment or saved folder is returned without opening the
// chooser; otherwise the chooser decides, and nullopt means that no folder was settled on.
std::optional<fs::path> choose_data_root(DataRootDialogs& dialogs, const std::optional<fs::path>& installation_folder,
                                         const std::optional<fs::path>& development_folder,
                                         const platform::Environment& env, BootstrapTarget bootstrap) {
  std::optional<fs::path> unavailable_previous;
  while (true) {
    // An environment override is not written to the bootstrap file, so it lasts only as long as
    // the variable. A bad one ends the search, as saved or chosen folders would still be overruled
    // by it.
    if (auto value = folder_variable(env, "TOVRIN_DATA_ROOT")) {
      try {
        return validate_data_root(*value, installation_folder, development_folder, true, env);
      } catch (const DataRootError& error) {
        dialogs.show_error(DATA_LOCATION_TITLE,
                           std::string("The TOVRIN_DATA_ROOT location cannot be used.\n\n") + error.what());
        return std::nullopt;
      }
    }
    // Read again on each pass, so a retry sees a bootstrap file that has changed in the meantime.
    const std::optional<fs::path> saved = saved_root(bootstrap.path, env);
    if (!saved) break;
    try {
      fs::path folder = validate_data_root(path_text(*saved), installation_folder, development_folder, false, env);
      // Saves the same folder again, which brings the stored application version and the setup
      // flag up to date.
      write_bootstrap(folder, bootstrap.path, std::nullopt, env, bootstrap.registry);
      return folder;
    } catch (const DataRootError&) {
      const std::string message = saved_root_unavailable_message(
          *saved, "Reconnect the location and choose Retry, or choose Cancel to select another folder.");
      if (dialogs.ask_retry(DATA_LOCATION_UNAVAILABLE_TITLE, message)) continue;
      // Kept so that the chooser can name this folder as untouched when it asks about using
      // another one.
      unavailable_previous = *saved;
      break;
    }
  }
  DataRootCandidates candidates = current_candidates(env);
  candidates.unavailable_previous = unavailable_previous;
  // The chooser is a local object that the dialog uses by reference; it lives until run_chooser
  // has returned.
  DataRootChooser chooser(std::move(candidates), installation_folder, development_folder, dialogs, env, bootstrap);
  return dialogs.run_chooser(chooser);
}

}  // namespace tovrin
