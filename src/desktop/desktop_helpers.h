// Helpers the desktop windows share for saved files: opening a folder in
// the file manager, showing a saved export selected in the file manager,
// and putting a saved file on the clipboard as a file (not as its path
// text) so that it can be pasted into another application.  None of them
// contacts an outside AI service.  UI thread only; the two last need a
// running QGuiApplication.  (The dashboard data they list from is in
// dashboard_data.h.)
#pragma once

#include <QString>
#include <filesystem>
#include <functional>
#include <string>

namespace tovrin {

// Creates the folder with its parents (throws std::filesystem_error when
// it cannot) and hands its percent-encoded file: URI to `opener` (the
// default application, xdg-open, unless a test gives its own).
void _open_folder(const std::filesystem::path& folder, const std::function<bool(const std::string&)>& opener = nullptr);

// Asks the desktop's file manager (org.freedesktop.FileManager1 on the
// session bus) to show the file selected.  false for a missing file,
// without a session bus or the service, or when it answers with an error.
bool _select_export_file(const std::filesystem::path& file);

// Puts the file on the clipboard as text/uri-list and
// x-special/gnome-copied-files ("copy" and its URI).  true only when the
// clipboard, read back, holds that URI; false for a missing file.
bool _copy_file_to_windows_clipboard(const std::filesystem::path& file);

}  // namespace tovrin
