// Rewriting the settings file and the other small JSON state files that
// several writers share (the bootstrap file too).
//
// Every writer reads the whole object, changes only its own keys and writes
// the whole object back through a temporary sibling that then replaces the
// file in one rename.  A file that exists but cannot be read, is not valid
// JSON or holds something other than an object is never replaced: the
// writer refuses with SettingsWriteError, which says why, and the file stays
// byte for byte as it was.  Writing only the writer's own keys instead would
// throw away every other setting the player had.
//
// Used by the first-run seeding and version refresh (app_paths), the
// preference setters (preferences), the bootstrap writer (data_root) and any
// other component that owns a settings key.
#pragma once

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/json.h"

namespace tovrin {

class SettingsWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How characters outside ASCII are written: the settings file's start-up
// writers and the retention writer escape them, the preference setters and
// the bootstrap writer keep them as they are.
enum class NonAsciiText { escaped, kept };

// The object a writer starts from: an empty object when the file does not
// exist.  Throws SettingsWriteError when it exists but cannot be used;
// `what` names the file for the player, e.g. "settings file".
Json read_object_for_update(const std::filesystem::path& path, std::string_view what = "settings file");

// The readers' view: a missing, unreadable or malformed file, or a value
// other than an object, is an empty object.
Json read_object_or_empty(const std::filesystem::path& path);

// Writes the whole object indented by 2 in UTF-8, creating the folder,
// through a temporary sibling that replaces the file.  Input/output
// failures propagate (FileWriteError, std::filesystem::filesystem_error)
// and leave the file as it was.
void replace_json_object(const std::filesystem::path& path, const Json& object, NonAsciiText non_ascii);

// Read, change, write back.  Returns the object written.  A settings file
// whose folder keys load_config refuses is refused as well
// (SettingsWriteError naming the key) and stays byte for byte.
Json update_settings(const std::filesystem::path& settings_path, const std::function<void(Json&)>& change,
                     NonAsciiText non_ascii);

}  // namespace tovrin
