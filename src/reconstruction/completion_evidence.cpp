/*
 * Turns the completion markers in raw log bytes into hash tokens. A one-shot call scans the tail
 * of each file. The tracker scans the tails once when built, then each poll chooses per path
 * between a rescan, no work and reading on from the stored offset, with carried bytes put before
 * each chunk so that a marker split over two reads is seen whole. The tokens found then pass
 * through one known set shared by all paths, and only new ones are reported. A failed read leaves
 * a path's state as it was, so the next poll repeats the work.
 */
#include "reconstruction/completion_evidence.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <thread>

#include "common/hashing.h"
#include "platform/file_identity.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;

struct Examined {
  IncrementalCompletionTracker::Identity identity;
  std::uint64_t size = 0;
};

// Missing or unexaminable files give nullopt.
std::optional<Examined> examine(const fs::path& path) {
  const platform::FileIdentity found = platform::file_identity(path);
  if (!found.exists) return std::nullopt;
  return Examined{{found.device, found.index, found.creation_ns}, found.size};
}

// Bytes [from, to) of the file, fewer when it has shrunk meanwhile;
// nullopt when it cannot be opened or read.
std::optional<std::string> read_range(const fs::path& path, std::uint64_t from, std::uint64_t to) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes;
  // An empty range is an empty result, not a failure.
  if (to <= from) return bytes;
  in.seekg(static_cast<std::streamoff>(from));
  if (!in) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(to - from));
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Reading past the end sets the eof and fail bits but not the bad bit, so a shrunken file gives
  // a short result, trimmed to gcount below.
  if (in.bad()) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

std::optional<std::uint64_t> stream_size(const fs::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  // The stream was opened at its end, so the position is the file size.
  const std::streamoff end = in.tellg();
  if (end < 0) return std::nullopt;
  return static_cast<std::uint64_t>(end);
}

std::string last_bytes(std::string_view data, std::size_t count) {
  return std::string(data.substr(data.size() > count ? data.size() - count : 0));
}

std::string tail_token_scan(std::string_view data, CompletionTokens& out) {
  collect_completion_tokens(data, 0, out);
  return last_bytes(data, COMPLETION_CARRY_BYTES);
}

}  // namespace

void collect_completion_tokens(std::string_view data, std::size_t new_from, CompletionTokens& out) {
  for (const std::string_view marker : COMPLETION_MARKERS) {
    std::size_t position = data.find(marker);
    while (position != std::string_view::npos) {
      const std::size_t end = position + marker.size();
      // With 435 carried bytes in front, a marker ending at 435 lay wholly in the carry and was
      // counted before; one ending at 436 has a new byte and counts now.
      if (end > new_from) {
        // The context is cut at the start of `data`: a marker at position 100 is hashed with 100
        // bytes before it, which gives another token than the same marker with 384.
        const std::size_t start = position > COMPLETION_CONTEXT_BYTES ? position - COMPLETION_CONTEXT_BYTES : 0;
        out.insert(sha256_hex(data.substr(start, end - start)));
      }
      position = data.find(marker, end);
    }
  }
}

CompletionTokens completion_evidence(const std::vector<fs::path>& paths) {
  CompletionTokens tokens;
  for (const fs::path& path : paths) {
    const std::optional<std::uint64_t> size = stream_size(path);
    if (!size) continue;
    const std::uint64_t from = *size > COMPLETION_TAIL_BYTES ? *size - COMPLETION_TAIL_BYTES : 0;
    const std::optional<std::string> tail = read_range(path, from, *size);
    if (!tail) continue;
    collect_completion_tokens(*tail, 0, tokens);
  }
  return tokens;
}

bool IncrementalCompletionTracker::scan_tail(const fs::path& path, const Identity& identity, std::uint64_t size,
                                             CompletionTokens& found, PathState& state) {
  // The tail ends at the size just examined rather than at whatever the
  // file holds by now: bytes Arena appends in between are then read by the
  // next poll instead of falling between the scan and the stored offset.
  const std::uint64_t from = size > COMPLETION_TAIL_BYTES ? size - COMPLETION_TAIL_BYTES : 0;
  const std::optional<std::string> tail = read_range(path, from, size);
  if (!tail) return false;
  const std::optional<std::string> prefix = read_range(path, 0, COMPLETION_PREFIX_BYTES);
  if (!prefix) return false;
  // Both reads come before the first change to `state` and `found`, so a false return leaves them
  // untouched.
  state.identity = identity;
  // Counted from the bytes really read, so a file that shrank meanwhile does not push the offset
  // past its end.
  state.offset = from + tail->size();
  state.carry = tail_token_scan(*tail, found);
  state.prefix = *prefix;
  return true;
}

