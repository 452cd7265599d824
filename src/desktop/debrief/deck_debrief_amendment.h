// "Amend Saved Debrief with Later Player Context", opened by the
// plan-aware debrief window for a game with a current debrief: the player
// picks one of its comparisons, writes the later explanation, may change
// the classification, previews and saves a new immutable debrief that
// replaces that comparison (the prior record stays).  Writes only through
// confirm_debrief under the data root.  UI thread only.
#pragma once

#include <QDialog>
#include <filesystem>
#include <functional>
#include <string>

#include "common/json.h"
#include "desktop/desktop_context.h"

namespace tovrin {

// The dialog over `prior` (the game's current debrief record), deleted on
// close; `saved` runs after a saved amendment.  Not yet shown.
QDialog* debrief_amendment_dialog(QWidget* owner, Json prior, std::string game_id, std::filesystem::path data_root,
                                  DesktopContext& context, std::function<void()> saved);

}  // namespace tovrin
