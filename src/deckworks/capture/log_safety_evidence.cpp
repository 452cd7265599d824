/*
 * Turns the end of the game's log into one evidence record: match state, collection state and a
 * token binding profile to account. observe reads a bounded tail, finds the newest match markers
 * and account line, and then compares the latest scene changes with the configured paths. Markers
 * and scene changes are ordered by their byte offsets in the same decoded text, which is why the
 * line splitter returns offsets with its lines. Nothing is kept between calls, so two observations
 * differ only through the log or the configuration.
 */
#include "deckworks/capture/log_safety_evidence.h"

#include "common/clock.h"
#include "common/hashing.h"
#include "common/json.h"
#include "common/text_lines.h"
#include "common/unicode_text.h"
#include "platform/read_only_file.h"

namespace tovrin {
namespace {

constexpr std::string_view PLAYING = "MatchGameRoomStateType_Playing";
constexpr std::string_view COMPLETED = "MatchGameRoomStateType_MatchCompleted";
constexpr std::string_view ACCOUNT_PREFIX = "Match to ";
constexpr std::string_view ACCOUNT_SUFFIX = ": MatchGameRoomStateChangedEvent";
constexpr std::string_view SCENE_PREFIX = "[UnityCrossThreadLogger]Client.SceneChange ";

// One scene change. line_position is the byte offset of its line in the decoded tail, comparable
// with the marker offsets found in that text.
struct Transition {
  std::size_t line_position;
  std::string from, to;
};

struct Tail {
  std::string text;
  std::string modified_utc;
};

Tail read_tail(const std::filesystem::path& path, std::size_t max_tail_bytes) {
  Tail tail;
  try {
    // Read-only and unlocked: the game keeps writing its log meanwhile.
    const platform::ReadOnlyFile file(path);
    const platform::ReadOnlyFile::Status status = file.status();
    if (!status.regular) throw std::runtime_error("stat");
    // For a log of 1000 bytes and a ceiling of 400, reading starts at 600 and asks for 401 bytes.
    // An unchanged file yields 400; a 401st byte means the log grew after its size was taken.
    const std::uint64_t start = status.size > max_tail_bytes ? status.size - max_tail_bytes : 0;
    // One byte more than the ceiling tells a tail that grew past it.
    tail.text = file.read_at(start, max_tail_bytes + 1);
    // Comes from the same status as the size, taken before the read, so text appended meanwhile
    // never makes the evidence look fresher.
    tail.modified_utc = utc_iso_z(status.modified);
  } catch (...) {
    throw GuardedResearchError("The Arena log could not be read safely.");
  }
  // Measured on the raw bytes, because lossy decoding can lengthen the text. Decoding has to
  // tolerate damage: the tail may begin in the middle of a character.
  if (tail.text.size() > max_tail_bytes) throw GuardedResearchError("The Arena log tail exceeded its byte ceiling.");
  tail.text = decode_utf8_lossy(tail.text);
  return tail;
}

// Returns the id of the last complete account line, or nothing. "Match to ABC:
// MatchGameRoomStateChangedEvent" gives "ABC"; an empty id, or a line break before the colon, does
// not count.
std::optional<std::string> last_account(std::string_view text) {
  std::optional<std::string> account;
  std::size_t pos = 0;
  while ((pos = text.find(ACCOUNT_PREFIX, pos)) != std::string_view::npos) {
    const std::size_t id_start = pos + ACCOUNT_PREFIX.size();
    const std::size_t stop = text.find_first_of(":\r\n", id_start);
    if (stop != std::string_view::npos && stop > id_start && text[stop] == ':' &&
        text.substr(stop, ACCOUNT_SUFFIX.size()) == ACCOUNT_SUFFIX) {
      account = std::string(text.substr(id_start, stop - id_start));
      pos = stop + ACCOUNT_SUFFIX.size();
    } else {
      // A failed candidate advances by one byte only, so a genuine prefix inside the rejected
      // stretch is still found.
      ++pos;
    }
  }
  return account;
}

std::vector<Transition> transitions_of(std::string_view text) {
  std::vector<Transition> transitions;
  for (const auto& [position, line] : split_unicode_lines(text)) {
    // A cheap filter that spares most parsing work: both names must stand in the same line before
    // it is tried as JSON.
    if (line.find("fromSceneName") == std::string_view::npos || line.find("toSceneName") == std::string_view::npos) {
      continue;
    }
    std::string body = strip_white_space(line);
    if (body.rfind(SCENE_PREFIX, 0) == 0) body.erase(0, SCENE_PREFIX.size());
    Json value;
    try {
      value = parse_json_untrusted(body);
    } catch (const JsonError&) {
      // A line that is not valid JSON, such as one cut by the start of the tail, is skipped rather
      // than failing the observation.
      continue;
    }
    // Walks the value with an explicit stack, since the scene names may sit at any depth. The
    // pointers refer into value, which must stay unchanged until the walk ends.
    std::vector<const Json*> stack{&value};
    while (!stack.empty()) {
      const Json* node = stack.back();
      stack.pop_back();
      if (node->is_object()) {
        const Json& from = json_member(*node, "fromSceneName");
        const Json& to = json_member(*node, "toSceneName");
        if (from.is_string() && to.is_string() && !from.get_ref<const std::string&>().empty() &&
            !to.get_ref<const std::string&>().empty()) {
          transitions.push_back({position, from.get<std::string>(), to.get<std::string>()});
        }
        for (const auto& [key, member] : node->items()) stack.push_back(&member);
      } else if (node->is_array()) {
        for (const auto& item : *node) stack.push_back(&item);
      }
    }
  }
  return transitions;
}

}  // namespace

// Pairs each line, without its break, with its byte offset in text. "a\r\nb" gives (0, "a") and
// (3, "b"); blank lines are kept, but a final break adds no empty line. The views point into text,
// which must outlive them.
std::vector<std::pair<std::size_t, std::string_view>> split_unicode_lines(std::string_view text) {
  std::vector<std::pair<std::size_t, std::string_view>> lines;
  std::size_t start = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto c = static_cast<unsigned char>(text[pos]);
    std::size_t break_length = 0;
    if (c == '\r') {
      break_length = (pos + 1 < text.size() && text[pos + 1] == '\n') ? 2 : 1;
    } else if (c == '\n' || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D || c == 0x1E) {
      break_length = 1;
    } else if (c == 0xC2 && pos + 1 < text.size() && static_cast<unsigned char>(text[pos + 1]) == 0x85) {
      break_length = 2;  // NEL
    } else if (c == 0xE2 && pos + 2 < text.size() && static_cast<unsigned char>(text[pos + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[pos + 2]) == 0xA8 ||
                static_cast<unsigned char>(text[pos + 2]) == 0xA9)) {
      break_length = 3;  // U+2028, U+2029
    }
    if (break_length == 0) {
      // Stepping by single bytes cannot mistake the inside of a UTF-8 character for a break,
      // because continuation bytes never equal the values tested above.
      ++pos;
      continue;
    }
    lines.emplace_back(start, text.substr(start, pos - start));
    pos += break_length;
    start = pos;
  }
  if (start < text.size()) lines.emplace_back(start, text.substr(start));
  return lines;
}

