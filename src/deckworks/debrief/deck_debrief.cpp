/*
 * Links a completed game to the deck revision it was played with, builds debrief records as
 * previews, and stores the confirmed ones. Resolution reads the game database and compares four
 * deck zones, giving "exact" or "unknown" with a reason. Previews and amendments draw ids,
 * assemble one JSON record and check it against its contract without writing it. confirm_debrief
 * then stores the record and points current.json at it; load_current_debrief follows that pointer
 * back. An amendment can be confirmed while the debrief it names is still the current one. Refused
 * input leaves as DeckDebriefError.
 */
#include "deckworks/debrief/deck_debrief.h"

#include <algorithm>
#include <map>
#include <system_error>
#include <utility>

#include "carddata/card_lookup.h"
#include "common/clock.h"
#include "common/files.h"
#include "common/hashing.h"
#include "common/unicode_text.h"
#include "deckworks/deckworks_storage.h"
#include "state/app_paths.h"
#include "state/game_database.h"
#include "state/record_contracts.h"
#include "state/sqlite.h"

namespace tovrin {
namespace fs = std::filesystem;

namespace {

// Applied twice to the current record: to the file read and again to the parser in parse_stored.
// The pointer has its own, much smaller limit, as it holds just five short fields.
constexpr std::uintmax_t MAX_DEBRIEF_RECORD_BYTES = 16u * 1024u * 1024u;
constexpr std::uintmax_t MAX_DEBRIEF_POINTER_BYTES = 64u * 1024u;
constexpr std::string_view STALE = "Debrief preview is stale or does not explicitly amend the current record.";

// Never returns, so the code after a failed check can rely on the checked value without an else
// branch.
[[noreturn]] void refuse(const std::string& message) { throw DeckDebriefError(message); }

bool is_text(const Json& value) { return value.is_string(); }
// The value must already be known to be a string, by is_text or by a contract check, because
// get_ref throws on other types.
const std::string& text(const Json& value) { return value.get_ref<const std::string&>(); }
bool visible_text(const Json& value) { return value.is_string() && has_visible_text(text(value)); }
bool text_equals(const Json& value, std::string_view expected) { return is_text(value) && text(value) == expected; }
// Turns a contract violation into a DeckDebriefError whose message starts with `sentence`, so the
// reader learns which input or record failed.
void check_contract(const Json& record, std::string_view schema_id, std::string_view sentence) {
  try {
    validate_contract(record, schema_id);
  } catch (const ContractValidationError& error) {
    refuse(std::string(sentence) + ": " + error.what());
  }
}

std::string draw_id(const IdFactory& factory) {
  try {
    return draw_record_id(factory);
  } catch (const DeckworksIdError&) {
    refuse("Tovrin ID factory returned a non-UUID value.");
  }
}

// The suffix is tested on its own first so that a time with a numeric offset gets a different
// message from one that cannot be parsed.
void check_time(std::string_view time) {
  if (!time.ends_with('Z')) refuse("Debrief time must use an ISO 8601 UTC Z suffix.");
  if (!is_utc_z_time(time)) refuse("Debrief time is invalid.");
}

// The number n of "arena-profile:<n>", when the id has that form.
std::optional<std::int64_t> database_profile_number(const Json& revision) {
  const std::string id = member_text_or_empty(revision, "profile_id");
  constexpr std::string_view prefix = "arena-profile:";
  // At most 18 digits are accepted. The largest such number, 999999999999999999, fits in 64 bits,
  // so the loop below cannot overflow. "arena-profile:42" runs 0, 4, 42; a bare prefix or any
  // other character gives no number.
  if (!id.starts_with(prefix) || id.size() == prefix.size() || id.size() > prefix.size() + 18) return std::nullopt;
  std::int64_t number = 0;
  for (const char c : std::string_view(id).substr(prefix.size())) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
  }
  return number;
}

// ---- deck comparison ------------------------------------------------------

using Pairs = std::map<std::string, long long>;

// A quantity that is missing, not whole, below 1 or above MAX_LOG_NUMBER counts as 0 and does not
// reject the row.
long long row_quantity(const Json& row) {
  const std::optional<long long> quantity = json_whole_number(json_member(row, "quantity"));
  return quantity && *quantity > 0 && *quantity <= MAX_LOG_NUMBER ? *quantity : 0;
}

// The row's own arena_id wins over the one in its card_ref; 0 means that neither is usable.
long long row_arena_id(const Json& row) {
  for (const Json* source : {&json_member(row, "arena_id"), &json_member(json_member(row, "card_ref"), "arena_id")}) {
    const std::optional<long long> id = json_whole_number(*source);
    if (id && *id > 0 && *id <= MAX_LOG_NUMBER) return *id;
  }
  return 0;
}

// Sums copies per Arena id, so row order and split rows do not matter: rows of 2 and 1 copies of
// id 101 give {"101": 3}. A zone that is not an array equals an empty one. Rows without a usable
// id share the key "0", and a row of quantity 0 still leaves its key in the map.
Pairs printing_pairs(const Json& zone) {
  Pairs pairs;
  if (!zone.is_array()) return pairs;
  for (const Json& row : zone) {
    if (!row.is_object()) continue;
    long long& total = pairs[std::to_string(row_arena_id(row))];
    total = add_log_numbers(total, row_quantity(row));
  }
  return pairs;
}

// Like printing_pairs, but keyed by the card's identity instead of its printing. The row's
// logical_card_id is preferred, then the oracle_id of its lookup record. One row that is no object
// or has neither id makes the whole zone incomparable, which nullopt reports; skipping the row
// could make different decks look equal.
std::optional<Pairs> logical_pairs(const Json& zone, const CardLookup& lookup) {
  Pairs pairs;
  if (!zone.is_array()) return pairs;
  for (const Json& row : zone) {
    if (!row.is_object()) return std::nullopt;
    std::string logical = member_text_or_empty(json_member(row, "card_ref"), "logical_card_id");
    if (!has_visible_text(logical)) {
      const Json* card = lookup.get(row_arena_id(row));
      logical = card ? member_text_or_empty(*card, "oracle_id") : std::string();
    }
    if (!has_visible_text(logical)) return std::nullopt;
    long long& total = pairs[logical];
    total = add_log_numbers(total, row_quantity(row));
  }
  return pairs;
}

// (revision zone, game section) pairs; the game's `companion` stands in
// for an empty or missing `companions`.
std::array<std::pair<const Json*, const Json*>, 4> zone_pairs(const Json& zones, const Json& deck) {
  const Json& companions = json_member(deck, "companions");
  const Json& game_companions =
      companions.is_array() && !companions.empty() ? companions : json_member(deck, "companion");
  // The array holds pointers, not copies, so the revision and the parsed deck must stay alive
  // while the zones are compared.
  return {{{&json_member(zones, "mainboard"), &json_member(deck, "main_deck")},
           {&json_member(zones, "commanders"), &json_member(deck, "command_zone")},
           {&json_member(zones, "sideboard"), &json_member(deck, "sideboard")},
           {&json_member(zones, "companions"), &game_companions}}};
}

// One joined row of a game, its deck assignment and the assigned revision. `assigned` and
// deck_json are separate because an assignment may exist while its revision row does not.
struct GameRow {
  std::optional<std::string> completion_status;
  std::optional<std::int64_t> arena_profile_id;
  std::optional<std::string> action_evidence_schema;
  bool assigned = false;
  Json assignment_method;
  Json assignment_confidence;
  std::optional<std::string> deck_json;
};

Json optional_text_json(const Statement& query, int column) {
  return optional_json(query.column_optional_text(column));
}

std::vector<GameRow> read_game_rows(const fs::path& db_path, std::string_view game_id) {
  std::vector<GameRow> rows;
  try {
    // Read-only through its URI: a plain open of a missing path would
    // create an empty database there.
    Database db = Database::open_read_only(db_path);
    // The left joins keep a game that has no assignment, so the caller can tell a missing game
    // from an unassigned one. A repeated game_id or several assignments give several rows, which
    // the caller reports as ambiguous.
    Statement query = db.prepare(
        "SELECT g.completion_status, g.arena_profile_id, g.action_evidence_schema, a.game_pk, "
        "a.assignment_method, a.confidence, r.deck_json FROM games g "
        "LEFT JOIN game_deck_assignments a ON a.game_pk = g.game_pk "
        "LEFT JOIN deck_revisions r ON r.revision_id = a.revision_id WHERE g.game_id = ? ORDER BY g.game_pk");
    query.bind(1, game_id);
    while (query.step()) {
      GameRow row;
      row.completion_status = query.column_optional_text(0);
      row.arena_profile_id = query.column_optional_int64(1);
      row.action_evidence_schema = query.column_optional_text(2);
      // The join condition makes a.game_pk non-null whenever an assignment row matched, so null
      // here means that there was none.
      row.assigned = !query.is_null(3);
      row.assignment_method = optional_text_json(query, 4);
      row.assignment_confidence = optional_text_json(query, 5);
      row.deck_json = query.column_optional_text(6);
      rows.push_back(std::move(row));
    }
  } catch (const SqliteError& error) {
    refuse(std::string("Completed game association could not be read: ") + error.what());
  }
  return rows;
}

GameRevisionAssociation association_base(std::string_view game_id, const Json& revision, const Json& briefing) {
  GameRevisionAssociation association;
  association.state = "unknown";
  association.game_id = std::string(game_id);
  association.revision_id = member_text_or_empty(revision, "revision_id");
  association.briefing_id = member_text_or_empty(briefing, "briefing_id");
  return association;
}

// Expects a revision and briefing that already passed check_revision_briefing. The checks go from
// profile to game to stored deck, and the first that fails gives the reason. Doubtful data ends as
// "unknown", whereas a database that cannot be read is refused with an exception.
GameRevisionAssociation resolve_checked(const fs::path& db_path, std::string_view game_id, const Json& revision,
                                        const Json& briefing, const CardLookup* card_lookup) {
  GameRevisionAssociation association = association_base(game_id, revision, briefing);
  // Returns a copy of the association as filled so far. Results after the single-row check
  // therefore carry the evidence version, and earlier ones do not.
  auto unknown = [&](std::string_view reason) {
    association.reason = std::string(reason);
    return association;
  };
  const std::optional<std::int64_t> profile = database_profile_number(revision);
  if (!profile) return unknown(REASON_PROFILE_NOT_BINDABLE);

  const std::vector<GameRow> rows = read_game_rows(db_path, game_id);
  if (rows.empty()) return unknown(REASON_GAME_NOT_FOUND);
  if (rows.size() > 1) return unknown(REASON_GAME_AMBIGUOUS);
  const GameRow& row = rows.front();
  association.match_evidence_version = row.action_evidence_schema;
  // An absent status compares unequal to "complete", so a game without one is treated as
  // unfinished.
  if (row.completion_status != "complete") return unknown(REASON_GAME_NOT_COMPLETE);
  // `profile` has a value here, so a game stored without a profile is a mismatch and not a
  // wildcard.
  if (row.arena_profile_id != profile) return unknown(REASON_PROFILE_MISMATCH);
  if (!row.assigned || !row.deck_json || row.deck_json->empty()) return unknown(REASON_NO_ASSIGNED_REVISION);
  Json deck;
  try {
    deck = parse_json_untrusted(*row.deck_json);
  } catch (const JsonError&) {
    return unknown(REASON_DECK_INVALID);
  }
  if (!deck.is_object()) return unknown(REASON_DECK_INVALID);

  // The assignment's method and confidence are copied here alone, so an unknown result does not
  // carry them.
  const auto exact = [&](std::string_view reason, std::string_view comparison) {
    association.state = "exact";
    association.reason = std::string(reason);
    association.identity_comparison = std::string(comparison);
    association.assignment_method = row.assignment_method;
    association.assignment_confidence = row.assignment_confidence;
    return association;
  };
  const auto zones = zone_pairs(json_member(revision, "zones"), deck);
  // First pass: all four zones must hold the same printings in the same numbers. This needs no
  // card lookup.
  if (std::all_of(zones.begin(), zones.end(),
                  [](const auto& zone) { return printing_pairs(*zone.first) == printing_pairs(*zone.second); })) {
    return exact(REASON_PRINTING_MATCH, "arena_printing_id");
  }
  if (card_lookup) {
    // Second pass, for decks that differ in printings alone. Three copies of 101 and one of 102 do
    // not equal four of 101 above, but if both ids share one logical card, each side sums to 4 and
    // matches.
    const bool logical = std::all_of(zones.begin(), zones.end(), [&](const auto& zone) {
      const std::optional<Pairs> ours = logical_pairs(*zone.first, *card_lookup);
      const std::optional<Pairs> game = logical_pairs(*zone.second, *card_lookup);
      // Both sides must have a value before they are compared: two empty optionals are equal, and
      // two incomparable zones would pass as a match.
      return ours && game && *ours == *game;
    });
    if (logical) {
      // These two fields must be set before the call to exact, which returns a copy of the
      // association.
      association.printing_variants_normalized = true;
      association.card_lookup_sha256 = card_lookup->artifact_sha256();
      return exact(REASON_LOGICAL_MATCH, "trusted_logical_card_id");
    }
  }
  return unknown(REASON_DECK_MISMATCH);
}

// ---- records --------------------------------------------------------------

Json context_entry(const Json& item, const std::string& context_id, const std::string& captured_at,
                   std::string_view timing) {
  // The size test together with the two key tests means exactly these fields: an extra, missing or
  // misspelled one is refused.
  if (!item.is_object() || item.size() != 2 || !item.contains("text") || !item.contains("related_refs")) {
    refuse("Player context must contain exactly text and related_refs.");
  }
  if (!visible_text(item["text"])) refuse("Player context text must be non-empty.");
  const Json& refs = item["related_refs"];
  // An empty array passes, since all_of holds for no elements; a context need not refer to
  // anything.
  if (!refs.is_array() || !std::all_of(refs.begin(), refs.end(), visible_text)) {
    refuse("Player context related_refs must contain only non-empty strings.");
  }
  Json entry = Json::object();
  entry["context_id"] = "context-" + context_id;
  entry["text"] = item["text"];
  entry["captured_at_utc"] = captured_at;
  entry["related_refs"] = refs;
  entry["timing"] = timing;
  entry["evidence_label"] = "player_input";
  return entry;
}

// The is_string test keeps a null or numeric id from matching a plan item whose own id has that
// same value.
bool plan_item_of(const Json& briefing, const Json& plan_item_id) {
  const Json& items = json_member(briefing, "plan_items");
  return items.is_array() && std::any_of(items.begin(), items.end(), [&](const Json& item) {
           return json_member(item, "plan_item_id") == plan_item_id && plan_item_id.is_string();
         });
}

// A deep copy with its local id; `allowed` decides which plan item ids pass.
template <typename Allowed>
Json comparison_record(const Json& comparison, const std::string& comparison_id, Allowed allowed) {
  // Same closed-field rule as for player context: the right number of fields and each expected one
  // present. It has to come before the lookups below, because operator[] on a const object needs
  // the key to exist.
  bool closed = comparison.is_object() && comparison.size() == COMPARISON_INPUT_FIELDS.size();
  for (const std::string_view field : COMPARISON_INPUT_FIELDS) closed = closed && comparison.contains(field);
  if (!closed) refuse("Plan comparison has unsupported or missing fields.");
  // A new preview allows the ids of the briefing's plan items; an amendment allows just the id of
  // the comparison it replaces.
  if (!allowed(comparison["plan_item_id"])) refuse("Plan comparison does not reference the exact briefing.");
  const Json& classification = comparison["classification"];
  if (!classification.is_string() ||
      std::find(CLASSIFICATIONS.begin(), CLASSIFICATIONS.end(), text(classification)) == CLASSIFICATIONS.end()) {
    refuse("Plan comparison classification is unsupported.");
  }
  Json record = Json::object();
  record["comparison_id"] = "comparison-" + comparison_id;
  for (const std::string_view field : COMPARISON_INPUT_FIELDS) record[std::string(field)] = comparison[field];
  return record;
}

// ---- storage --------------------------------------------------------------

fs::path record_path(const fs::path& folder, std::string_view debrief_id) {
  // The id becomes a file name, so callers must first check that it is a canonical UUID. Both
  // load_current_debrief and confirm_debrief do.
  return folder / "records" / (std::string(debrief_id) + ".json");
}

Json parse_stored(const std::string& bytes) {
  return parse_json_untrusted(bytes, {.max_bytes = MAX_DEBRIEF_RECORD_BYTES});
}

}  // namespace

