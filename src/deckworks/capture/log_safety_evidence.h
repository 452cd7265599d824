// Whether the game's own log vouches for a memory read right now: the
// newest match state, whether the player's latest screen changes end on the
// collection, and a token proving that the log's latest account line names
// the expected account.  Read from a bounded tail of Player.log, never from
// the process; the guarded acquisition asks before and after its read.
#pragma once

#include "deckworks/capture/memory_reader.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tovrin {

inline constexpr std::size_t MAX_LOG_TAIL_BYTES = 2097152;

struct ArenaSafetyEvidence {
  std::string observed_at_utc;   // the log's modification time, "YYYY-MM-DDTHH:MM:SSZ"
  std::string match_state;       // "active", "not_in_match" or "unknown"
  std::string collection_state;  // "available" or "unknown"
  std::string selected_profile_id;
  std::string profile_binding_token;  // 64 hex digits, or empty
  bool operator==(const ArenaSafetyEvidence&) const = default;
};

// Every refusal of the log guards and of the guarded acquisition.
class GuardedResearchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class LogSafetyConfigError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

using SceneTransition = std::pair<std::string, std::string>;  // from, to
using CollectionPath = std::vector<SceneTransition>;

// Home to the deck list, then the deck list to the deck builder.
const std::vector<CollectionPath>& production_collection_paths();

class ArenaSafetyEvidenceProvider {
 public:
  virtual ~ArenaSafetyEvidenceProvider() = default;
  virtual ArenaSafetyEvidence observe(const ProcessDescriptor& process) = 0;
};

struct ArenaLogSafetyConfig {
  std::filesystem::path log_path;
  std::string selected_profile_id;
  std::string expected_arena_user_id;
  std::string binding_secret;  // at least 16 bytes
  std::vector<CollectionPath> collection_paths;
  std::size_t max_tail_bytes = MAX_LOG_TAIL_BYTES;
  bool allow_pending_profile_binding = false;
};

class ArenaLogSafetyProvider : public ArenaSafetyEvidenceProvider {
 public:
  explicit ArenaLogSafetyProvider(ArenaLogSafetyConfig config);
  ArenaSafetyEvidence observe(const ProcessDescriptor& process) override;

 private:
  ArenaLogSafetyConfig config_;
};

// The lines of `text` split as Unicode splits them (LF, CR, CRLF, VT, FF,
// FS, GS, RS, NEL, U+2028, U+2029), each with the byte position where it
// starts.
std::vector<std::pair<std::size_t, std::string_view>> split_unicode_lines(std::string_view text);

}  // namespace tovrin
