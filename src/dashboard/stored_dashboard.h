// The stored dashboard data made game by game.  A game's text in the stored
// file is made once, when the game arrives or its row, review or notes
// change, and copied by the system from the previous file by every later
// parse; an index beside the file says where each game's text lies and what
// it was made from, so that a parse costs what it adds, plus a copy of the
// bytes that did not change, and holds one game at a time, never the whole
// history.
//
// Reads the outline, the previous `dashboard_data.json` with its index
// `dashboard_data_index.json` and, for each game made anew, its rows in the
// game database.  A game's previous text is copied only when the index
// vouches for it: made from the same row, review and notes by this release,
// and in its place in a file the index was written for (its size, and its
// modification time, which the index takes as its own), or, in a file
// changed since, with its bytes' digest
// unchanged.  Whatever the index cannot vouch for (a missing or unreadable
// index, a file cut short or edited) is made anew, with a warning.
// Writes both files in `<deck logs root>/Dashboard/` by atomic replace, the
// data first.  Called by the dashboard page writer under its lock.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/json.h"
#include "dashboard/dashboard_data.h"

namespace tovrin {

inline constexpr const char* DASHBOARD_INDEX_FILE = "dashboard_data_index.json";

// Where a coaching game's text lies in the stored file: its members
// without the companion path and the closing brace.
struct StoredGamePart {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// What a parse has stored: the outline's data (the games as rows, the
// session themes filled) and each coaching game's place in the file it
// wrote, which stays open, so that a later parse replacing the file does
// not change what is read back.
struct StoredDashboard {
  Json data;
  std::filesystem::path file;
  std::shared_ptr<std::FILE> bytes;
  std::vector<StoredGamePart> parts;
  // Whether the game's companion page is due: made anew, or under a new
  // companion path.
  std::vector<bool> page_due;
  // The file it replaced, still open (none when there was none).  The
  // system frees a replaced file's blocks and cached pages when its last
  // descriptor closes, a tenth of a second for hundreds of megabytes, so
  // the caller may close it where nothing waits for that.
  std::shared_ptr<std::FILE> replaced;

  // The coaching game at `index` in full, as the file holds it.  Throws
  // FileReadError when it cannot be read back.
  Json game_in_full(std::size_t index) const;
};

// Stores the outline's data, its games made anew or copied as said above.
// The outline's coaching games carry their companion paths.  Database and
// file errors propagate, leaving the previous files as they were.
StoredDashboard write_stored_dashboard(DashboardOutline outline, const std::filesystem::path& db_path,
                                       const std::filesystem::path& deck_logs_root, std::ostream* warnings);

}  // namespace tovrin