// Needs both a final Z and a parsed offset of zero, so "+00:00" is refused although it names the
// same time.
bool is_utc_z_time(std::string_view time) {
  if (!time.ends_with('Z')) return false;
  const std::optional<IsoDateTime> parsed = parse_iso_date_time(time);
  return parsed && parsed->offset_seconds == 0;
}

// Checks both contracts first, then that each record names the other: the same briefing_id and
// revision_id on both sides. The profile comparison is optional; building a debrief asks for it,
// resolving games does not.
void check_revision_briefing(const Json& revision, const Json& briefing, std::string_view contract_sentence,
                             bool require_same_profile) {
  check_contract(revision, SCHEMA_ID_SELECTED_DECK_REVISION, contract_sentence);
  check_contract(briefing, SCHEMA_ID_DECK_BRIEFING, contract_sentence);
  const bool reciprocal =
      json_member(revision, "briefing_id") == json_member(briefing, "briefing_id") &&
      json_member(briefing, "revision_id") == json_member(revision, "revision_id") &&
      (!require_same_profile || json_member(revision, "profile_id") == json_member(briefing, "profile_id"));
  if (!reciprocal) refuse("Revision and briefing do not share exact reciprocal lineage.");
}

// An unknown association gets the six common fields. The comparison and assignment fields appear
// on exact ones alone, so a reader must look at state before expecting them.
Json association_json(const GameRevisionAssociation& association) {
  Json record = Json::object();
  record["state"] = association.state;
  record["reason"] = association.reason;
  record["game_id"] = association.game_id;
  record["revision_id"] = association.revision_id;
  record["briefing_id"] = association.briefing_id;
  record["match_evidence_version"] = optional_json(association.match_evidence_version);
  if (association.exact()) {
    record["identity_comparison"] = optional_json(association.identity_comparison);
    // Written only when true; a missing key means that the printings matched as they were.
    if (association.printing_variants_normalized) record["printing_variants_normalized"] = true;
    record["assignment_method"] = association.assignment_method;
    record["assignment_confidence"] = association.assignment_confidence;
    if (association.card_lookup_sha256) record["card_lookup_sha256"] = *association.card_lookup_sha256;
  }
  return record;
}

