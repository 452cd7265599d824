/*
 * Finds a known card collection in chunks of process memory and turns the finding into records
 * that hold rows, hashes and counts but no addresses. One path makes two observations, demands
 * that they agree and builds an evidence record marked as research only. Another validates
 * compatibility records and looks one up by exact binary. The owner command checks its input in a
 * dry run and, when told to go live, captures through a DirectCollectionProvider and writes a new
 * file. Refusals travel as exceptions, which the command prints before it returns 1.
 */
#include "deckworks/capture/owner_research.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <span>
#include <unordered_map>

#include "carddata/arena_card_database.h"
#include "common/clock.h"
#include "common/files.h"
#include "common/hashing.h"
#include "common/text.h"
#include "common/unicode_text.h"
#include "deckworks/capture/collection_capture.h"
#include "state/game_database.h"

namespace tovrin {
namespace fs = std::filesystem;

namespace {

// ---- Shared forms ------------------------------------------------------------

double research_steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Pairs may start at any byte offset, so the word is copied out, where a cast pointer could make a
// misaligned load. The stored words are little-endian, hence the swap on a big-endian host.
std::uint32_t load_u32(const unsigned char* at) {
  std::uint32_t value = 0;
  std::memcpy(&value, at, 4);
  if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap32(value);
  return value;
}

// Both letter cases pass, so code that stores a digest lowers it as well, to keep one spelling for
// comparisons.
bool is_hex_digest(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// The same value with every object's keys in sorted order.
Json sorted_keys(const Json& value) {
  // Elements keep their order, since position carries meaning in an array, but objects inside them
  // are sorted too.
  if (value.is_array()) {
    Json copy = Json::array();
    for (const auto& item : value) copy.push_back(sorted_keys(item));
    return copy;
  }
  if (!value.is_object()) return value;
  std::vector<std::string> keys;
  for (const auto& [key, item] : value.items()) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  Json copy = Json::object();
  for (const auto& key : keys) copy[key] = sorted_keys(value[key]);
  return copy;
}

// ---- The locator ---------------------------------------------------------------

class ResearchClock {
 public:
  // start_ is taken from clock_, so clock_ must stay declared ahead of it: members are initialised
  // in the order of their declaration.
  explicit ResearchClock(const ResearchLimits& limits)
      : clock_(limits.clock ? limits.clock : research_steady_seconds),
        timeout_(limits.timeout_seconds),
        start_(clock_()) {}
  void check() const {
    if (clock_() - start_ > timeout_) throw CandidateResearchError("Research analysis timed out.");
  }

 private:
  std::function<double()> clock_;
  double timeout_;
  double start_;
};

// Holds references to the locals of locate_exact_confirmed_collection and must not outlive that
// call. `checks` is shared by all walks, which makes max_pair_checks a ceiling for the whole
// search and not for one walk.
struct Walk {
  const std::unordered_map<std::uint32_t, std::uint32_t>& expected;
  const ResearchLimits& limits;
  const ResearchClock& clock;
  std::int64_t& checks;

  // Walks from `anchor` in steps of `step` bytes; false when a found id came
  // back (the occurrence is no clean match).
  bool walk(std::span<const unsigned char> chunk, std::size_t anchor, std::ptrdiff_t step,
            std::set<std::uint32_t>& found) const {
    // Counts misses in a row, not in total.
    std::int64_t misses = 0;
    bool clean = true;
    // The index is signed so that a backward walk can fall below zero and end; an unsigned one
    // would wrap. The `+ 8` test keeps both words of a pair inside the chunk.
    for (std::ptrdiff_t at = static_cast<std::ptrdiff_t>(anchor) + step;
         at >= 0 && static_cast<std::size_t>(at) + 8 <= chunk.size(); at += step) {
      if (++checks > limits.max_pair_checks)
        throw CandidateResearchError("Research pair checks exceeded the configured ceiling.");
      // The clock is asked once in 4,096 checks, which keeps its cost out of the innermost loop
      // while a long walk can still time out.
      if (checks % 4096 == 0) clock.check();
      const std::uint32_t id = load_u32(chunk.data() + at);
      const std::uint32_t quantity = load_u32(chunk.data() + at + 4);
      const auto wanted = expected.find(id);
      // Both words must agree: a wanted id with another quantity is a miss, like foreign data.
      if (wanted != expected.end() && wanted->second == quantity) {
        // The anchor's id is in `found` from the start, so meeting the anchor's row again spoils
        // the occurrence as well.
        if (!found.insert(id).second) clean = false;
        // A hit starts the count afresh, so short gaps between rows are bridged. With max_misses
        // at 2, a row behind two foreign pairs is still reached, and a third foreign pair ends the
        // walk.
        misses = 0;
      } else if (++misses > limits.max_misses) {
        break;
      }
    }
    return clean;
  }
};

}  // namespace

// Searches for the 8 bytes of one expected row, then walks both ways from each hit in steps of 8
// and accepts it when each expected row turns up exactly once. The rows may lie in any order. The
// result holds the expected rows themselves and no bytes from the chunks.
ResearchCandidate locate_exact_confirmed_collection(const std::vector<MemoryChunk>& chunks,
                                                    const std::vector<DirectCollectionEntry>& expected,
                                                    const ResearchLimits& limits) {
  // max_misses may be zero, which ends a walk at the first foreign pair; the other limits must be
  // positive.
  if (limits.max_misses < 0 || limits.max_bytes <= 0 || limits.max_anchor_occurrences <= 0 ||
      limits.max_pair_checks <= 0 || !(limits.timeout_seconds > 0)) {
    throw ResearchLimitsError("Research limits were invalid.");
  }
  if (expected.empty()) throw CandidateResearchError("A confirmed collection is required for research.");
  std::unordered_map<std::uint32_t, std::uint32_t> wanted;
  for (const auto& row : expected) {
    // The range tests stand before the casts, so neither cast can lose bits. A repeated id fails
    // through the result of emplace; `wanted` needs one entry for each row because a match is
    // judged by comparing its size.
    if (row.arena_id <= 0 || row.arena_id > 0xFFFFFFFFLL || row.quantity < 1 || row.quantity > 400 ||
        !wanted.emplace(static_cast<std::uint32_t>(row.arena_id), static_cast<std::uint32_t>(row.quantity)).second) {
      throw CandidateResearchError("The confirmed collection rows were invalid.");
    }
  }
  // The list is not empty and its ids are distinct by now, so there is exactly one largest id, and
  // the anchor does not depend on the order of the input.
  const auto anchor_row = std::max_element(expected.begin(), expected.end(),
                                           [](const auto& a, const auto& b) { return a.arena_id < b.arena_id; });
  unsigned char anchor[8];
  const std::uint32_t anchor_words[2] = {static_cast<std::uint32_t>(anchor_row->arena_id),
                                         static_cast<std::uint32_t>(anchor_row->quantity)};
  // Shifts give the pattern in little-endian order on any host. Id 258 with quantity 4 becomes 02
  // 01 00 00 04 00 00 00.
  for (int word = 0; word < 2; ++word) {
    for (int byte = 0; byte < 4; ++byte) anchor[word * 4 + byte] = (anchor_words[word] >> (8 * byte)) & 0xFF;
  }

  const ResearchClock clock(limits);
  std::int64_t bytes = 0, occurrences = 0, checks = 0;
  const Walk walker{wanted, limits, clock, checks};
  // Absolute address of the anchor -> its phase: a match that two
  // overlapping chunks both hold is one match.
  std::map<std::uintptr_t, std::size_t> matches;
  for (const auto& chunk : chunks) {
    clock.check();
    // Bytes that two chunks share count twice, so the ceiling bounds the work done and not the
    // distinct memory covered. It is tested before the chunk is searched.
    bytes += static_cast<std::int64_t>(chunk.data.size());
    if (bytes > limits.max_bytes) throw CandidateResearchError("Research bytes exceeded the configured ceiling.");
    const std::span<const unsigned char> data(chunk.data);
    auto from = data.begin();
    while (true) {
      const auto hit = std::search(from, data.end(), std::begin(anchor), std::end(anchor));
      if (hit == data.end()) break;
      // One byte on, not eight, because the next occurrence may have a different alignment.
      from = hit + 1;
      if (++occurrences > limits.max_anchor_occurrences)
        throw CandidateResearchError("Research anchor occurrences exceeded the configured ceiling.");
      clock.check();
      const auto offset = static_cast<std::size_t>(hit - data.begin());
      // Seeding the set with the anchor lets the size test below count its row. Both walks fill
      // this same set, so a row seen on either side of the anchor counts as a repeat when it comes
      // up on the other.
      std::set<std::uint32_t> found = {anchor_words[0]};
      const bool backward_clean = walker.walk(data, offset, -8, found);
      const bool forward_clean = walker.walk(data, offset, 8, found);
      // Walks insert wanted ids and nothing else, so equal sizes mean that no row is missing.
      if (backward_clean && forward_clean && found.size() == wanted.size()) {
        // The phase is the offset within the chunk modulo 8: a hit at 1,004 gives 4. For an
        // address already present, emplace keeps the first phase.
        matches.emplace(chunk.base_address + offset, offset % 8);
      }
    }
  }
  // Several matches are refused like none at all, since nothing here could tell which copy to
  // take.
  if (matches.size() != 1)
    throw CandidateResearchError("Exactly one complete confirmed collection candidate is required.");

  ResearchCandidate candidate;
  candidate.entries = expected;
  std::sort(candidate.entries.begin(), candidate.entries.end(),
            [](const auto& a, const auto& b) { return a.arena_id < b.arena_id; });
  // The id is built from the locator version, the phase and the stride. Without an address in it,
  // two captures agree even when the collection has moved, provided its phase is the same;
  // collect_repeated_evidence compares exactly this. The 24 hex digits kept are 96 bits of the
  // hash.
  const std::string identity =
      std::string(RESEARCH_LOCATOR_VERSION) + "|phase=" + std::to_string(matches.begin()->second) + "|stride=8";
  candidate.layout_candidate_id = "research:" + sha256_hex(identity).substr(0, 24);
  candidate.bytes_examined = bytes;
  return candidate;
}

// ---- Compatibility ------------------------------------------------------------

namespace {

// Being noreturn, this lets code after a failed test count on the condition, as `require` does
// when it dereferences its match.
[[noreturn]] void incompatible(const std::string& message) { throw CompatibilityError(message); }

// load_compatibility compares the whole set, so a missing field and an extra one are both refused.
// A new field in the record has to be added here too.
const std::set<std::string> COMPATIBILITY_KEYS = {"compatibility_id",
                                                  "arena_binary",
                                                  "layout_id",
                                                  "decoder_id",
                                                  "fixture_sha256",
                                                  "repeated_capture_sha256",
                                                  "match_state_evidence",
                                                  "profile_binding_evidence",
                                                  "reviewed_source_sha256",
                                                  "status"};

std::set<std::string> keys_of(const Json& object) {
  std::set<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.insert(key);
  return keys;
}

// The type test comes first because the string access after it needs a string. The text returned
// is trimmed, so padding in a record makes no difference to later comparisons.
std::string required_research_text(const Json& value, const std::string& field) {
  if (!value.is_string() || !has_visible_text(value.get_ref<const std::string&>()))
    incompatible(field + " is required.");
  return strip_white_space(value.get<std::string>());
}

// Lowering comes before the test, so a digest written in capitals is stored in the same form as
// one in small letters.
std::string required_digest(const Json& value, const std::string& field) {
  const std::string text = lower(required_research_text(value, field));
  if (!is_hex_digest(text)) incompatible(field + " must be an exact SHA-256.");
  return text;
}

// Repeats and order are kept on purpose: load_compatibility asks for distinct fixtures but for
// equal repeated captures, and dropping repeats here would make the second demand impossible to
// meet.
std::vector<std::string> digest_list(const Json& value, const std::string& field) {
  if (!value.is_array()) incompatible(field + " must be a list.");
  std::vector<std::string> digests;
  for (const auto& item : value) {
    if (!item.is_string() || !has_visible_text(item.get_ref<const std::string&>()))
      incompatible(field + "[] is required.");
    const std::string text = lower(strip_white_space(item.get<std::string>()));
    if (!is_hex_digest(text)) incompatible(field + "[] must be an exact SHA-256.");
    digests.push_back(text);
  }
  return digests;
}

}  // namespace

// Turns an untyped record into a typed one, or throws CompatibilityError at the first rule it
// breaks. The exact comparison of keys comes first, so that the lookups by name below find their
// fields.
DirectCollectionCompatibility load_compatibility(const Json& record) {
  if (!record.is_object() || keys_of(record) != COMPATIBILITY_KEYS)
    incompatible("The compatibility record fields were not exact.");
  const Json& binary = record["arena_binary"];
  if (!binary.is_object() || keys_of(binary) != std::set<std::string>{"file_version", "sha256", "architecture"})
    incompatible("The Arena binary identity was not exact.");
  DirectCollectionCompatibility loaded;
  loaded.fixture_sha256 = digest_list(record["fixture_sha256"], "fixture_sha256");
  loaded.repeated_capture_sha256 = digest_list(record["repeated_capture_sha256"], "repeated_capture_sha256");
  // The two lists carry opposite demands. Fixture hashes A, A fail because they hold one distinct
  // value, while A, B pass; for repeated captures A, A pass and A, B fail.
  if (std::set<std::string>(loaded.fixture_sha256.begin(), loaded.fixture_sha256.end()).size() < 2)
    incompatible("At least two distinct reviewed fixtures are required.");
  const auto& repeated = loaded.repeated_capture_sha256;
  if (repeated.size() < 2 ||
      std::any_of(repeated.begin(), repeated.end(), [&](const auto& d) { return d != repeated[0]; }))
    incompatible("At least two identical repeated-capture hashes are required.");
  // Compared without trimming, unlike the text fields, so a padded status is refused.
  if (record["status"] != APPROVED_STATUS) incompatible("The compatibility record is not owner approved.");
  const Json& architecture = binary["architecture"];
  // The string test guards the access after it, and the value is trimmed here just as it is when
  // stored below.
  if (!architecture.is_string() || strip_white_space(architecture.get<std::string>()) != "windows-x86_64")
    incompatible("The Arena binary architecture is not supported.");
  loaded.compatibility_id = required_research_text(record["compatibility_id"], "compatibility_id");
  loaded.binary.file_version = required_research_text(binary["file_version"], "arena_binary.file_version");
  loaded.binary.sha256 = required_digest(binary["sha256"], "arena_binary.sha256");
  loaded.binary.architecture = required_research_text(architecture, "arena_binary.architecture");
  loaded.layout_id = required_research_text(record["layout_id"], "layout_id");
  loaded.decoder_id = required_research_text(record["decoder_id"], "decoder_id");
  loaded.match_state_evidence = required_research_text(record["match_state_evidence"], "match_state_evidence");
  loaded.profile_binding_evidence =
      required_research_text(record["profile_binding_evidence"], "profile_binding_evidence");
  loaded.reviewed_source_sha256 = required_digest(record["reviewed_source_sha256"], "reviewed_source_sha256");
  loaded.status = APPROVED_STATUS;
  return loaded;
}

// The uniqueness test leaves the architecture out, so two records that differ in nothing else are
// refused as well.
CompatibilityRegistry::CompatibilityRegistry(std::vector<DirectCollectionCompatibility> records)
    : records_(std::move(records)) {
  std::set<std::pair<std::string, std::string>> seen;
  for (const auto& record : records_) {
    if (!seen.emplace(record.binary.file_version, record.binary.sha256).second)
      incompatible("The compatibility registry contains an ambiguous binary identity.");
  }
}

// Looks for the whole binary identity, architecture included; a near match counts as no match. The
// reference returned points into the registry and is valid as long as its records are.
const DirectCollectionCompatibility& CompatibilityRegistry::require(
    const ArenaBinaryIdentity& binary, const std::vector<std::string>& available_decoders) const {
  const DirectCollectionCompatibility* match = nullptr;
  std::size_t count = 0;
  for (const auto& record : records_) {
    if (record.binary == binary) {
      match = &record;
      ++count;
    }
  }
  // This also covers the case where `match` is still null, so the lines below can dereference it.
  // A registry without records refuses here.
  if (count != 1) incompatible("The exact Arena binary is not approved for direct collection capture.");
  if (std::find(available_decoders.begin(), available_decoders.end(), match->decoder_id) == available_decoders.end())
    incompatible("The approved collection decoder is unavailable.");
  return *match;
}

const CompatibilityRegistry& production_compatibility_registry() {
  // Built at the first call and shared by later ones; C++ makes the initialisation of a local
  // static thread-safe.
  static const CompatibilityRegistry registry;
  return registry;
}

// ---- Repeated evidence ----------------------------------------------------------

namespace {

[[noreturn]] void evidence_refused(const std::string& message) { throw EvidenceCollectionError(message); }

// A time without a zone is refused separately from one that does not parse: without an offset it
// names no single instant and could not be compared with the others.
std::chrono::system_clock::time_point evidence_time(const std::string& text, const char* field) {
  const auto parsed = parse_iso_date_time(text);
  if (!parsed) evidence_refused(std::string("The ") + field + " time was invalid.");
  const auto instant = parsed->instant();
  if (!instant) evidence_refused(std::string("The ") + field + " time lacked a time zone.");
  return *instant;
}

// The gate an observation passes before it is compared or recorded. It judges what the provider
// reports and measures nothing itself.
void check_observation(const SanitizedEvidenceObservation& o) {
  if (o.match_state != "not_in_match" || o.collection_state != "available")
    evidence_refused("Arena was not in an approved collection-capture state.");
  if (!o.profile_binding_confirmed) evidence_refused("The Arena profile binding was not confirmed.");
  if (!o.handles_closed) evidence_refused("A process handle did not close safely.");
  if (o.network_requests != 0 || o.retained_payload_bytes != 0 || o.retained_addresses != 0)
    evidence_refused("The observation violated the privacy boundary.");
  if (o.bytes_read <= 0 || o.entries.empty()) evidence_refused("The observation was incomplete.");
  std::set<std::int64_t> seen;
  // Distinct ids matter beyond this check: sorted_entries_sha256 sorts by id alone, and equal ids
  // could end up in either order and change the hash.
  for (const auto& entry : o.entries) {
    if (entry.arena_id <= 0 || !seen.insert(entry.arena_id).second || entry.quantity < 1 || entry.quantity > 400)
      evidence_refused("The observation contained invalid collection rows.");
  }
}

}  // namespace

// Sorts a copy, so the caller's order stays as it was and two observations that list the same rows
// differently get the same hash.
std::string sorted_entries_sha256(const std::vector<DirectCollectionEntry>& entries) {
  std::vector<DirectCollectionEntry> sorted = entries;
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.arena_id < b.arena_id; });
  return sha256_hex(compact_hash_json(direct_entry_rows(sorted)));
}