IncrementalCompletionTracker::IncrementalCompletionTracker(std::vector<fs::path> paths)
    : paths_(std::move(paths)), states_(paths_.size()) {
  for (std::size_t i = 0; i < paths_.size(); ++i) {
    const std::optional<Examined> examined = examine(paths_[i]);
    PathState state;
    // A path that cannot be read keeps offset 0, so completions found there later count as new.
    if (examined && scan_tail(paths_[i], examined->identity, examined->size, known_, state)) {
      states_[i] = std::move(state);
    }
  }
}

std::map<fs::path, CompletionTokens> IncrementalCompletionTracker::poll_by_path() {
  std::map<fs::path, CompletionTokens> reported;
  for (std::size_t i = 0; i < paths_.size(); ++i) {
    const fs::path& path = paths_[i];
    PathState& state = states_[i];
    const std::optional<Examined> examined = examine(path);
    if (!examined) {
      // A file that comes back is read afresh, while `known_` still holds its old tokens and keeps
      // them from being reported twice.
      state = PathState{};
      continue;
    }
    const std::optional<std::string> prefix = read_range(path, 0, COMPLETION_PREFIX_BYTES);
    if (!prefix) continue;

    CompletionTokens found;
    // Only bytes already examined are compared: a log that grew from 50 to 200 bytes is checked on
    // its first 50, so growth is not taken for a rewrite.
    const std::size_t compared =
        static_cast<std::size_t>(std::min<std::uint64_t>(COMPLETION_PREFIX_BYTES, state.offset));
    const bool prefix_changed = state.offset > 0 && std::string_view(*prefix).substr(0, compared) !=
                                                        std::string_view(state.prefix).substr(0, compared);
    if (examined->identity != state.identity || examined->size < state.offset || prefix_changed) {
      PathState rescanned;
      if (!scan_tail(path, examined->identity, examined->size, found, rescanned)) continue;
      state = std::move(rescanned);
    } else if (examined->size == state.offset) {
      state.prefix = *prefix;
      continue;
    } else {
      std::ifstream in(path, std::ios::binary);
      if (!in) continue;
      in.seekg(static_cast<std::streamoff>(state.offset));
      std::uint64_t offset = state.offset;
      std::string carry = state.carry;
      std::string examined_bytes;
      bool failed = !in;
      // The size examined at the start of the poll bounds the loop, so a log that keeps growing
      // cannot hold it here.
      while (!failed && offset < examined->size) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(COMPLETION_CHUNK_BYTES, examined->size - offset));
        examined_bytes.assign(carry);
        examined_bytes.resize(carry.size() + want);
        in.read(examined_bytes.data() + carry.size(), static_cast<std::streamsize>(want));
        if (in.bad()) {
          failed = true;
          break;
        }
        const std::size_t got = static_cast<std::size_t>(in.gcount());
        if (got == 0) break;
        examined_bytes.resize(carry.size() + got);
        collect_completion_tokens(examined_bytes, carry.size(), found);
        carry = last_bytes(examined_bytes, COMPLETION_CARRY_BYTES);
        offset += got;
        if (got < want) break;
        // Arena and the player's interface share the machine with us.
        std::this_thread::yield();
      }
      // Tokens found before the failure are dropped with the unchanged offset and are found again
      // by the next poll.
      if (failed) continue;
      state.offset = offset;
      state.carry = std::move(carry);
      state.prefix = *prefix;
    }

    CompletionTokens fresh;
    for (const CompletionToken& token : found) {
      // The set spans all paths, so a token present in two logs is reported only under the first
      // path that shows it.
      if (known_.insert(token).second) fresh.insert(token);
    }
    if (!fresh.empty()) reported.emplace(path, std::move(fresh));
  }
  return reported;
}

}  // namespace tovrin