// Covers the game's own columns. The row's association is not included and has its own form in
// association_json.
Json completed_game_row_json(const CompletedGameAssociationRow& row) {
  Json record = Json::object();
  record["game_id"] = row.game_id;
  record["match_id"] = optional_json(row.match_id);
  record["started_at"] = optional_json(row.started_at);
  record["outcome"] = optional_json(row.outcome);
  record["format"] = optional_json(row.format);
  record["ending_type"] = optional_json(row.ending_type);
  return record;
}

// Validates the inputs and hands over to resolve_checked, which skips these checks so that a list
// of games does not repeat them for each row.
GameRevisionAssociation resolve_completed_game_revision(const fs::path& db_path, std::string_view game_id,
                                                        const Json& revision, const Json& briefing,
                                                        const CardLookup* card_lookup) {
  check_revision_briefing(revision, briefing, "Association input violates a durable contract");
  if (!has_visible_text(game_id)) refuse("Game ID is required for revision association.");
  return resolve_checked(db_path, game_id, revision, briefing, card_lookup);
}

std::vector<CompletedGameAssociationRow> list_completed_game_revision_associations(const fs::path& db_path,
                                                                                   const Json& revision,
                                                                                   const Json& briefing,
                                                                                   const Json& limit,
                                                                                   const CardLookup* card_lookup) {
  // The limit arrives as JSON, so its type is tested too: 5 passes, while 5.0 and "5" are refused.
  const std::optional<long long> count = limit.is_number_integer() ? json_whole_number(limit) : std::nullopt;
  if (!count || *count < 1 || *count > 500) refuse("Completed-game association limit must be between 1 and 500.");
  check_revision_briefing(revision, briefing, "Association input violates a durable contract");
  const std::optional<std::int64_t> profile = database_profile_number(revision);
  // Without a database profile number no game can belong to the revision, so the list is empty and
  // the database is not opened. A single resolve reports the same case as an unknown association.
  if (!profile) return {};

  std::vector<CompletedGameAssociationRow> rows;
  try {
    Database db = Database::open_read_only(db_path);
    // Descending game_pk puts the highest keys first, so the limit cuts off the lowest. Games with
    // a blank id are left out because the association below looks them up by that id.
    Statement query = db.prepare(
        "SELECT game_id, match_id, started_at, outcome, format, ending_type FROM games "
        "WHERE arena_profile_id = ? AND " +
        completed_game_condition("") +
        " AND game_id IS NOT NULL AND trim(game_id) <> '' ORDER BY game_pk DESC LIMIT ?");
    query.bind_all(*profile, static_cast<std::int64_t>(*count));
    while (query.step()) {
      CompletedGameAssociationRow row;
      row.game_id = query.column_text(0);
      row.match_id = query.column_optional_text(1);
      row.started_at = query.column_optional_text(2);
      row.outcome = query.column_optional_text(3);
      row.format = query.column_optional_text(4);
      row.ending_type = query.column_optional_text(5);
      rows.push_back(std::move(row));
    }
  } catch (const SqliteError& error) {
    refuse(std::string("Completed games could not be listed: ") + error.what());
  }
  // Runs after the list query has closed. Each row reads the database again through its own
  // connection, and a read error on one row refuses the whole list.
  for (CompletedGameAssociationRow& row : rows) {
    row.association = resolve_checked(db_path, row.game_id, revision, briefing, card_lookup);
  }
  return rows;
}

