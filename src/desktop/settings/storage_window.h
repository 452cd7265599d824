// The Storage and Cleanup window: storage totals, retention periods,
// protected exports, cleanup previews and the confirmed cleanup, and the
// automatic cleanup's consent.  Measuring and planning run on a
// BackgroundTask polled every 100 ms; saving the policy, pinning and the
// cleanup itself run on the UI thread through the storage-cleanup services,
// which refuse a preview that no longer matches the files or the policy.
// Opened from the settings window, one per parent.
#pragma once

#include <QWidget>
#include <filesystem>

#include "desktop/desktop_context.h"

namespace tovrin {

inline constexpr const char* STORAGE_WINDOW_TITLE = "Storage and Cleanup";

// Opens the parent's storage window, or raises the one already open.
QWidget* storage_window(QWidget* parent, const std::filesystem::path& settings_path, DesktopContext& context);

}  // namespace tovrin
