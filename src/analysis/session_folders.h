// What a parse leaves on disk besides the database, statistics and
// dashboard: the processed-log archive copy, the session deck identifier
// and fingerprint, dated session folders and their copy from the staging
// folder, session_info.txt, the flat gameplay files, the `latest` pointer
// of a session root and the parse history.  Used by the parse command and
// the per-deck routing.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "reconstruction/match_records.h"

namespace tovrin {

class SessionFolderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The parse clock (America/Chicago, else the system zone).  `warning`
// receives the one-time fallback warning when it is due.
ParseClockTime now_local(std::string* warning = nullptr);
ParseClockTime as_local(SystemTime instant, std::string* warning = nullptr);
ParseClockTime from_timestamp_local(long long seconds_since_epoch, std::string* warning = nullptr);

// Lower-case SHA-256 hex of the file.
std::string sha256_file(const std::filesystem::path& path);

// Copies the log to <archive>/<stamp>_<name> (or <stamp>_<n>_<name> from
// n = 2 while that exists), keeping its modification time.  Throws
// SessionFolderError "Source log does not exist: <resolved path>" before
// creating anything when the log is not a file.
std::filesystem::path archive_source_log(const std::filesystem::path& log_path,
                                         const std::filesystem::path& archive_folder,
                                         const std::optional<ParseClockTime>& time = std::nullopt);

// The same copy with its snapshot, the one every stage of a parse reads:
// the snapshot's line index is built from the copy's temporary while the
// copy is synced, and the copy gets its name once it is synced and the
// index is built.  Fails as archive_source_log and then LogSnapshot::open
// of the named copy would, in that order.
struct ArchivedLog {
  std::filesystem::path archive_copy;
  LogSnapshot log;
};
ArchivedLog archive_and_open_source_log(const std::filesystem::path& log_path,
                                        const std::filesystem::path& archive_folder,
                                        const std::optional<ParseClockTime>& time = std::nullopt);

// The session deck fingerprint: SHA-256 of the sorted (section, id,
// quantity, name) rows of the command zone and main deck.
std::string deck_fingerprint(const LatestDeck& deck);
// (identifier, fingerprint): the first named commander, else the deck name
// when given, else "Deck_" and 12 hex characters of the fingerprint, then
// slugged to ASCII letters, digits and "_" ("Unknown_Deck" when empty).
std::pair<std::string, std::string> identify_deck(const LatestDeck& deck,
                                                  const std::optional<std::string>& deck_name = std::nullopt);
std::string slug_deck_identifier(std::string_view text);

// Creates <root>/<deck folder name>/<stamp>, or <stamp>_2, _3 ... when it
// exists; a name that another parse creates at the same moment is passed
// over like any taken one.
std::filesystem::path unique_session_dir(const std::filesystem::path& root, const std::string& deck_folder_name,
                                         const ParseClockTime& time);

// Copies each file (with its modification time) and folder tree of the
// staging folder into the session folder, each file through a temporary
// beside it.  When any copy fails (a full disk) what it had added is
// removed again and SessionFolderError gives the system's reason ("the disk
// is full (No space left on device)").
void copy_root_reports(const std::filesystem::path& staging, const std::filesystem::path& session);

// Writes the seven lines of session_info.txt; returns its path.  The
// hashed bytes are those of `content_path` when given (the archive copy,
// which holds exactly the bytes the parse read), else of the log;
// `content_sha256`, when not empty, is their hash computed already.
std::filesystem::path write_session_info(const std::filesystem::path& folder, const std::filesystem::path& log_path,
                                         const std::string& commander, long long wins, long long losses,
                                         long long unknown, long long game_count, const ParseClockTime& parse_time,
                                         const std::optional<std::filesystem::path>& content_path = std::nullopt,
                                         const std::string& content_sha256 = {});

// Appends lines to a text file, each ended by the platform's line end.
void append_text_lines(const std::filesystem::path& path, const std::vector<std::string>& lines);

// games.json (the list as given), turns.json and actions.json (every turn,
// resp. action, of every action game, each with game_id first).
void write_gameplay_data(const Json& games, const Json& action_games, const std::filesystem::path& folder);
// The same as three writers, one a file, for a caller that runs them
// where it likes; `games` and `action_games` must outlive them.  The folder
// is created before they are returned.
std::vector<std::function<void()>> gameplay_data_writers(const Json& games, const Json& action_games,
                                                         const std::filesystem::path& folder);

struct LatestPointer {
  std::filesystem::path path;
  std::string mode;  // "symbolic_link", "key_file_copy" or "warning_only"
};

// Seams for tests: how an old pointer is removed, how the updater waits
// between attempts and how a link is made.
struct LatestPointerHooks {
  std::function<void(const std::filesystem::path&)> remove;
  std::function<void(std::chrono::milliseconds)> wait;
  std::function<void(const std::filesystem::path& target, const std::filesystem::path& link)> make_link;
};

// Points <session root>/latest at the session folder: a directory link,
// else a folder with copies of the key files, else a warning file in the
// session root.  A folder named `latest` that this program did not make (it
// lacks LATEST_SESSION.txt) is never removed or written into: it may be a
// deck's own session folder.
LatestPointer update_latest_pointer(const std::filesystem::path& session_root,
                                    const std::filesystem::path& session_folder, const LatestPointerHooks& hooks = {});

// Appends one entry to <deck logs root>/history.json (a list) under an
// exclusive lock on history.json.lock, replacing the file through a unique
// temporary; returns the file's path.  A file that cannot be read or does
// not hold a list is renamed history.json.unreadable-<UTC stamp> (with a
// warning on `warnings`) and a new list is started.
std::filesystem::path append_history(const std::filesystem::path& deck_logs_root, const Json& entry,
                                     std::ostream* warnings = nullptr);

}  // namespace tovrin
