/*
 * Reads small JSON state files and rewrites them whole, with a strict read for writers and a
 * lenient one for readers. update_settings runs the strict read, the folder-key check, the
 * caller's change and the replacement in that order, so a failure in an earlier step never reaches
 * the file.
 */
#include "state/settings_writer.h"

#include "common/files.h"
#include "state/path_rules.h"
#include "state/settings.h"

namespace tovrin {

namespace fs = std::filesystem;

namespace {

std::string refusal(std::string_view what, const fs::path& path, const std::string& because) {
  return "Tovrin did not change the " + std::string(what) + " " + path_text(path) + " because " + because +
         ". Repair or remove that file, then try again.";
}

}  // namespace

Json read_object_for_update(const fs::path& path, std::string_view what) {
  if (!path_present(path)) return Json::object();
  std::string text;
  try {
    text = read_regular_file(path, JsonReadLimits{}.max_bytes);
  } catch (const std::exception&) {
    throw SettingsWriteError(refusal(what, path, "it could not be read"));
  }
  Json value;
  try {
    value = parse_json_untrusted(text);
  } catch (const std::exception& error) {
    std::string reason = error.what();
    // The reason is placed in parentheses inside a longer sentence, so its own closing period is
    // dropped.
    if (!reason.empty() && reason.back() == '.') reason.pop_back();
    throw SettingsWriteError(refusal(what, path, "it is not valid JSON (" + reason + ")"));
  }
  if (!value.is_object()) throw SettingsWriteError(refusal(what, path, "it does not hold a JSON object"));
  return value;
}

Json read_object_or_empty(const fs::path& path) {
  try {
    std::error_code error;
    // With the error_code form a failed check returns false instead of throwing, and so reads as a
    // missing file.
    if (!fs::exists(path, error)) return Json::object();
    Json value = parse_json_untrusted(read_regular_file(path, JsonReadLimits{}.max_bytes));
    if (value.is_object()) return value;
  } catch (const std::exception&) {
  }
  return Json::object();
}

void replace_json_object(const fs::path& path, const Json& object, NonAsciiText non_ascii) {
  // A bare file name has no parent path, so there is no folder to create.
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  atomic_replace(path, report_json(object, non_ascii == NonAsciiText::escaped));
}

Json update_settings(const fs::path& settings_path, const std::function<void(Json&)>& change, NonAsciiText non_ascii) {
  Json object = read_object_for_update(settings_path);
  if (const auto damaged = damaged_folder_setting(object)) {
    throw SettingsWriteError(refusal("settings file", settings_path, *damaged));
  }
  // The change works on the copy in memory; if it throws, nothing has been written yet.
  change(object);
  replace_json_object(settings_path, object, non_ascii);
  return object;
}

}  // namespace tovrin
