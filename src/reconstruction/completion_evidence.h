// Completion evidence: which matches a log has completed, from its raw bytes.
//
// Every occurrence of a match-completion marker is fingerprinted as a
// CompletionToken, the SHA-256 of the marker with up to 384 bytes before it.
// The import stores a log's tokens, the live-log preflight compares a live
// log's tokens with the stored ones, and the incremental tracker reports the
// tokens that appear in bytes Arena wrote since its previous poll.  Nothing
// here locks or changes the logs, which Arena keeps writing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin {

// 64 lower-case hexadecimal characters.
using CompletionToken = std::string;
using CompletionTokens = std::set<CompletionToken>;

// Searched in this order.  The first lies inside every occurrence of the
// second, so the JSON form yields two tokens over different bytes.
inline constexpr std::array<std::string_view, 2> COMPLETION_MARKERS = {
    "MatchGameRoomStateType_MatchCompleted",
    "\"stateType\":\"MatchGameRoomStateType_MatchCompleted\"",
};

inline constexpr std::size_t COMPLETION_TAIL_BYTES = 2'097'152;
inline constexpr std::size_t COMPLETION_CONTEXT_BYTES = 384;
// The context plus the longest marker: enough to see a marker and its whole
// context even when they span two reads.
inline constexpr std::size_t COMPLETION_CARRY_BYTES = 435;
inline constexpr std::size_t COMPLETION_CHUNK_BYTES = 262'144;
inline constexpr std::size_t COMPLETION_PREFIX_BYTES = 128;

// The tokens of every marker occurrence in `data`.  Only occurrences whose
// last byte lies at or after `new_from` count, so that bytes already
// examined in an earlier read are not reported twice.
void collect_completion_tokens(std::string_view data, std::size_t new_from, CompletionTokens& out);

// The tokens found in the last 2 MiB of each file (the whole file when
// smaller).  Missing or unreadable files are skipped.
CompletionTokens completion_evidence(const std::vector<std::filesystem::path>& paths);

// Remembers per watched log how far it has read and reports the tokens that
// appeared in bytes written since the previous poll.  The whole tail is
// read again only for a file that was replaced, truncated or rewritten at
// its start.  Not safe for concurrent use.
class IncrementalCompletionTracker {
 public:
  // The completions already present now count as known and are never
  // reported.
  explicit IncrementalCompletionTracker(std::vector<std::filesystem::path> paths);

  // The new tokens per path, holding only the paths that gained at least
  // one token since the previous poll (or since construction).
  std::map<std::filesystem::path, CompletionTokens> poll_by_path();

  const CompletionTokens& known_tokens() const { return known_; }
  const std::vector<std::filesystem::path>& paths() const { return paths_; }

  // Where a file came from: a replacement gets another identity even when
  // its size and start look the same.  Each part is 0 when the platform does
  // not report it.
  struct Identity {
    std::uint64_t device = 0;
    std::uint64_t index = 0;
    std::int64_t creation_ns = 0;
    bool operator==(const Identity&) const = default;
  };

 private:
  struct PathState {
    Identity identity;
    std::uint64_t offset = 0;  // bytes already examined
    std::string carry;         // up to the last 435 bytes before the offset
    std::string prefix;        // up to the first 128 bytes as last read
  };

  // Reads the tail ending at `size`, adds its tokens to `found` and returns
  // the state that continues after it; false when the file cannot be read.
  static bool scan_tail(const std::filesystem::path& path, const Identity& identity, std::uint64_t size,
                        CompletionTokens& found, PathState& state);

  std::vector<std::filesystem::path> paths_;
  std::vector<PathState> states_;
  CompletionTokens known_;
};

}  // namespace tovrin