// Issues a permit for one run of collect_repeated_evidence. An expiry equal to the issue time is
// refused too. The times are kept as the text they came in and are parsed again when the permit is
// used.
LiveReadAuthorization issue_live_read_authorization(const std::string& issued_at_utc,
                                                    const std::string& expires_at_utc) {
  const auto issued = evidence_time(issued_at_utc, "issued");
  const auto expires = evidence_time(expires_at_utc, "expires");
  if (expires <= issued) evidence_refused("Authorization expiry must follow issuance.");
  // 24 random bytes make an id of 32 base64url characters, with no padding because 24 divides by
  // 3.
  return {base64url_unpadded(secure_random_bytes(24)), issued_at_utc, expires_at_utc, false};
}

// The authorization comes by reference because its use must show on the caller's object. The
// current time is the caller's as well and goes into the record unchanged.
Json collect_repeated_evidence(EvidenceObservationProvider& provider, LiveReadAuthorization& authorization,
                               const std::string& current_utc) {
  const auto now = evidence_time(current_utc, "current");
  if (authorization.consumed) evidence_refused("The live-read authorization was already consumed.");
  // Both ends of the period are included: a run at the exact moment of issue or of expiry is still
  // accepted.
  if (now < evidence_time(authorization.issued_at_utc, "issued") ||
      now > evidence_time(authorization.expires_at_utc, "expires")) {
    evidence_refused("The live-read authorization is not currently valid.");
  }
  // Marked as used before the first observation, so a run that fails partway has spent the
  // authorization. The refusals above leave it unspent.
  authorization.consumed = true;
  // The first observation is checked before the second is made, so an unsuitable state costs one
  // acquisition and not two.
  const SanitizedEvidenceObservation first = provider.observe_once();
  check_observation(first);
  const SanitizedEvidenceObservation second = provider.observe_once();
  check_observation(second);
  if (!(first.binary == second.binary) || first.layout_candidate_id != second.layout_candidate_id)
    evidence_refused("The Arena binary or layout candidate changed between observations.");
  // Rows are compared through their hashes, which are also what the record keeps as proof of the
  // agreement.
  const std::string first_hash = sorted_entries_sha256(first.entries);
  const std::string second_hash = sorted_entries_sha256(second.entries);
  if (first_hash != second_hash) evidence_refused("The sanitized collection observations were not identical.");

  // The first observation's rows can stand for both, since the hashes have just been found equal.
  std::int64_t copies = 0;
  for (const auto& entry : first.entries) copies += entry.quantity;
  Json record = Json::object();
  record["schema_id"] = "tovrin.direct_collection_compatibility_evidence";
  record["schema_version"] = "1.0";
  record["authority"] = "research_only_not_approved";
  record["arena_binary"] = Json{{"file_version", first.binary.file_version},
                                {"sha256", first.binary.sha256},
                                {"architecture", first.binary.architecture}};
  record["layout_candidate_id"] = first.layout_candidate_id;
  record["observation_count"] = 2;
  record["unique_card_count"] = first.entries.size();
  record["total_copy_count"] = copies;
  // The hashes are equal by now; both are listed because load_compatibility wants at least two
  // identical ones under this name.
  record["repeated_capture_sha256"] = Json::array({first_hash, second_hash});
  // The fixed values from here to the retained counts hold because check_observation has refused
  // both observations otherwise. Loosening a rule there would make these lines untrue.
  record["match_state_evidence"] = "not_in_match_twice";
  record["profile_binding_evidence"] = "confirmed_twice";
  record["handles_closed"] = true;
  record["network_requests"] = 0;
  record["retained_payload_bytes"] = 0;
  record["retained_addresses"] = 0;
  record["collected_at_utc"] = current_utc;
  return record;
}

