/*
 * Turns what a player typed into an in-memory build request record, plus a reference deck record
 * when a decklist was pasted. preview_deck_build_request checks the collection snapshot and the
 * general choices first, then draws the ids, then handles the part specific to the build path, and
 * last assembles the request on the shared envelope and validates it as a whole. Source ids gather
 * in one list along the way, which must be complete before the envelope takes it. A refused input
 * ends the call with an exception, so no partial preview comes back.
 */
#include "deckworks/deck_building/deck_build_request.h"

#include <algorithm>
#include <utility>

#include "common/hashing.h"
#include "common/unicode_text.h"
#include "deckworks/collection/collection_csv_import.h"
#include "state/app_paths.h"
#include "state/record_contracts.h"

namespace tovrin {

namespace {

[[noreturn]] void refuse_request(const std::string& message) { throw DeckRequestError(message); }

// The comparison is exact, so letter case and surrounding blanks count: "Draft" does not match
// "draft".
template <std::size_t N>
bool is_one_of(std::string_view text, const std::array<std::string_view, N>& allowed) {
  return std::find(allowed.begin(), allowed.end(), text) != allowed.end();
}

// Validates `record` as `kind`, turning the contract's message into the
// sentence `lead` + ": " + message.
void require_contract(const Json& record, std::string_view kind, std::string_view lead) {
  try {
    validate_contract(record, kind);
  } catch (const ContractValidationError& error) {
    refuse_request(std::string(lead) + ": " + error.what());
  }
}

// Blank and absent text both become null, so a record has one form for "nothing entered". For
// example "  blue " gives "blue", and a string of spaces gives null.
Json trimmed_or_null(const std::optional<std::string>& text) {
  if (!text || !has_visible_text(*text)) return nullptr;
  return strip_white_space(*text);
}

// Draws ids in order; a value that is no UUID, or one drawn before, stops
// the preview before anything is named after it.
class IdDraws {
 public:
  // Keeps a reference to the factory, not a copy, so the factory must outlive this object. In the
  // preview it belongs to the caller's input, which does.
  explicit IdDraws(const IdFactory& factory) : factory_(factory) {}
  std::string next() {
    std::string id;
    try {
      id = draw_record_id(factory_);
    } catch (const DeckworksIdError&) {
      refuse_request("Tovrin ID factory returned a non-UUID value.");
    }
    // A linear search is enough, because one preview draws two ids, or three on the reference
    // path.
    if (std::find(drawn_.begin(), drawn_.end(), id) != drawn_.end()) {
      refuse_request("Tovrin ID factory returned the same ID twice.");
    }
    drawn_.push_back(id);
    return id;
  }

