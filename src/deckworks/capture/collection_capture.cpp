/*
 * Turns one capture of a player's collection into a snapshot record. capture_collection_preview
 * gathers the card database, the card lookup, the account and the approved build, builds a
 * LiveCaptureChain unless the request brings its own provider, and calls
 * preview_direct_collection. That calls the provider once, puts the observation through its gates,
 * classifies and totals the entries, and hands the parts to collection_snapshot_record. Gates
 * throw DirectCollectionRefusal with a code; the outer function turns failures derived from
 * std::exception into PlayerCollectionCaptureError, which keeps the code where there was one.
 */
#include "deckworks/capture/collection_capture.h"

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "carddata/arena_card_database.h"
#include "carddata/card_lookup.h"
#include "common/clock.h"
#include "common/hashing.h"
#include "common/unicode_text.h"
#include "deckworks/collection/collection_csv_import.h"
#include "deckworks/collection/collection_holdings.h"
#include "deckworks/collection/deckworks_presentation.h"
#include "state/app_paths.h"
#include "state/game_database.h"

namespace tovrin {
namespace fs = std::filesystem;

namespace {

const char* const REVIEW_MESSAGE = "This Arena card record needs review before deck calculations.";
const char* const UNSUPPORTED_VERSION = "This Arena version is not supported for collection capture.";

[[noreturn]] void refuse(const char* code, const std::string& message) { throw DirectCollectionRefusal(code, message); }

// Accepts one spelling only, with letters in lower case, because the provider finds the approved
// digest by plain string comparison.
bool is_lower_hex_digest(const std::string& text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool allowed(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// A provenance text, trimmed; blank ones fail the gate under their label.
std::string required_text(const std::string& text, const char* label) {
  if (!has_visible_text(text)) refuse("implausible_result", std::string("The ") + label + " was unavailable.");
  return strip_white_space(text);
}

// Brings the time to UTC and drops the fraction: an instant of 10:00:00.9 UTC becomes 10:00:00Z. A
// time without a zone is refused, since it names no definite instant.
std::string capture_time_utc(const std::string& text) {
  const std::optional<IsoDateTime> parsed = parse_iso_date_time(text);
  if (!parsed) refuse("implausible_result", "The capture time was invalid.");
  const auto instant = parsed->instant();
  if (!instant) refuse("implausible_result", "The capture time lacked a time zone.");
  return utc_iso_z(std::chrono::floor<std::chrono::seconds>(*instant));
}

// Refuses the whole capture at the first bad entry; nothing is dropped or clamped. Later steps
// rely on this: unique ids let the quantity map hold every entry, and the limits on count and
// quantity bound the totals.
void check_entries(const std::vector<DirectCollectionEntry>& entries) {
  const auto count = static_cast<std::int64_t>(entries.size());
  if (count < MIN_PLAUSIBLE_IDENTITIES || count > MAX_PLAUSIBLE_IDENTITIES)
    refuse("implausible_result", "The captured identity count was implausible.");
  std::unordered_set<std::int64_t> seen;
  seen.reserve(entries.size());
  for (const auto& entry : entries) {
    if (entry.arena_id <= 0) refuse("implausible_result", "The capture contained an invalid Arena ID.");
    if (!seen.insert(entry.arena_id).second) refuse("ambiguous_result", "The capture contained duplicate Arena IDs.");
    if (entry.quantity < 1 || entry.quantity > MAX_COLLECTION_QUANTITY)
      refuse("implausible_result", "The capture contained an implausible quantity.");
  }
}

// Over the observation exactly as the provider gave it, so the same capture
// always hashes the same whatever the gates normalised.
std::string source_hash(const DirectCollectionObservation& observation) {
  // Covers the identity texts and the entries. The match state, collection state, profile
  // confirmation and counters are not hashed, so they can differ without changing the digest.
  Json source = Json::object();
  put_observation_identity(source, observation);
  source["entries"] = direct_entry_rows(observation.entries);
  return sha256_hex(compact_hash_json(source));
}

// Reads the resolver's JSON leniently: a result that is not an object gives an empty map, and a
// key that is not an integer or a row that is not an object is skipped. A captured id missing from
// the map later gets a null classification in its HoldingSource.
std::unordered_map<std::int64_t, HoldingClassification> classifications_of(const Json& resolved) {
  std::unordered_map<std::int64_t, HoldingClassification> result;
  if (!resolved.is_object()) return result;
  for (const auto& [key, row] : resolved.items()) {
    const std::optional<std::int64_t> id = parse_csv_integer(key);
    if (!id || !row.is_object()) continue;
    HoldingClassification classification;
    const Json& action = json_member(row, "normalization_action");
    const Json& collectibility = json_member(row, "collectibility");
    const Json& name = json_member(row, "name");
    // A missing or non-text action becomes manual_review, so a malformed row is never counted as
    // excluded.
    classification.normalization_action = action.is_string() ? action.get<std::string>() : "manual_review";
    classification.collectibility = collectibility.is_string() ? collectibility.get<std::string>() : "unknown";
    if (name.is_string()) classification.name = name.get<std::string>();
    result.emplace(*id, std::move(classification));
  }
  return result;
}

// The clock handed to the acquisition. A tail of +00:00, six characters, is replaced by Z; any
// other text is returned as it is.
std::string now_with_microseconds() {
  std::string text = utc_iso_offset(std::chrono::system_clock::now(), true);
  if (text.ends_with("+00:00")) text.replace(text.size() - 6, 6, "Z");
  return text;
}

}  // namespace

Json direct_entry_rows(const std::vector<DirectCollectionEntry>& entries) {
  Json rows = Json::array();
  rows.get_ref<Json::array_t&>().reserve(entries.size());
  for (const auto& entry : entries) rows.push_back(Json{{"arena_id", entry.arena_id}, {"quantity", entry.quantity}});
  return rows;
}

// Copies the texts untrimmed, and source_hash depends on that: trimming or renaming a key here
// would change the digest of an equal capture.
void put_observation_identity(Json& record, const DirectCollectionObservation& observation) {
  record["provider_id"] = observation.provider_id;
  record["provider_version"] = observation.provider_version;
  record["arena_version"] = observation.arena_version;
  record["layout_version"] = observation.layout_version;
  record["card_database_version"] = observation.card_database_version;
  record["captured_at_utc"] = observation.captured_at_utc;
}

PlayerCollectionCaptureError::PlayerCollectionCaptureError(const std::string& message, std::optional<std::string> code)
    : std::runtime_error(message), code_(std::move(code)) {}

fs::path approved_arena_build_path() { return bundle_root() / APPROVED_ARENA_BUILD_FILE; }

// Reads the record strictly, with one message for every fault. The size test and the three member
// tests together allow exactly the three known keys, so a misspelt or extra key is refused as
// damage.
ApprovedArenaBuild load_approved_arena_build(const fs::path& path) {
  const char* const damaged = "Tovrin's record of the approved Arena build is missing or damaged.";
  Json record;
  try {
    record = read_json_file(path.string());
  } catch (const std::exception&) {
    throw ApprovedArenaBuildError(damaged);
  }
  if (!record.is_object() || record.size() != 3) throw ApprovedArenaBuildError(damaged);
  const Json& version = json_member(record, "arena_version");
  const Json& digest = json_member(record, "arena_sha256");
  const Json& algorithm = json_member(record, "algorithm_version");
  // The digest may be null, meaning none is recorded, but its key must be there: contains() asks
  // for the key itself, so a null passes and a missing member does not.
  if (!version.is_string() || !has_visible_text(version.get_ref<const std::string&>()) || !algorithm.is_string() ||
      !has_visible_text(algorithm.get_ref<const std::string&>()) || !record.contains("arena_sha256") ||
      !(digest.is_null() || (digest.is_string() && is_lower_hex_digest(digest.get<std::string>())))) {
    throw ApprovedArenaBuildError(damaged);
  }
  ApprovedArenaBuild build;
  build.arena_version = version.get<std::string>();
  if (digest.is_string()) build.arena_sha256 = digest.get<std::string>();
  build.algorithm_version = algorithm.get<std::string>();
  return build;
}

// Joins three inventory members into one text: versions "12" and "34" with digest "ab" give
// Data=12;GRP=34;sha256=ab. A member that is not a JSON string leaves its place blank, so a
// version stored as a number does not appear.
std::string card_database_version_text(const Json& inventory) {
  const auto text = [&](const char* key) {
    const Json& value = json_member(inventory, key);
    return value.is_string() ? value.get<std::string>() : std::string();
  };
  return "Data=" + text("data_version") + ";GRP=" + text("grp_version") + ";sha256=" + text("sha256");
}

// The gates go from the player's situation to the data: match, collection state and profile first,
// then build and layout, then the reader's conduct, the texts and the entries. The first failure
// decides the code the player gets. No resolver runs and no record is built until all of them
// pass.
Json preview_direct_collection(DirectCollectionProvider& provider, std::string_view profile_id,
                               const CollectionDefinitions& card_definitions, const DirectPreviewOptions& options) {
  // Tested before capture(), so a blank profile costs no read of the game.
  if (!has_visible_text(profile_id)) refuse("profile_uncertain", "Choose one exact Arena profile before capture.");
  const DirectCollectionObservation observation = provider.capture();
  if (observation.match_state != "not_in_match")
    refuse("match_active", "Collection capture is unavailable during a match.");
  if (observation.collection_state != "available")
    refuse("collection_unavailable", "Arena collection state was unavailable.");
  if (!observation.profile_binding_confirmed) refuse("profile_uncertain", "The Arena profile could not be confirmed.");
  // Compared as delivered, before required_text trims anything, so a padded version text fails
  // here unless the list holds the same padding.
  if (!allowed(options.allowed_arena_versions, observation.arena_version))
    refuse("unsupported_arena_version", UNSUPPORTED_VERSION);
  if (!allowed(options.allowed_layout_versions, observation.layout_version))
    refuse("unknown_layout", "The Arena collection layout is not recognized.");
  if (!observation.handles_closed) refuse("scan_interrupted", "The collection reader did not close all handles.");
  if (observation.network_requests != 0)
    refuse("implausible_result", "The collection reader reported unexpected network activity.");
  if (observation.retained_payload_bytes != 0)
    refuse("implausible_result", "The collection reader retained disallowed payload data.");
  const std::string provider_id = required_text(observation.provider_id, "provider identity");
  const std::string provider_version = required_text(observation.provider_version, "provider version");
  const std::string arena_version = required_text(observation.arena_version, "Arena version");
  const std::string layout_version = required_text(observation.layout_version, "layout version");
  const std::string database_version = required_text(observation.card_database_version, "card database version");
  const std::string captured_at = capture_time_utc(observation.captured_at_utc);
  check_entries(observation.entries);

  // check_entries has ruled out duplicate ids, so emplace cannot silently drop an entry.
  CollectionQuantities quantities;
  std::vector<long long> captured_ids;
  captured_ids.reserve(observation.entries.size());
  for (const auto& entry : observation.entries) {
    quantities.emplace(entry.arena_id, entry.quantity);
    captured_ids.push_back(entry.arena_id);
  }
  const auto classifications =
      classifications_of(options.normalization_resolver ? options.normalization_resolver(quantities) : Json::object());
  CollectionDefinitions extra;
  if (options.card_definition_resolver) extra = options.card_definition_resolver(captured_ids);
  // The resolver's definitions come first. An id that is listed in extra without a usable
  // definition yields null and does not fall back, so a base definition cannot hide that result;
  // only ids absent from extra reach card_definitions.
  const auto definition_of = [&](std::int64_t id) {
    const CollectionDefinition* found = resolved_definition(extra, id);
    if (found || extra.count(id)) return found;
    return resolved_definition(card_definitions, id);
  };

  Json holdings = Json::array();
  holdings.get_ref<Json::array_t&>().reserve(observation.entries.size());
  std::int64_t raw_copies = 0, usable_ids = 0, usable_copies = 0, excluded_records = 0, excluded_copies = 0,
               unresolved = 0;
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> excluded_by_kind;
  for (std::size_t i = 0; i < observation.entries.size(); ++i) {
    const auto& entry = observation.entries[i];
    const auto classified = classifications.find(entry.arena_id);
    // The classification pointer aims into classifications, which stays unchanged through the
    // loop. Row labels count from one, so the first entry is direct:1.
    const HoldingSource source{entry.arena_id,
                               entry.quantity,
                               "direct:" + std::to_string(i + 1),
                               definition_of(entry.arena_id),
                               classified == classifications.end() ? nullptr : &classified->second,
                               REVIEW_MESSAGE};
    holdings.push_back(collection_holding(source));
    // Raw totals take every entry whatever its class, while the usable ones take what
    // holding_usable_quantity allows; an entry with nothing usable still counts as a raw id.
    raw_copies += entry.quantity;
    const std::int64_t usable = holding_usable_quantity(source);
    if (usable > 0) ++usable_ids;
    usable_copies += usable;
    // Excluded and unresolved never overlap, since an excluded entry is not tested for review. One
    // of 4 copies with collectibility "unknown" adds 1 to excluded_records, 4 to excluded_copies,
    // and 1 record and 4 copies under that kind.
    if (source.classification && source.classification->normalization_action == "exclude") {
      ++excluded_records;
      excluded_copies += entry.quantity;
      auto& kind = excluded_by_kind[source.classification->collectibility];
      ++kind.first;
      kind.second += entry.quantity;
    } else if (holding_needs_review(source)) {
      ++unresolved;
    }
  }

  const std::string snapshot_id = options.snapshot_id ? *options.snapshot_id : draw_record_id(options.new_id);
  const std::string created_at =
      options.created_at_utc ? *options.created_at_utc
                             : utc_iso_z(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));

  Json artifact = Json::object();
  artifact["provider_id"] = provider_id;
  artifact["provider_version"] = provider_version;
  artifact["arena_version"] = arena_version;
  artifact["layout_version"] = layout_version;
  artifact["sha256"] = source_hash(observation);
  artifact["entry_count"] = observation.entries.size();
  // This and the next value can be constants, as the gates above refused anything else.
  artifact["network_requests"] = 0;
  artifact["handles_closed"] = true;

  Json by_kind = Json::object();
  for (const auto& [kind, counts] : excluded_by_kind) {
    by_kind[kind] = Json{{"records", counts.first}, {"copies", counts.second}};
  }
  Json summary = Json::object();
  summary["raw_ids"] = holdings.size();
  summary["raw_copies"] = raw_copies;
  summary["usable_ids"] = usable_ids;
  summary["usable_copies"] = usable_copies;
  summary["excluded_records"] = excluded_records;
  summary["excluded_copies"] = excluded_copies;
  summary["excluded_by_kind"] = std::move(by_kind);
  summary["unresolved_records"] = unresolved;

  SnapshotRecordParts parts;
  parts.snapshot_id = options.snapshot_id ? *options.snapshot_id : draw_record_id(options.new_id);
  parts.created_at_utc = options.created_at_utc
                             ? *options.created_at_utc
                             : utc_iso_z(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
  parts.profile_id = std::string(profile_id);
  parts.producer = "direct_collection_v1";
  parts.source_adapter = provider_id;
  if (options.card_definition_provenance.is_object()) parts.card_definition_source = options.card_definition_provenance;
  parts.unresolved_records = static_cast<std::size_t>(unresolved);
  parts.captured_at_utc = captured_at;
  parts.acquisition_method = "arena_direct_snapshot";
  parts.source_artifact = std::move(artifact);
  parts.arena_data_version = arena_version;
  parts.card_database_version = database_version;
  parts.holdings = std::move(holdings);
  parts.normalization_summary = std::move(summary);
  // These names state which gates the observation passed. They are written by hand, so removing or
  // loosening a gate above must change this list as well, or the record claims a check that did
  // not run.
  parts.plausibility_checks = {"supported_arena_version", "recognized_layout", "not_in_match",
                               "profile_confirmed",       "unique_arena_ids",  "handles_closed",
                               "zero_network_requests"};
  parts.replaces_snapshot_id = options.replaces_snapshot_id;
  return collection_snapshot_record(std::move(parts));
}

// Members are declared in order of dependence. Destruction runs in reverse, so the provider goes
// before the acquisition and versions it refers to, the acquisition before the safety provider and
// reader it was given, and the reader before the kernel. Reordering them could leave an object
// alive after something it refers to is gone.
struct LiveCaptureChain::Parts {
  std::unique_ptr<Win32KernelApi> kernel;
  std::unique_ptr<WindowsReadOnlyMemory> reader;
  std::unique_ptr<ArenaLogSafetyProvider> safety;
  std::unique_ptr<GuardedNativeResearchAcquisition> acquisition;
  PeVersionResourceProvider versions;
  std::unique_ptr<DerizizoreCollectionProvider> provider;
};

LiveCaptureChain::LiveCaptureChain(const LiveCaptureSettings& settings) : parts_(std::make_unique<Parts>()) {
  parts_->kernel = create_native_win32_kernel_api();
  parts_->reader = std::make_unique<WindowsReadOnlyMemory>(*parts_->kernel, capture_memory_config());
  // A new key for every capture: a binding token from one capture proves
  // nothing in the next.
  parts_->safety = std::make_unique<ArenaLogSafetyProvider>(ArenaLogSafetyConfig{
      settings.player_log_path, settings.profile_id, settings.expected_arena_user_id, secure_random_bytes(32),
      production_collection_paths(), MAX_LOG_TAIL_BYTES, settings.lenient_profile_binding});
  // The clock is passed as a function, so the acquisition can ask for the time when it needs it
  // instead of using the time of construction.
  parts_->acquisition = std::make_unique<GuardedNativeResearchAcquisition>(
      *parts_->reader, *parts_->safety, settings.profile_id, now_with_microseconds, MAXIMUM_EVIDENCE_AGE_SECONDS,
      settings.lenient_profile_binding, settings.arena_process_id);
  DerizizoreProviderConfig config;
  config.known_ids = settings.known_ids;
  // The map gets this single entry, so one pair of version and digest is approved, for the
  // algorithm version in the record. The provider also demands that this equals its own
  // ALGORITHM_VERSION.
  config
      .supported_binaries[{settings.approved_build.arena_version, settings.approved_build.arena_sha256.value_or("")}] =
      settings.approved_build.algorithm_version;
  config.card_database_version = settings.card_database_version;
  config.provider_version = settings.provider_version;
  config.extraction_maximum_bytes = CAPTURE_CHUNK_BYTES;
  config.extraction_timeout_seconds = EXTRACTION_TIMEOUT_SECONDS;
  // No selected_account_identity is set here, so the provider makes no account binding of its own.
  // Confirmation comes from the acquisition, or from this flag when the lenient setting is on.
  config.allow_selected_profile_scope = settings.lenient_profile_binding;
  parts_->provider = std::make_unique<DerizizoreCollectionProvider>(*parts_->acquisition, parts_->versions, config);
}

// Defined here, where Parts is complete, because destroying it needs the full type.
LiveCaptureChain::~LiveCaptureChain() = default;

DirectCollectionProvider& LiveCaptureChain::provider() { return *parts_->provider; }

// The card files, the account and the approved build are loaded before the provider is asked for
// anything, so a missing or damaged one ends the attempt before a capture starts.
Json capture_collection_preview(const CollectionCaptureRequest& request) {
  try {
    const std::optional<fs::path> arena_database =
        request.arena_card_database_path ? request.arena_card_database_path : discover_arena_card_database();
    if (!arena_database)
      throw PlayerCollectionCaptureError("Tovrin could not find Arena's installed card information.");

    ArenaCardInventory inventory;
    try {
      inventory = read_arena_card_inventory(*arena_database);
    } catch (const fs::filesystem_error&) {
      throw PlayerCollectionCaptureError("Tovrin could not find Arena's installed card information.");
    }
    const CardLookup lookup = CardLookup::load(request.lookup_path);
    const std::string account = exact_arena_user_id(request.database_path, request.profile_id);
    const ApprovedArenaBuild approved =
        load_approved_arena_build(request.approved_build_path.value_or(approved_arena_build_path()));

    const std::string database_version = card_database_version_text(inventory.inventory);
    // Only this copy goes into the provenance; dropping the path keeps the local folder layout out
    // of the snapshot. The version text was taken from the full inventory.
    Json public_inventory = inventory.inventory;
    public_inventory.erase("path");

    // Declared outside the branch because provider points into it: the chain has to live until the
    // preview has returned.
    std::optional<LiveCaptureChain> chain;
    DirectCollectionProvider* provider = request.provider;
    if (!provider) {
      // No digest recorded: no executable can be the approved one.  The chain
      // is built all the same, so that the game is looked for and its log
      // checked first: with Arena closed or in a match the player hears
      // that, and the executable's approval refuses the read afterwards,
      // still before any memory is read.
      LiveCaptureSettings settings;
      settings.profile_id = request.profile_id;
      settings.player_log_path = request.player_log_path;
      settings.expected_arena_user_id = account;
      settings.known_ids = KnownArenaIds(inventory.arena_ids.begin(), inventory.arena_ids.end());
      settings.approved_build = approved;
      settings.card_database_version = database_version;
      chain.emplace(settings);
      provider = &chain->provider();
    }

    DirectPreviewOptions options;
    // One build and one algorithm version are allowed, so the preview checks again what the live
    // validator approved, and a provider supplied in the request meets the same test.
    options.allowed_arena_versions = {approved.arena_version};
    options.allowed_layout_versions = {approved.algorithm_version};
    // Metadata that is not an object is replaced by an empty one, so that the next line can add
    // its key.
    options.card_definition_provenance = lookup.metadata().is_object() ? lookup.metadata() : Json::object();
    options.card_definition_provenance["arena_local_database"] = std::move(public_inventory);
    options.replaces_snapshot_id = request.replaces_snapshot_id;
    // Both resolvers capture locals by reference, which holds because options is used only until
    // the preview returns.
    options.normalization_resolver = [&](const CollectionQuantities& quantities) {
      return direct_collection_normalization(*arena_database, quantities);
    };
    options.card_definition_resolver = [&](const std::vector<long long>& ids) {
      // Narrows the augmented cards to the captured ids. An id not found there is left out, so the
      // preview can fall back to the base definitions for it.
      const AugmentedCards augmented = augment_cards_from_arena(lookup.cards(), ids, *arena_database);
      CardLookup::Cards captured;
      for (const long long id : ids) {
        const auto found = augmented.cards.find(std::to_string(id));
        if (found != augmented.cards.end()) captured.try_emplace(found->first, found->second);
      }
      return collection_definitions(CardLookup(std::move(captured), Json::object()));
    };
    return preview_direct_collection(*provider, request.profile_id, collection_definitions(lookup), options);
  } catch (const PlayerCollectionCaptureError&) {
    // This type and the refusal both derive from std::runtime_error, so their handlers must come
    // before the general one, which would drop the code.
    throw;
  } catch (const DirectCollectionRefusal& refusal) {
    throw PlayerCollectionCaptureError(refusal.what(), refusal.code());
  } catch (const std::exception& error) {
    throw PlayerCollectionCaptureError(error.what());
  }
}

}  // namespace tovrin