// ---- Research observations ------------------------------------------------------

ReadOnlyMemoryConfig research_memory_config(std::int64_t byte_ceiling) {
  // Starting from the capture bounds keeps the region filter, chunk sizes and tolerance the same
  // as in a real capture. The ceiling does more than end the pass: a mapping larger than max_bytes
  // is not eligible at all, so a lower value also leaves out big mappings.
  ReadOnlyMemoryConfig config = capture_memory_config();
  config.max_bytes = byte_ceiling;
  return config;
}

ExactConfirmedCollectionResearchProvider::ExactConfirmedCollectionResearchProvider(
    ResearchAcquisitionProvider& acquisition, FileVersionProvider& versions,
    std::vector<DirectCollectionEntry> expected, std::int64_t byte_ceiling)
    : acquisition_(acquisition), versions_(versions), expected_(std::move(expected)), byte_ceiling_(byte_ceiling) {}

ExactConfirmedCollectionResearchProvider
ExactConfirmedCollectionResearchProvider::with_owner_research_post_read_binding(
    ResearchAcquisitionProvider& acquisition, FileVersionProvider& versions,
    std::vector<DirectCollectionEntry> expected, std::int64_t byte_ceiling) {
  ExactConfirmedCollectionResearchProvider provider(acquisition, versions, std::move(expected), byte_ceiling);
  // With this flag observe_once reports the binding as confirmed whatever the acquisition says, so
  // check_observation does not refuse on that ground.
  provider.binding_always_confirmed_ = true;
  return provider;
}