const std::vector<CollectionPath>& production_collection_paths() {
  static const std::vector<CollectionPath> paths{{{"Home", "DeckListViewer"}, {"DeckListViewer", "DeckBuilder"}}};
  return paths;
}

ArenaLogSafetyProvider::ArenaLogSafetyProvider(ArenaLogSafetyConfig config) : config_(std::move(config)) {
  if (!has_visible_text(config_.selected_profile_id) || !has_visible_text(config_.expected_arena_user_id)) {
    throw LogSafetyConfigError("Exact local profile and Arena identity are required.");
  }
  if (config_.binding_secret.size() < 16) throw LogSafetyConfigError("A per-attempt binding secret is required.");
  if (config_.max_tail_bytes == 0) throw LogSafetyConfigError("The log-tail ceiling must be positive.");
  // An empty list of paths is accepted; the collection state then stays unknown. A listed path
  // must have at least one transition, and no blank scene name.
  for (const auto& path : config_.collection_paths) {
    bool exact = !path.empty();
    for (const auto& [from, to] : path) exact = exact && !from.empty() && !to.empty();
    if (!exact) throw LogSafetyConfigError("Collection paths must contain exact nonempty transitions.");
  }
}

ArenaSafetyEvidence ArenaLogSafetyProvider::observe(const ProcessDescriptor& process) {
  if (case_folded(process.executable_name) != "mtga.exe" || process.process_id <= 0) {
    throw GuardedResearchError("The Arena process identity was not exact.");
  }
  const Tail tail = read_tail(config_.log_path, config_.max_tail_bytes);
  const std::string_view text = tail.text;

  const std::size_t playing = text.rfind(PLAYING);
  const std::size_t completed = text.rfind(COMPLETED);
  std::string match_state = "unknown";
  // Stays -1 when no marker exists, so that even a scene change at offset 0 counts as later.
  long long marker = -1;
  if (playing != std::string_view::npos || completed != std::string_view::npos) {
    // The later marker wins: Playing at 500 after MatchCompleted at 300 means active, with marker
    // 500.
    const bool playing_later =
        completed == std::string_view::npos || (playing != std::string_view::npos && playing > completed);
    match_state = playing_later ? "active" : "not_in_match";
    marker = static_cast<long long>(playing_later ? playing : completed);
  }

  const auto account = last_account(text);
  // Another account is refused even when binding may be pending; only a missing account line can
  // be waited for.
  if (account && *account != config_.expected_arena_user_id) {
    throw GuardedResearchError("The selected Arena profile was not confirmed by the log.");
  }

  const auto transitions = transitions_of(text);
  std::string collection_state = "unknown";
  for (const auto& path : config_.collection_paths) {
    if (transitions.size() < path.size()) continue;
    // Aligns the path with the newest transitions. With five transitions and a path of two,
    // indexes 3 and 4 are compared, so any further scene change after the path makes it fail.
    const std::size_t first = transitions.size() - path.size();
    // Lines are in log order, so if the first step follows the marker, the rest do too.
    bool latest = static_cast<long long>(transitions[first].line_position) > marker;
    for (std::size_t i = 0; latest && i < path.size(); ++i) {
      latest = transitions[first + i].from == path[i].first && transitions[first + i].to == path[i].second;
    }
    if (latest) {
      collection_state = "available";
      // A full path after the newest marker outweighs it: Playing at 500 followed by the steps at
      // 700 and 900 reads as out of the match. It also settles a log without markers.
      match_state = "not_in_match";
      break;
    }
  }

  std::string token;
  if (account) {
    // The same secret and identities give the same token, so two observations can be compared
    // without exposing the account id. An empty token means that the tail named no account.
    token = hmac_sha256_hex(config_.binding_secret, config_.selected_profile_id + "|" + config_.expected_arena_user_id);
  } else if (!config_.allow_pending_profile_binding) {
    throw GuardedResearchError("The selected Arena profile was not confirmed by the log.");
  }
  // The time reported is the log's last modification, not the moment of reading, so an age check
  // measures how long the log has been quiet.
  return {tail.modified_utc, match_state, collection_state, config_.selected_profile_id, token};
}

}  // namespace tovrin
