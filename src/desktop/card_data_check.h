// The main window's "Check Card Data": one background run of the card-data
// updater per parent window, with the status texts it shows while it runs
// and the foreground dialog with its result.  It writes, through the
// updater, the bulk file, the update state and the card lookup under
// <settings folder>/data/reference.  Called by the main window.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <string>

#include "common/json.h"
#include "desktop/desktop_context.h"

namespace tovrin {

inline constexpr const char* CARD_DATA_TITLE = "Scryfall Card Data";
inline constexpr const char* CHECK_CARD_DATA_LABEL = "Check Card Data";
inline constexpr const char* CHECKING_CARD_DATA_LABEL = "Checking Card Data...";
inline constexpr const char* CARD_DATA_CHECKING_STATUS = "Checking Scryfall and validating card data...";
inline constexpr const char* CARD_DATA_ALREADY_RUNNING_STATUS = "Card data is already being checked and validated...";
inline constexpr const char* CARD_DATA_FAILED_STATUS =
    "The update was not installed; the previous working data remains in place.";
inline constexpr const char* CARD_DATA_LOOKUP_FILE_NAME = "arena_card_lookup.json.gz";

// The updater's run over (bulk file, update state, card lookup): its
// result record, or an exception when nothing was installed.
using CardDataUpdate = std::function<Json(const std::filesystem::path& bulk, const std::filesystem::path& state,
                                          const std::filesystem::path& lookup)>;

// The real updater over HTTPS.
CardDataUpdate system_card_data_update();

// "Card data status: <status>. Updated: <updated_at, or unknown>"
std::string card_data_status_text(const Json& result);
// The dialog after a run that installed or found current data.
std::string card_data_success_message(const Json& result);
// The dialog after a failure, with the error's text when it has one.
std::string card_data_failure_message(const std::string& error);

// Starts one check for `parent`; false (and only the status changed) while
// that parent's check is still running.  `status` and `button` may be
// null.  The dialogs go through `context`.
bool start_card_data_update(QWidget* parent, const std::filesystem::path& settings_path, QLabel* status,
                            QPushButton* button, DesktopContext& context,
                            CardDataUpdate update = system_card_data_update());

}  // namespace tovrin
