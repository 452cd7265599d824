/*
 * Reads and writes the player's preferences in a settings object and checks a folder chosen for
 * exports. Getters replace missing or wrongly typed values by a default; setters edit their own
 * keys in a callback passed to update. The detailed-logs functions work together through shared
 * keys: acknowledging ends the reminder, deferring stores a time that
 * should_show_detailed_logs_reminder parses and compares with now. The export check refuses a
 * folder by path rules before it creates and probes it, and returns the folder without storing it,
 * which is left to set_ai_export_location.
 */
#include "state/preferences.h"

#include <chrono>
#include <cstdio>
#include <system_error>

#include "state/data_root.h"
#include "state/settings_writer.h"

namespace tovrin {

namespace fs = std::filesystem;

namespace {

std::string trim_blanks(std::string_view text) {
  const char* blanks = " \t\r\n\f\v";
  const auto begin = text.find_first_not_of(blanks);
  if (begin == std::string_view::npos) return {};
  const auto end = text.find_last_not_of(blanks);
  return std::string(text.substr(begin, end - begin + 1));
}

Json read_settings(const fs::path& settings) { return read_object_or_empty(settings); }

// The setters below write through here. A callback should touch its own keys alone, since the same
// object holds the other preferences.
void update(const fs::path& settings, const std::function<void(Json&)>& change) {
  update_settings(settings, change, NonAsciiText::kept);
}

// A missing key and a value of another type both read as false, so the text "true" does not count
// as set.
bool flag(const Json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_boolean() && found->get<bool>();
}

// Empty stands for a missing key, a value of another type and a stored empty text alike; callers
// take it as a sign to use their default.
std::string text_value(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return {};
  return found->get<std::string>();
}

SystemTime now_or(std::optional<SystemTime> given) { return given ? *given : std::chrono::system_clock::now(); }

// Reads exactly `count` digits at `pos`.
bool digits(std::string_view text, std::size_t& pos, std::size_t count, int& value) {
  // `pos` moves on success alone, but `value` may be overwritten before a failure, so callers give
  // up at once when this returns false.
  if (pos + count > text.size()) return false;
  value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += count;
  return true;
}

// On a mismatch `pos` stays put, so calls can be chained with || to try one character after
// another.
bool take(std::string_view text, std::size_t& pos, char c) {
  if (pos < text.size() && text[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

std::string exception_reason(const std::exception& error) {
  // what() of a filesystem error usually names the operation and the paths as well; the code's
  // message is the system's reason alone.
  if (const auto* fs_error = dynamic_cast<const fs::filesystem_error*>(&error)) return fs_error->code().message();
  return error.what();
}

// Either side may reach the other through a link, so the path is compared as written and resolved,
// and the folder too. The folder's links are resolved last, which spares the disk access when the
// texts already match.
bool within_any(const std::string& path, const std::string& resolved, const std::vector<std::string>& folders,
                const FolderAccess& disk) {
  const PathStyle style = disk.style();
  for (const std::string& folder : folders) {
    if (path_within(path, folder, style) || path_within(resolved, folder, style) ||
        path_within(resolved, disk.resolve_links(folder), style)) {
      return true;
    }
  }
  return false;
}

// Like within_any, but for the folder itself: a path below one of the folders does not match.
bool same_as_any(const std::string& path, const std::string& resolved, const std::vector<std::string>& folders,
                 const FolderAccess& disk) {
  const PathStyle style = disk.style();
  for (const std::string& folder : folders) {
    if (same_path(path, folder, style) || same_path(resolved, disk.resolve_links(folder), style)) return true;
  }
  return false;
}

}  // namespace

// Gives an object in every case, so callers can look up a deck without checking the type. It is a
// copy; changes go through set_deck_display_name.
Json display_names(const Json& settings) {
  if (!settings.is_object()) return Json::object();
  auto found = settings.find("deck_display_names");
  if (found == settings.end() || !found->is_object()) return Json::object();
  return *found;
}

void set_deck_display_name(const fs::path& settings, const std::string& deck_id, const std::string& display_name) {
  const std::string name = trim_blanks(display_name);
  update(settings, [&](Json& object) {
    Json& names = object["deck_display_names"];
    // A missing or wrongly typed value is replaced first, because names can be stored under a deck
    // id in an object alone.
    if (!names.is_object()) names = Json::object();
    // A blank name removes the entry, so the deck goes back to having no display name instead of
    // an empty one.
    if (name.empty()) {
      names.erase(deck_id);
    } else {
      names[deck_id] = name;
    }
  });
}

ShortcutPreferences shortcut_preferences(const fs::path& settings) {
  const Json object = read_settings(settings);
  ShortcutPreferences preferences;
  const std::string stored = text_value(object, "player_notes_shortcut");
  // Blank text counts as unset. Other text comes back as stored, blanks around it included;
  // set_shortcut_preferences trims before it stores.
  preferences.shortcut = trim_blanks(stored).empty() ? DEFAULT_NOTES_SHORTCUT : stored;
  preferences.enabled = flag(object, "player_notes_shortcut_enabled");
  return preferences;
}

void set_shortcut_preferences(const fs::path& settings, const std::string& shortcut, bool enabled) {
  std::string stored = trim_blanks(shortcut);
  if (stored.empty()) stored = DEFAULT_NOTES_SHORTCUT;
  update(settings, [&](Json& object) {
    object["player_notes_shortcut"] = stored;
    object["player_notes_shortcut_enabled"] = enabled;
  });
}

std::string opponent_name_privacy(const fs::path& settings) {
  const std::string stored = text_value(read_settings(settings), "ai_package_opponent_names");
  // Falls back to hiding: a missing, mistyped or differently spelt value, "Show" for example,
  // gives "hide".
  return stored == "show" ? "show" : "hide";
}

void set_opponent_name_privacy(const fs::path& settings, const std::string& value) {
  // Checked before the update, so a refused value leaves the settings as they were. The match is
  // exact, without trimming or folding case.
  if (value != "hide" && value != "show") throw PreferencesError(OPPONENT_NAME_PREFERENCE_MESSAGE);
  update(settings, [&](Json& object) { object["ai_package_opponent_names"] = value; });
}

bool detailed_logs_acknowledged(const fs::path& settings) {
  return flag(read_settings(settings), "detailed_logs_instruction_acknowledged");
}

void acknowledge_detailed_logs(const fs::path& settings, std::optional<SystemTime> at) {
  const std::string stamp = utc_iso_offset(now_or(at));
  update(settings, [&](Json& object) {
    object["detailed_logs_instruction_acknowledged"] = true;
    object["detailed_logs_instruction_acknowledged_at"] = stamp;
    // Once acknowledged, the reminder stays away whatever this time says, so a deferral has no
    // further use.
    object.erase("detailed_logs_remind_after");
  });
}

void defer_detailed_logs_reminder(const fs::path& settings, std::optional<SystemTime> now, int hours) {
  // Zero or negative hours count as one, so the stored time lies after the given `now`; 0 and -5
  // both defer by an hour.
  const std::string stamp = utc_iso_offset(now_or(now) + std::chrono::hours(std::max(1, hours)));
  update(settings, [&](Json& object) { object["detailed_logs_remind_after"] = stamp; });
}

// The tests run from strongest to weakest: detected records, then the acknowledgement, then the
// deferral. A missing or unreadable time shows the reminder, so damaged settings cannot silence
// it, and the exact moment stored already counts as due.
bool should_show_detailed_logs_reminder(const fs::path& settings, bool detailed_records_detected,
                                        std::optional<SystemTime> now) {
  if (detailed_records_detected) return false;
  const Json object = read_settings(settings);
  if (flag(object, "detailed_logs_instruction_acknowledged")) return false;
  const std::string stored = trim_blanks(text_value(object, "detailed_logs_remind_after"));
  if (stored.empty()) return true;
  const auto remind_after = parse_reminder_time(stored);
  if (!remind_after) return true;
  return now_or(now) >= *remind_after;
}

// Reads a date, optionally followed by a time and an offset. A bare date means midnight, and a
// time without an offset is taken as UTC. Text left over after these parts makes the whole text
// unreadable.
std::optional<SystemTime> parse_reminder_time(std::string_view text) {
  using namespace std::chrono;
  std::size_t pos = 0;
  int year = 0, month = 0, day = 0;
  if (!digits(text, pos, 4, year) || !take(text, pos, '-') || !digits(text, pos, 2, month) || !take(text, pos, '-') ||
      !digits(text, pos, 2, day)) {
    return std::nullopt;
  }
  const year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                            std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok()) return std::nullopt;
  int hour = 0, minute = 0, second = 0;
  long long micros = 0;
  int offset_seconds = 0;
  if (pos < text.size()) {
    if (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ') return std::nullopt;
    ++pos;
    if (!digits(text, pos, 2, hour)) return std::nullopt;
    // Minutes and seconds may be left out from the right: "T18" and "T18:30" pass, but a colon
    // must be followed by two digits.
    if (take(text, pos, ':')) {
      if (!digits(text, pos, 2, minute)) return std::nullopt;
      if (take(text, pos, ':')) {
        if (!digits(text, pos, 2, second)) return std::nullopt;
        if (take(text, pos, '.') || take(text, pos, ',')) {
          std::size_t count = 0;
          long long scale = 100000;
          while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            // The scale starts at a tenth of a second in microseconds: ".5" gives 500000 and ".25"
            // gives 200000 + 50000. Digits after the sixth are consumed but dropped, so ".1234567"
            // gives 123456.
            if (count < 6) micros += (text[pos] - '0') * scale;
            scale /= 10;
            ++pos;
            ++count;
          }
          if (count == 0) return std::nullopt;
        }
      }
    }
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    if (take(text, pos, 'Z') || take(text, pos, 'z')) {
      offset_seconds = 0;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
      const int sign = text[pos] == '-' ? -1 : 1;
      ++pos;
      int offset_hours = 0, offset_minutes = 0;
      if (!digits(text, pos, 2, offset_hours)) return std::nullopt;
      // The colon is optional and so are the minutes: "+05:30", "+0530" and "+05" are read.
      take(text, pos, ':');
      if (pos < text.size() && !digits(text, pos, 2, offset_minutes)) return std::nullopt;
      if (offset_hours > 23 || offset_minutes > 59) return std::nullopt;
      offset_seconds = sign * (offset_hours * 3600 + offset_minutes * 60);
    }
    if (pos != text.size()) return std::nullopt;
  }
  const sys_days days{date};
  // The offset is subtracted to reach UTC: 18:30 at "-06:00" is 18:30 + 6 h, so 00:30 on the next
  // day. The cast is needed because the tick of system_clock differs between standard libraries
  // and may be coarser than the sum's.
  return SystemTime(duration_cast<SystemTime::duration>(days.time_since_epoch() + hours(hour) + minutes(minute) +
                                                        seconds(second) + microseconds(micros) -
                                                        seconds(offset_seconds)));
}

fs::path default_ai_export_location(const platform::Environment& env) {
  return platform::user_profile(env) / "TovrinExports";
}

fs::path ai_export_location(const fs::path& settings, const platform::Environment& env) {
  const std::string stored = trim_blanks(text_value(read_settings(settings), "ai_package_export_root"));
  if (stored.empty()) return default_ai_export_location(env);
  // "~" is expanded on reading too, so a settings text such as "~/Exports" works although
  // set_ai_export_location stores an expanded path.
  return path_from_text(expand_user(stored, path_text(env.home()), native_path_style()));
}

// Stores the absolute form, so the choice does not shift with the current folder of a later run.
// The folder is neither checked nor created here; validate_ai_export_location does that.
void set_ai_export_location(const fs::path& settings, const std::string& folder, const platform::Environment& env) {
  const FolderAccess& disk = native_folder_access();
  const std::string absolute =
      absolute_path(expand_user(folder, path_text(env.home()), disk.style()), disk.current_folder(), disk.style());
  update(settings, [&](Json& object) { object["ai_package_export_root"] = absolute; });
}

// Each rule looks at the path as written and with its links resolved, so a link into a refused
// place is refused as well. The order decides which message the player sees when several rules
// apply.
ExportLocationText validate_ai_export_location_text(const std::string& folder,
                                                    const std::optional<std::string>& installation_folder,
                                                    const std::string& data_root, const platform::Environment& env,
                                                    const FolderAccess& disk) {
  const PathStyle style = disk.style();
  const std::string here = disk.current_folder();
  const std::string home = path_text(env.home());
  const std::string absolute = absolute_path(expand_user(folder, home, style), here, style);
  const std::string resolved = disk.resolve_links(absolute);

  std::vector<std::string> reserved;
  for (const char* name : {"ProgramFiles", "ProgramFiles(x86)", "WINDIR"}) {
    if (auto value = platform::non_empty(env, name)) reserved.push_back(absolute_path(*value, here, style));
  }
  // An empty text is skipped because absolute_path would turn it into the current folder and so
  // reserve that by mistake.
  if (installation_folder && !installation_folder->empty()) {
    reserved.push_back(absolute_path(*installation_folder, here, style));
  }
  if (within_any(absolute, resolved, reserved, disk)) throw PreferencesError(EXPORT_FOLDER_RESERVED_MESSAGE);
  if (is_drive_root(absolute, style) || is_drive_root(resolved, style)) {
    throw PreferencesError(EXPORT_FOLDER_DRIVE_ROOT_MESSAGE);
  }
  // The environment's home and the user profile can be different folders, so both are listed. They
  // are refused as the exact folder alone; the default export folder lies inside the profile and
  // has to pass.
  const std::vector<std::string> homes{absolute_path(home, here, style),
                                       absolute_path(path_text(platform::user_profile(env)), here, style)};
  if (same_as_any(absolute, resolved, homes, disk)) throw PreferencesError(EXPORT_FOLDER_HOME_MESSAGE);
  // Exports are meant to be handed on and cleared out; a folder around the
  // data root would put the player's database among them.
  const std::string root = absolute_path(data_root, here, style);
  // The data root is the inner path here: with data in "D:\Games\Tovrin", the export folder
  // "D:\Games" is refused, while "D:\Games\Tovrin\Exports" passes this test.
  if (path_within(root, absolute, style) || path_within(disk.resolve_links(root), resolved, style)) {
    throw PreferencesError(EXPORT_FOLDER_HOLDS_DATA_MESSAGE);
  }

  // Comes after the path rules, so a folder refused by them is not created. The probe needs the
  // folder to exist.
  disk.create_folders(absolute);
  const std::string probe = join_path(absolute, ".tovrin-write-test", style);
  try {
    // Writing a small file shows whether exports can be stored, which the path alone cannot tell.
    // A failure to remove it counts too, since both calls share the handler.
    disk.write_text(probe, "Tovrin export location test");
    disk.remove_file(probe);
  } catch (const std::exception& error) {
    throw PreferencesError("Tovrin cannot write to that export folder: " + exception_reason(error));
  }

  std::vector<std::string> cloud;
  for (const fs::path& onedrive : platform::onedrive_folders(env)) {
    cloud.push_back(absolute_path(path_text(onedrive), here, style));
  }
  // A folder inside OneDrive is accepted; the flag merely tells the caller, who can warn the
  // player.
  return {absolute, within_any(absolute, resolved, cloud, disk)};
}

// Runs the text check against the real disk, turning native paths into UTF-8 texts and the result
// back into a path. The rules themselves stay in the text version, where a different FolderAccess
// can be passed.
ExportLocation validate_ai_export_location(const std::string& folder,
                                           const std::optional<fs::path>& installation_folder,
                                           const std::optional<fs::path>& data_root, const platform::Environment& env) {
  std::optional<std::string> installation;
  if (installation_folder) installation = path_text(*installation_folder);
  // Without a given data root the one derived from the environment is used, so the containment
  // rule has a folder to test against.
  const std::string root = path_text(data_root ? *data_root : noninteractive_root(env));
  ExportLocationText checked =
      validate_ai_export_location_text(folder, installation, root, env, native_folder_access());
  return {path_from_text(checked.folder), checked.cloud_synchronised};
}

}  // namespace tovrin
