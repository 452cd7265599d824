/*
 * Keeps a pin count and a remembered preference per window in one map; pin, release and
 * set_preference each return the on-top state for the caller to apply, and no real window is
 * touched.
 */
#include "desktop/pin_counts.h"

namespace tovrin {

bool PinCounts::pin(WindowId window, bool on_top_now) {
  // Unpinned, the window shows its own preference: read it afresh.
  Entry& entry = entries_[window];
  if (entry.pins == 0) entry.preference = on_top_now;
  ++entry.pins;
  return true;
}

bool PinCounts::release(WindowId window) {
  auto entry = entries_.find(window);
  if (entry == entries_.end()) return false;
  // Without this test a surplus release would leave the count at -1, and the next pin would bring
  // it only to 0.
  if (entry->second.pins > 0) --entry->second.pins;
  return entry->second.pins > 0 || entry->second.preference;
}

bool PinCounts::set_preference(WindowId window, bool on_top) {
  Entry& entry = entries_[window];
  entry.preference = on_top;
  return entry.pins > 0 || on_top;
}

int PinCounts::pins(WindowId window) const {
  auto entry = entries_.find(window);
  return entry == entries_.end() ? 0 : entry->second.pins;
}

bool PinCounts::preference(WindowId window) const {
  auto entry = entries_.find(window);
  return entry != entries_.end() && entry->second.preference;
}

void PinCounts::forget(WindowId window) { entries_.erase(window); }

}  // namespace tovrin