// Builds a first debrief in memory from explicit input. Comparisons and their classifications come
// from the caller; this function checks them and does not work them out.
DebriefPreview preview_plan_aware_debrief(const DebriefPreviewInput& input) {
  // The last argument also requires the same profile on both records, since the new record takes
  // its profile_id from the revision alone.
  check_revision_briefing(input.revision, input.briefing, "Debrief input violates a durable contract", true);
  if (!has_visible_text(input.game_id) || !has_visible_text(input.match_evidence_version)) {
    refuse("Game ID and evidence version are required.");
  }
  if (!input.comparisons.is_array() || !input.player_context.is_array()) {
    refuse("Comparisons and player context must be arrays.");
  }
  check_time(input.created_at_utc);

  // Ids are drawn in a fixed order before any entry is built: debrief, contexts, comparisons. With
  // two contexts and one comparison, the factory's first id goes to the debrief, the next two to
  // the contexts and the fourth to the comparison.
  const std::string debrief_id = draw_id(input.id_factory);
  std::vector<std::string> context_ids;
  for (std::size_t i = 0; i < input.player_context.size(); ++i) context_ids.push_back(draw_id(input.id_factory));
  std::vector<std::string> comparison_ids;
  for (std::size_t i = 0; i < input.comparisons.size(); ++i) comparison_ids.push_back(draw_id(input.id_factory));

  Json context = Json::array();
  for (std::size_t i = 0; i < input.player_context.size(); ++i) {
    context.push_back(
        context_entry(input.player_context[i], context_ids[i], input.created_at_utc, "before_initial_debrief"));
  }
  Json comparisons = Json::array();
  for (std::size_t i = 0; i < input.comparisons.size(); ++i) {
    comparisons.push_back(comparison_record(input.comparisons[i], comparison_ids[i],
                                            [&](const Json& id) { return plan_item_of(input.briefing, id); }));
  }

  const std::string revision_id = member_text_or_empty(input.revision, "revision_id");
  const std::string briefing_id = member_text_or_empty(input.briefing, "briefing_id");
  Json record = Json::object();
  record["schema_id"] = SCHEMA_ID_PLAN_AWARE_DEBRIEF;
  record["schema_version"] = SCHEMA_VERSION;
  record["record_id"] = debrief_id;
  record["created_at_utc"] = input.created_at_utc;
  record["tovrin_version"] = VERSION;
  record["profile_id"] = json_member(input.revision, "profile_id");
  // A braced list of two plain strings becomes a JSON array, whereas the list of key and value
  // pairs below becomes an object.
  record["source_record_ids"] = {revision_id, briefing_id};
  record["provenance"] = {{"producer", "explicit_plan_debrief_preview"},
                          {"automatic_classification", false},
                          {"numeric_adherence_score", false}};
  record["validation_state"] = "valid";
  record["validation_messages"] = Json::array();
  record["debrief_id"] = debrief_id;
  record["game_id"] = input.game_id;
  record["revision_id"] = revision_id;
  record["briefing_id"] = briefing_id;
  record["match_evidence_version"] = input.match_evidence_version;
  record["association_state"] = input.association_state;
  record["player_context"] = std::move(context);
  record["plan_comparisons"] = std::move(comparisons);
  record["causal_summary"] = input.causal_summary;
  record["next_game_focus"] = input.next_game_focus;
  record["deck_change_suggestions"] = input.deck_change_suggestions;
  record["briefing_change_suggestions"] = input.briefing_change_suggestions;
  record["sample_size_statement"] = input.sample_size_statement;
  // The summary, focus, suggestion and sample-size fields are copied from the input unread, so
  // this is where their shape is checked.
  check_contract(record, SCHEMA_ID_PLAN_AWARE_DEBRIEF, "Debrief preview is invalid");
  return DebriefPreview{std::string(DEBRIEF_PREVIEW_SCHEMA), std::move(record), std::nullopt, false};
}