// Joins one acquisition, the identity of the binary behind it and the locator's finding. A failure
// in one of these throws, so no half-filled observation comes back. The chunks are released on
// return; the observation keeps rows, an id, states and counts.
SanitizedEvidenceObservation ExactConfirmedCollectionResearchProvider::observe_once() {
  const ResearchAcquisition acquired = acquisition_.acquire_once();
  SanitizedEvidenceObservation observation;
  observation.binary = identify_arena_binary(acquired.process_image_path, versions_);
  // The other limits keep the defaults of ResearchLimits. A capture with more bytes than
  // byte_ceiling_ is refused by the locator and not searched in part.
  ResearchLimits limits;
  limits.max_bytes = byte_ceiling_;
  const ResearchCandidate candidate = locate_exact_confirmed_collection(acquired.chunks, expected_, limits);
  observation.layout_candidate_id = candidate.layout_candidate_id;
  // These are the expected rows in order of id, which the locator has found in memory, and not
  // rows decoded from it.
  observation.entries = candidate.entries;
  observation.match_state = acquired.match_state;
  observation.collection_state = acquired.collection_state;
  observation.profile_binding_confirmed = binding_always_confirmed_ || acquired.profile_binding_confirmed;
  observation.handles_closed = acquired.handles_closed;
  observation.bytes_read = acquired.bytes_read;
  observation.network_requests = acquired.network_requests;
  observation.retained_payload_bytes = candidate.retained_payload_bytes;
  observation.retained_addresses = candidate.retained_addresses;
  return observation;
}