 private:
  const IdFactory& factory_;
  std::vector<std::string> drawn_;
};

Json pending_message(std::string_view message) {
  Json out = Json::object();
  out["code"] = "reference_resolution_pending";
  out["severity"] = "info";
  out["message"] = message;
  return out;
}

// Builds the fields that the request and the reference deck record have in common. Both take their
// creation time from the same input, so the two records of one preview carry the same timestamp.
Json envelope(std::string_view schema_id, const std::string& record_id, const BuildRequestInput& input,
              const Json& profile_id, Json source_record_ids, std::string_view producer) {
  Json record = Json::object();
  record["schema_id"] = schema_id;
  record["schema_version"] = SCHEMA_VERSION;
  record["record_id"] = record_id;
  record["created_at_utc"] = input.created_at_utc;
  record["tovrin_version"] = VERSION;
  record["profile_id"] = profile_id;
  record["source_record_ids"] = std::move(source_record_ids);
  Json provenance = Json::object();
  provenance["producer"] = producer;
  provenance["preview_only"] = true;
  record["provenance"] = std::move(provenance);
  return record;
}

Json reference_deck_record(const std::string& reference_id, const std::string& original_text,
                           const BuildRequestInput& input, const Json& profile_id) {
  Json record =
      envelope(SCHEMA_ID_REFERENCE_DECK, reference_id, input, profile_id, Json::array(), "player_reference_preview");
  // Marked with warnings because the text has been kept but not resolved into cards; the pending
  // message below says so.
  record["validation_state"] = "valid_with_warnings";
  record["validation_messages"] =
      Json::array({pending_message("The player-supplied reference is preserved; card resolution remains pending.")});
  record["reference_deck_id"] = reference_id;
  record["original_text"] = original_text;
  record["import_format"] = "player_supplied_text";
  record["source_description"] = trimmed_or_null(input.reference_source);
  // A pasted web address stays in the description; nothing is opened.
  record["source_url"] = nullptr;
  record["source_observed_at"] = nullptr;
  record["claimed_format_id"] = input.format_id;
  Json zones = Json::object();
  // Each zone gets an empty array, so a reader finds all zone keys present even though nothing has
  // been resolved.
  for (const std::string_view zone : DECK_ZONES) zones[std::string(zone)] = Json::array();
  record["resolved_zones"] = std::move(zones);
  record["resolution_messages"] =
      Json::array({pending_message("No card identity or legality is inferred from unparsed reference text.")});
  Json hash = Json::object();
  hash["algorithm"] = "sha256";
  // The hash covers the text exactly as stored in original_text, which the caller has already
  // trimmed. It can therefore be recomputed from the record, but may differ from a hash of the raw
  // paste.
  hash["value"] = sha256_hex(original_text);
  record["content_hash"] = std::move(hash);
  // Called directly and not through require_contract, so a violation leaves as
  // ContractValidationError and is not reworded as a fault in the player's input.
  validate_contract(record, SCHEMA_ID_REFERENCE_DECK);
  return record;
}

std::string capitalised(std::string_view rarity) {
  std::string out(rarity);
  // Plain ASCII arithmetic that needs a lower-case first letter: for 'r' it is 114 - 97 + 65 = 82,
  // which is 'R'.
  if (!out.empty()) out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

}  // namespace

bool is_limited_format(std::string_view format_id) { return is_one_of(format_id, LIMITED_FORMAT_IDS); }

Json parse_wildcard_budget(const std::map<std::string, std::string, std::less<>>& raw_budget) {
  Json budget = Json::object();
  for (const std::string_view rarity : WILDCARD_RARITIES) {
    // The map's transparent comparator allows this lookup by string_view without building a
    // temporary string.
    const auto found = raw_budget.find(rarity);
    const std::string text = found == raw_budget.end() ? std::string() : strip_white_space(found->second);
    if (text.empty()) {
      // Null records "Unknown" and is kept apart from a count of 0, which passes the checks below
      // as a real answer.
      budget[std::string(rarity)] = nullptr;
      continue;
    }
    // ASCII digits only, within 64 bits: a longer number is no count of
    // wildcards anyone holds, and digits of other scripts are not read.
    const std::optional<std::int64_t> count = parse_csv_integer(text);
    if (!count) refuse_request(capitalised(rarity) + " wildcard budget must be a whole number or blank for Unknown.");
    if (*count < 0) refuse_request(capitalised(rarity) + " wildcard budget cannot be negative.");
    budget[std::string(rarity)] = *count;
  }
  return budget;
}

DeckBuildRequestPreview preview_deck_build_request(const BuildRequestInput& input) {
  // Comes first because profile_id and snapshot_id are read from the snapshot further down, and
  // the latter is taken as a string without another check.
  require_contract(input.snapshot, SCHEMA_ID_COLLECTION_SNAPSHOT, "Confirmed collection is invalid");
  if (!is_one_of(input.build_path, BUILD_PATHS)) refuse_request("Choose one supported build path.");
  if (!is_one_of(input.format_id, FORMAT_IDS)) refuse_request("Choose one supported Arena format.");
  if (is_limited_format(input.format_id) && input.build_path != "use_reference_deck") {
    refuse_request("Draft and Sealed require the Decklist or Draft Pool build path and a complete Arena export.");
  }
  if (!is_one_of(input.play_mode, PLAY_MODES)) refuse_request("Choose a supported play mode.");
  const std::string request_text = strip_white_space(input.player_request_text);
  if (request_text.empty()) refuse_request("Describe what you want Tovrin to build or improve.");

  Json outcomes = Json::array();
  for (const std::string& outcome : input.requested_outcomes) {
    // Drops repeats while keeping the order of first choice: a, b, a becomes a, b.
    if (std::find(outcomes.begin(), outcomes.end(), outcome) == outcomes.end()) outcomes.push_back(outcome);
  }
  const bool outcomes_known = std::all_of(outcomes.begin(), outcomes.end(), [](const Json& outcome) {
    return is_one_of(outcome.get_ref<const std::string&>(), REQUESTED_OUTCOMES);
  });
  // The empty case needs its own test, since all_of is true for an empty list.
  if (outcomes.empty() || !outcomes_known) refuse_request("Choose at least one supported proposal outcome.");

  Json preferences = Json::object();
  for (const std::string_view key : PREFERENCE_KEYS) {
    const auto found = input.preferences.find(key);
    // Each known key is written, with null for a missing or blank answer. Keys outside
    // PREFERENCE_KEYS are ignored, not refused.
    preferences[std::string(key)] = found == input.preferences.end() ? Json(nullptr) : trimmed_or_null(found->second);
  }

  // Ids are drawn after the general checks, in a fixed order: request, sharing preview, then the
  // reference deck if there is one. A factory that returns a prepared sequence depends on that
  // order.
  IdDraws ids(input.new_id);
  const std::string request_id = ids.next();
  const std::string sharing_preview_id = ids.next();

  const Json& profile_id = json_member(input.snapshot, "profile_id");
  const std::string& snapshot_id = json_member(input.snapshot, "snapshot_id").get_ref<const std::string&>();
  // Starts with the snapshot and the sharing preview; the chosen path may append one more id
  // below.
  Json sources = Json::array({snapshot_id, sharing_preview_id});

  DeckBuildRequestPreview preview;
  Json reference_deck_id = nullptr;
  Json existing_revision_id = nullptr;
  if (input.build_path == "use_reference_deck") {
    const std::string original_text = input.reference_text ? strip_white_space(*input.reference_text) : "";
    if (original_text.empty()) refuse_request("Paste or enter the reference decklist before reviewing this path.");
    const std::string reference_id = ids.next();
    preview.reference_deck = reference_deck_record(reference_id, original_text, input, profile_id);
    reference_deck_id = reference_id;
    sources.push_back(reference_id);
  } else if (input.build_path == "improve_existing_revision") {
    const std::string revision_id = input.existing_revision_id ? strip_white_space(*input.existing_revision_id) : "";
    if (!is_uuid(revision_id)) refuse_request("Choose or enter the exact existing Tovrin revision ID.");
    if (!input.existing_revision) {
      refuse_request("The existing revision ID must resolve to a verified saved Tovrin revision.");
    }
    const Json& revision = *input.existing_revision;
    require_contract(revision, SCHEMA_ID_SELECTED_DECK_REVISION,
                     "Existing revision is not a valid saved Tovrin revision");
    // The supplied record must carry the very ID the player entered and belong to the snapshot's
    // profile. The ID is compared as text, so a different spelling of the same UUID does not
    // match.
    if (json_member(revision, "revision_id") != revision_id || json_member(revision, "profile_id") != profile_id) {
      refuse_request("Existing revision does not match the selected ID and Arena profile.");
    }
    preview.existing_revision = revision;
    existing_revision_id = revision_id;
    sources.push_back(revision_id);
  } else if (input.existing_revision) {
    refuse_request("An existing revision is permitted only for the improve path.");
  }

  Json budget = parse_wildcard_budget(input.wildcard_budget);

  // The source list is moved away here, so an id appended after this call would not reach the
  // request.
  Json request = envelope(SCHEMA_ID_DECK_BUILD_REQUEST, request_id, input, profile_id, std::move(sources),
                          "player_build_request_preview");
  request["validation_state"] = "valid";
  request["validation_messages"] = Json::array();
  request["request_id"] = request_id;
  request["snapshot_id"] = snapshot_id;
  request["build_path"] = input.build_path;
  request["format_id"] = input.format_id;
  request["play_mode"] = input.play_mode;
  request["player_request_text"] = request_text;
  request["preferences"] = std::move(preferences);
  request["wildcard_budget"] = std::move(budget);
  request["requested_outcomes"] = std::move(outcomes);
  request["reference_deck_id"] = std::move(reference_deck_id);
  request["existing_revision_id"] = std::move(existing_revision_id);
  Json history = Json::object();
  history["included"] = false;
  history["game_ids"] = Json::array();
  request["history_inclusion"] = std::move(history);
  // save_deck_build_workflow later uses this id as the workflow id and as the name of the record
  // file.
  request["sharing_preview_id"] = sharing_preview_id;
  // The checks above each look at one answer; this one covers the assembled record, including
  // fields copied straight from the input such as created_at_utc.
  require_contract(request, SCHEMA_ID_DECK_BUILD_REQUEST, "Build request violates the durable contract");

  preview.request = std::move(request);
  return preview;
}

}  // namespace tovrin