// Builds a new debrief that replaces one comparison of `prior` and adds the player's explanation.
// The prior record is left unchanged, and the result has its own id and must be confirmed like a
// first preview.
DebriefPreview amend_debrief_comparison(const DebriefAmendmentInput& input) {
  check_contract(input.prior, SCHEMA_ID_PLAN_AWARE_DEBRIEF, "Prior debrief is invalid");
  const Json& prior_comparisons = input.prior["plan_comparisons"];
  std::size_t position = 0;
  std::size_t matches = 0;
  // Goes through all comparisons instead of stopping at the first hit, so that a duplicated id is
  // refused and not settled by position.
  for (std::size_t i = 0; i < prior_comparisons.size(); ++i) {
    if (text_equals(prior_comparisons[i]["comparison_id"], input.comparison_id)) {
      position = i;
      ++matches;
    }
  }
  if (matches != 1) refuse("Comparison to amend does not resolve exactly once.");
  if (!has_visible_text(input.amendment_reason)) refuse("Amendment reason is required.");
  check_time(input.created_at_utc);

  Json record = input.prior;
  const std::string record_id = draw_id(input.id_factory);
  const std::string context_id = draw_id(input.id_factory);
  const std::string comparison_id = draw_id(input.id_factory);
  // Kept as its own value after it is added to the record, because the replacement comparison
  // needs its context_id below.
  const Json entry = context_entry(input.player_explanation, context_id, input.created_at_utc, "after_initial_debrief");
  record["player_context"].push_back(entry);

  // Refers to the prior record, not to the copy being edited, so the old plan item and
  // classification can still be read after the copy's comparison is overwritten.
  const Json& replaced = prior_comparisons[position];
  Json replacement = input.replacement;
  // Links the new explanation to the comparison and drops repeated references, keeping the first
  // of each: ["a", "a"] plus the new id "b" becomes ["a", "b"]. A missing or wrongly typed list is
  // left as it is for the checks that follow.
  if (replacement.is_object() && replacement.contains("player_note_refs") &&
      replacement["player_note_refs"].is_array()) {
    Json refs = Json::array();
    Json all = replacement["player_note_refs"];
    all.push_back(entry["context_id"]);
    for (const Json& ref : all) {
      if (std::find(refs.begin(), refs.end(), ref) == refs.end()) refs.push_back(ref);
    }
    replacement["player_note_refs"] = std::move(refs);
  }
  // The replacement takes the old one's place in the array, so the order of comparisons is kept.
  // It gets a new comparison id but must name the same plan item.
  record["plan_comparisons"][position] =
      comparison_record(replacement, comparison_id, [&](const Json& id) { return id == replaced["plan_item_id"]; });

  const std::string prior_id = text(input.prior["debrief_id"]);
  record["record_id"] = record_id;
  record["debrief_id"] = record_id;
  record["created_at_utc"] = input.created_at_utc;
  // Earlier sources are kept and the prior debrief is added once, so a chain of amendments gathers
  // the ids of its predecessors.
  Json sources = input.prior["source_record_ids"];
  if (std::find(sources.begin(), sources.end(), Json(prior_id)) == sources.end()) sources.push_back(prior_id);
  record["source_record_ids"] = std::move(sources);
  // Replaces the prior provenance as a whole, so an amendment of an amendment names its direct
  // predecessor alone. confirm_debrief reads amends_debrief_id to decide whether the amendment
  // still applies.
  record["provenance"] = {{"producer", "player_context_debrief_amendment"},
                          {"amends_debrief_id", prior_id},
                          {"amends_comparison_id", input.comparison_id},
                          {"amendment_reason", input.amendment_reason},
                          {"prior_classification", replaced["classification"]},
                          {"automatic_classification", false},
                          {"numeric_adherence_score", false}};
  check_contract(record, SCHEMA_ID_PLAN_AWARE_DEBRIEF, "Amended debrief is invalid");
  return DebriefPreview{std::string(DEBRIEF_AMENDMENT_PREVIEW_SCHEMA), std::move(record), input.prior, false};
}