// ---- The owner capture command --------------------------------------------------

namespace {

[[noreturn]] void command_refused(const std::string& message) { throw OwnerDerizizoreCommandError(message); }

// Accepts two to four groups of digits with single dots between them. "1.20.3" counts three groups
// and passes; "7" has one group, "1..2" meets a dot with no digits before it, and "1." ends in an
// empty group, so these fail.
bool is_research_version_text(std::string_view text) {
  int groups = 0;
  std::size_t digits = 0;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.' && digits > 0) {
      ++groups;
      digits = 0;
    } else {
      return false;
    }
  }
  if (digits == 0) return false;
  ++groups;
  return groups >= 2 && groups <= 4;
}

// The cases are told apart by the wording of the database error, so a change to those messages
// changes which refusal appears here. Text that fits neither pattern ends in the last refusal of
// that handler.
std::string owner_account(const OwnerDerizizoreConfig& config) {
  try {
    return exact_arena_user_id(config.tovrin_database_path, config.selected_profile_id);
  } catch (const GameDatabaseError& error) {
    const std::string message = error.what();
    if (message.ends_with("was invalid.")) command_refused("The selected Tovrin profile identity was invalid.");
    if (message.find("could not be read safely") != std::string::npos)
      command_refused("The selected profile could not be read safely from Tovrin.");
    command_refused("The selected profile has no exact Arena account identity.");
  } catch (const std::exception&) {
    command_refused("The selected profile could not be read safely from Tovrin.");
  }
}

