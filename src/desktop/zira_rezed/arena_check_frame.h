// The Zira Rezed hub's "Update from Arena" frame: after the player's
// consent, one read-only check of the running game's collection for the
// chosen profile, its summary, and "Use This Collection", which saves the
// reviewed preview through the snapshot store as the profile's current
// collection.  The capture runs on one short-lived thread; its outcome
// comes back to the UI thread and is dropped when the hub has closed in
// the meantime.  The states and texts are the plain model's
// (arena_check.h).  Built and reset by the hub (zira_rezed_hub.h); UI
// thread only.
#pragma once

#include <QGroupBox>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "desktop/zira_rezed/arena_check.h"
#include "desktop/zira_rezed/zira_rezed_services.h"

class QLabel;
class QPushButton;

namespace tovrin {

// What the frame asks of the hub that holds it.
struct ArenaCheckHooks {
  std::function<std::optional<ProfileChoice>()> chosen_profile;
  std::function<void(bool enabled)> set_profile_box_enabled;
  std::function<void()> refresh;  // the hub's Refresh
};

// Arena's Player.log inside the Wine or Proton prefix that holds its
// profile, as the platform layer finds it.
std::filesystem::path arena_player_log();

class ArenaCheckFrame : public QGroupBox {
 public:
  ArenaCheckFrame(QWidget* parent, ZiraRezedPaths paths, ZiraRezedServices services, ArenaCheckHooks hooks);

  // The hub's Refresh: the review is discarded.
  void reset();

 private:
  void check();
  void use_collection();
  void finished(const ArenaCheckOutcome& outcome);
  void apply();

  ZiraRezedPaths paths_;
  ZiraRezedServices services_;
  ArenaCheckHooks hooks_;
  ArenaCheckModel model_;
  QLabel* status_ = nullptr;
  QPushButton* check_ = nullptr;
  QPushButton* use_ = nullptr;
};

}  // namespace tovrin