// Each pair of profile and game has one folder, with current.json in it and the records below
// records/. Both ids go through folder_key before they become folder names, so saving and loading
// must both use this function.
fs::path debrief_game_folder(const fs::path& data_root, std::string_view profile_id, std::string_view game_id) {
  return user_data_root(data_root) / "deck_debriefs" / folder_key(profile_id) / folder_key(game_id);
}

std::optional<Json> load_current_debrief(const fs::path& data_root, std::string_view profile_id,
                                         std::string_view game_id) {
  const fs::path folder = debrief_game_folder(data_root, profile_id, game_id);
  const fs::path pointer_path = folder / "current.json";
  // No pointer means that no debrief has been confirmed for this game, the one case that returns
  // nothing. A pointer that exists but cannot be followed is refused, so damage is not mistaken
  // for an empty store.
  if (!something_at(pointer_path)) return std::nullopt;
  Json pointer;
  try {
    pointer = parse_json_untrusted(read_stored_file(pointer_path, MAX_DEBRIEF_POINTER_BYTES));
  } catch (const std::runtime_error& error) {
    refuse(std::string("Current debrief pointer could not be read: ") + error.what());
  }
  bool supported = pointer.is_object() && pointer.size() == 5;
  for (const std::string_view key : {"schema", "profile_id", "game_id", "debrief_id", "debrief_sha256"}) {
    supported = supported && pointer.contains(key);
  }
  // The pointer repeats its profile and game, so one copied from another game's folder is refused.
  // The && chain stops at the first failure, so the fields are read only once they are known to
  // exist.
  supported = supported && text_equals(pointer["schema"], CURRENT_DEBRIEF_SCHEMA) &&
              text_equals(pointer["profile_id"], profile_id) && text_equals(pointer["game_id"], game_id) &&
              // The id names a file: only the form this store writes may.
              pointer["debrief_id"].is_string() && is_canonical_uuid(text(pointer["debrief_id"]));
  if (!supported) refuse("Current debrief pointer has an unsupported structure or scope.");

  const std::string& debrief_id = text(pointer["debrief_id"]);
  std::string bytes;
  Json record;
  try {
    // The raw bytes are kept beside the parsed record because the hash below covers the file as
    // stored, not its JSON value.
    bytes = read_stored_file(record_path(folder, debrief_id), MAX_DEBRIEF_RECORD_BYTES);
    record = parse_stored(bytes);
  } catch (const std::runtime_error& error) {
    refuse(std::string("Current debrief record could not be read: ") + error.what());
  }
  if (!text_equals(pointer["debrief_sha256"], sha256_hex(bytes))) {
    refuse("Current debrief record does not match its pointer hash.");
  }
  check_contract(record, SCHEMA_ID_PLAN_AWARE_DEBRIEF, "Current debrief record is invalid");
  // The hash ties the file to the pointer; this also ties the record's own ids to the scope that
  // was asked for and to its file name.
  if (!text_equals(record["profile_id"], profile_id) || !text_equals(record["game_id"], game_id) ||
      !text_equals(record["debrief_id"], debrief_id)) {
    refuse("Current debrief record does not match its pointer identity.");
  }
  return record;
}