// Creates `path` and writes `content`; refuses a file that exists, and
// leaves no partial file behind.
void create_new_file(const fs::path& path, const std::string& content) {
  const char* const unsaved = "The sanitized derizizore observation could not be saved safely.";
  try {
    // A bare file name has no parent path, and there is then no directory to create.
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
  } catch (const std::exception&) {
    command_refused(unsaved);
  }
  // The "x" makes the open fail if the file exists, so test and creation are one step. The earlier
  // test in prepare_owner_derizizore cannot cover a file that appears while the capture runs.
  std::FILE* file = std::fopen(path.c_str(), "wbx");
  if (!file) command_refused(unsaved);
  const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size() && std::fflush(file) == 0;
  // fclose stands first so that the file is closed even after a failed write, and because closing
  // can itself report a write error. The file removed is the one created above, since the
  // exclusive open succeeded.
  if (std::fclose(file) != 0 || !written) {
    std::error_code ignored;
    fs::remove(path, ignored);
    command_refused(unsaved);
  }
}

}  // namespace

// Checks what can be checked without touching the game's process. Format tests come before the two
// databases are read. execute_owner_derizizore calls this first, so a live run has passed the same
// checks as a dry one.
OwnerDerizizoreDryRun prepare_owner_derizizore(const OwnerDerizizoreConfig& config) {
  if (!has_visible_text(config.selected_profile_id)) command_refused("An exact selected Tovrin profile is required.");
  if (!is_uuid(config.authorization_id)) command_refused("A unique immediate authorization ID is required.");
  if (!is_research_version_text(trimmed(config.expected_arena_version)))
    command_refused("The expected Arena version was invalid.");
  if (!is_hex_digest(config.expected_arena_sha256)) command_refused("The expected Arena SHA-256 was invalid.");
  std::error_code error;
  // symlink_status does not follow links, so a dangling link counts as an existing output. A
  // failed lookup yields a type other than not_found and is refused as well.
  if (fs::symlink_status(config.output_path, error).type() != fs::file_type::not_found)
    command_refused("The derizizore output path already exists.");

  ArenaCardInventory inventory;
  try {
    inventory = read_arena_card_inventory(config.card_database_path);
  } catch (const std::exception&) {
    command_refused("The local Arena card database failed read-only validation.");
  }
  OwnerDerizizoreDryRun dry_run;
  // The account id is returned here for the live run but stays out of the summary, which the
  // command prints.
  dry_run.arena_user_id = owner_account(config);
  dry_run.known_ids = KnownArenaIds(inventory.arena_ids.begin(), inventory.arena_ids.end());
  dry_run.card_database_version = card_database_version_text(inventory.inventory);

  Json summary = Json::object();
  summary["mode"] = "dry_run";
  summary["profile_id"] = config.selected_profile_id;
  summary["live_process_access"] = false;
  summary["output_exists"] = false;
  summary["authorization_id"] = config.authorization_id;
  summary["expected_arena_version"] = config.expected_arena_version;
  summary["expected_arena_sha256"] = lower(config.expected_arena_sha256);
  summary["algorithm_version"] = ALGORITHM_VERSION;
  summary["card_database"] = inventory.inventory;
  summary["profile_binding_status"] = "exact_local_identity_available";
  dry_run.summary = std::move(summary);
  return dry_run;
}

// A provider passed in replaces the live chain; with null the chain is built here from the
// prepared values. Either way the output file is created as the last step, after the observation
// has passed the checks below.
Json execute_owner_derizizore(const OwnerDerizizoreConfig& config, DirectCollectionProvider* provider) {
  const OwnerDerizizoreDryRun prepared = prepare_owner_derizizore(config);
  const std::string expected_version = trimmed(config.expected_arena_version);

  DirectCollectionObservation observation;
  try {
    // Declared outside the inner block because `provider` will point into it; inside, the chain
    // would be destroyed before capture() runs. It ends with the try block, after the observation
    // has been stored and `provider` is done with.
    std::optional<LiveCaptureChain> chain;
    if (!provider) {
      LiveCaptureSettings settings;
      settings.profile_id = config.selected_profile_id;
      settings.player_log_path = config.player_log_path;
      settings.expected_arena_user_id = prepared.arena_user_id;
      settings.known_ids = prepared.known_ids;
      settings.approved_build = {expected_version, lower(config.expected_arena_sha256), ALGORITHM_VERSION};
      settings.card_database_version = prepared.card_database_version;
      settings.provider_version = "1";
      settings.lenient_profile_binding = false;
      settings.arena_process_id = config.arena_process_id;
      chain.emplace(settings);
      provider = &chain->provider();
    }
    observation = provider->capture();
  } catch (const DirectCollectionRefusal& refusal) {
    command_refused(std::string(refusal.what()) + " (" + refusal.code() + ")");
  } catch (const std::exception& failure) {
    command_refused(failure.what());
  }

  // The result is judged again here, so a provider passed in is held to the same terms as the live
  // chain.
  if (!observation.profile_binding_confirmed)
    command_refused(
        "The live Arena account was not exactly bound to the selected Tovrin profile; no output was saved.");
  if (observation.match_state != "not_in_match" || observation.collection_state != "available")
    command_refused("Arena was not in the approved collection-capture state; no output was saved.");
  if (!observation.handles_closed || observation.network_requests != 0 || observation.retained_payload_bytes != 0)
    command_refused("The collection reader did not satisfy the local safety boundary; no output was saved.");
  // Compared with the trimmed version, so spaces around the configured value do not cause a
  // mismatch.
  if (observation.arena_version != expected_version || observation.layout_version != ALGORITHM_VERSION)
    command_refused("The returned observation did not match the approved compatibility identity.");

  std::int64_t copies = 0;
  for (const auto& entry : observation.entries) copies += entry.quantity;
  Json rows = direct_entry_rows(observation.entries);
  Json record = Json::object();
  record["schema_id"] = "tovrin.owner_derizizore_observation";
  record["schema_version"] = "1.0";
  record["authority"] = "owner_review_required_not_confirmed";
  record["profile_id"] = config.selected_profile_id;
  record["authorization_id"] = config.authorization_id;
  put_observation_identity(record, observation);
  record["identity_count"] = observation.entries.size();
  record["copy_count"] = copies;
  // The hash has to be taken before the next line moves the rows away.
  record["entries_sha256"] = sha256_hex(compact_hash_json(rows));
  record["entries"] = std::move(rows);
  record["handles_closed"] = observation.handles_closed;
  record["network_requests"] = observation.network_requests;
  record["retained_payload_bytes"] = observation.retained_payload_bytes;
  // The file holds a copy with sorted keys, so its layout does not depend on the order of the
  // assignments above. The record returned is the unsorted one.
  create_new_file(config.output_path, report_json(sorted_keys(record), true) + "\n");
  return record;
}