// Stores a reviewed preview and makes it the current debrief. All checks come first, then the
// record is written, and the pointer is replaced last. If the process stops between the two
// writes, the old pointer still names the old record, and a repeated call finds its own file and
// carries on.
fs::path confirm_debrief(const DebriefPreview& preview, const fs::path& data_root,
                         std::string_view confirmed_debrief_id) {
  if ((preview.schema != DEBRIEF_PREVIEW_SCHEMA && preview.schema != DEBRIEF_AMENDMENT_PREVIEW_SCHEMA) ||
      preview.persisted) {
    refuse("Unsupported or already-persisted debrief preview.");
  }
  const Json& record = preview.debrief;
  // The preview comes from the caller and may have changed since it was built, so its record is
  // checked again here.
  check_contract(record, SCHEMA_ID_PLAN_AWARE_DEBRIEF, "Debrief preview is invalid");
  const std::string& debrief_id = text(record["debrief_id"]);
  if (debrief_id != confirmed_debrief_id) refuse("Confirmed debrief ID does not match the reviewed record.");
  // The record names its folder and file: a profile must be set and the id
  // must be the form this store writes.
  if (!visible_text(record["profile_id"]) || !is_canonical_uuid(debrief_id)) {
    refuse("Debrief preview is invalid: the record has no profile or no canonical debrief ID.");
  }
  const std::string& profile_id = text(record["profile_id"]);
  const std::string& game_id = text(record["game_id"]);
  // An unreadable or mismatched current debrief throws here, so nothing is written over a damaged
  // store.
  const std::optional<Json> current = load_current_debrief(data_root, profile_id, game_id);
  // A first debrief needs an empty store, and an amendment must name the current debrief. If A is
  // current and an amendment of A is confirmed as B, a second amendment of A is refused because B
  // is now current. Confirming the same first debrief twice is refused too, as it names no
  // predecessor.
  const Json& amends = json_member(record["provenance"], "amends_debrief_id");
  if (!current) {
    if (!amends.is_null()) refuse("Amendment has no current predecessor to amend.");
  } else if (!amends.is_string() || amends != (*current)["debrief_id"]) {
    refuse(std::string(STALE));
  }

  const fs::path folder = debrief_game_folder(data_root, profile_id, game_id);
  const fs::path target = record_path(folder, debrief_id);
  // The same bytes serve for the comparison with an existing file, the write and the pointer's
  // hash, so the hash fits the file that load_current_debrief will read.
  const std::string bytes = canonical_json_bytes(record);
  // A file already under this id is accepted if its bytes are identical, and it is not written
  // again. Different content is refused, so a stored record is never replaced here.
  if (something_at(target)) {
    std::string existing;
    try {
      existing = read_stored_file(target, MAX_DEBRIEF_RECORD_BYTES);
    } catch (const FileReadError& error) {
      refuse(std::string("Existing debrief record could not be verified: ") + error.what());
    }
    if (existing != bytes) refuse("Debrief ID already exists with different content.");
  } else {
    create_parent_folder(target);
    write_immutable(target, bytes);
  }
  Json pointer = Json::object();
  pointer["schema"] = CURRENT_DEBRIEF_SCHEMA;
  pointer["profile_id"] = profile_id;
  pointer["game_id"] = game_id;
  pointer["debrief_id"] = debrief_id;
  pointer["debrief_sha256"] = sha256_hex(bytes);
  // This step makes the new record current. Being an atomic replacement, it lets a reader see the
  // old pointer or the new one, not a half-written file.
  atomic_replace(folder / "current.json", canonical_json_bytes(pointer), /*sync=*/true);
  return target;
}

}  // namespace tovrin