// Returns 0 for help, a dry run or a completed capture, 2 for a faulty command line and 1 for a
// refusal. Without --execute-live it goes no further than the dry run.
int run_owner_capture_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const char* const usage =
      "usage: tovrin-owner-capture --profile ID --tovrin-database PATH --player-log PATH --card-database PATH "
      "--arena-version VERSION --arena-sha256 HEX --output PATH --authorization-id UUID [--arena-process-id PID] "
      "[--execute-live]\n"
      "Owner-only Arena collection derizizore\n";
  // An empty value means "not given yet". The loop uses that to refuse an option given twice, and
  // the check after it to find one left out.
  std::map<std::string, std::optional<std::string>> values = {
      {"--profile", {}},       {"--tovrin-database", {}}, {"--player-log", {}}, {"--card-database", {}},
      {"--arena-version", {}}, {"--arena-sha256", {}},    {"--output", {}},     {"--authorization-id", {}}};
  bool execute_live = false;
  std::optional<std::string> process_id;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      out << usage;
      return 0;
    }
    if (args[i] == "--execute-live") {
      execute_live = true;
      continue;
    }
    // A repeated option, or one with no value after it, does not match here and falls through to
    // the error below.
    if (args[i] == "--arena-process-id" && !process_id && i + 1 < args.size()) {
      process_id = args[++i];
      continue;
    }
    const auto option = values.find(args[i]);
    if (option == values.end() || option->second || i + 1 >= args.size()) {
      err << usage << "tovrin-owner-capture: " << (option == values.end() ? "unknown option " : "bad value for ")
          << args[i] << "\n";
      return 2;
    }
    // The next argument is taken as it stands, even when it begins with dashes.
    option->second = args[++i];
  }
  // The map is sorted by name, so one missing option is reported at a time, in alphabetical order;
  // an empty command line names --arena-sha256.
  for (const auto& [name, value] : values) {
    if (!value) {
      err << usage << "tovrin-owner-capture: " << name << " is required\n";
      return 2;
    }
  }
  // The loop above has shown that each value is present, so the dereferences are valid. The values
  // are matched to the fields by position and several have similar types, so this order must
  // follow the order of the fields in the struct.
  OwnerDerizizoreConfig config{*values["--profile"],       *values["--tovrin-database"],  *values["--player-log"],
                               *values["--card-database"], *values["--arena-version"],    *values["--arena-sha256"],
                               *values["--output"],        *values["--authorization-id"], std::nullopt};
  if (process_id) {
    std::int64_t id = 0;
    const char* end = process_id->data() + process_id->size();
    const auto parsed = std::from_chars(process_id->data(), end, id);
    // The whole text must be a number: "12x" stops at the x and fails the end test, a leading plus
    // or space fails at once, and a value too large for 64 bits sets the error code.
    if (parsed.ec != std::errc() || parsed.ptr != end || id <= 0) {
      err << usage << "tovrin-owner-capture: bad value for --arena-process-id\n";
      return 2;
    }
    config.arena_process_id = id;
  }
  try {
    if (!execute_live) {
      out << plain_json(sorted_keys(prepare_owner_derizizore(config).summary), true) << "\n";
      return 0;
    }
    const Json record = execute_owner_derizizore(config);
    // The success line names the file and gives the count and hash, so the printed output
    // identifies the capture without listing the cards.
    Json line = Json::object();
    line["mode"] = "live_completed";
    line["output"] = config.output_path.string();
    line["identity_count"] = record["identity_count"];
    line["entries_sha256"] = record["entries_sha256"];
    out << plain_json(line, true) << "\n";
    return 0;
  } catch (const std::exception& refusal) {
    // Errors outside the command's own refusal type end here too, so they also give status 1 and
    // do not leave the function.
    err << refusal.what() << "\n";
    return 1;
  }
}

}  // namespace tovrin
