/*
 * Turns a build request, a collection snapshot and card facts into a set of named byte strings,
 * then writes those bytes as one ZIP once their hash is confirmed. The preview step checks
 * contracts and the links between records, makes each member, hashes the members into the
 * provenance, and hashes everything again into the package hash. The save step trusts none of the
 * preview's own summary: it recomputes names and hash before it writes. Preview does no file work,
 * so a caller can show the result first. Members live in a name-ordered map, and both hashing and
 * saving rely on that order.
 */
#include "deckworks/deck_building/deck_build_package.h"

#include <unistd.h>

#include <algorithm>
#include <span>
#include <unordered_map>
#include <utility>

#include "common/archive.h"
#include "common/clock.h"
#include "common/files.h"
#include "common/hashing.h"
#include "common/unicode_text.h"
#include "deckworks/deck_building/card_key.h"
#include "deckworks/deck_building/deck_build_request.h"
#include "deckworks/deck_building/deck_response_contract.h"
#include "deckworks/saved_package.h"
#include "state/record_contracts.h"

namespace tovrin {

namespace {

namespace fs = std::filesystem;

// Marked as never returning, so code after a failed check may rely on the checked condition, such
// as dereferencing an optional that was just tested.
[[noreturn]] void refuse_package(const std::string& message) { throw DeckBuildPackageError(message); }

// The profile_id is left out on purpose: the preview writes profile_scope in its place. A field
// added to a request reaches the package only when it is also listed here.
constexpr std::array<std::string_view, 12> REQUEST_PROJECTION_FIELDS = {
    "request_id",         "snapshot_id",         "build_path",           "format_id",
    "play_mode",          "player_request_text", "preferences",          "wildcard_budget",
    "requested_outcomes", "reference_deck_id",   "existing_revision_id", "history_inclusion"};
// Lists no profile_id, though linked_record_projection compares that field before it copies these.
// The entry resolved_zones is rebuilt card by card; the others are copied whole.
constexpr std::array<std::string_view, 10> REFERENCE_PROJECTION_FIELDS = {
    "reference_deck_id",  "original_text",     "import_format",  "source_description",  "source_url",
    "source_observed_at", "claimed_format_id", "resolved_zones", "resolution_messages", "content_hash"};
// As with the reference deck, profile_id is checked but not copied. The entry zones goes through
// package_zones.
constexpr std::array<std::string_view, 6> REVISION_PROJECTION_FIELDS = {"deck_id",   "revision_id", "format_id",
                                                                        "play_mode", "zones",       "selection_state"};
// Fields a card fact may pass on. One that a fact lacks is left out of its definition, not written
// as null, and card_ref is cut down further by package_card_ref.
constexpr std::array<std::string_view, 20> DEFINITION_FIELDS = {
    "canonical_name", "rarity",          "mana_cost",    "mana_value", "colors",    "color_identity", "type_line",
    "oracle_text",    "keywords",        "power",        "toughness",  "loyalty",   "defense",        "faces",
    "format_id",      "format_legality", "access_basis", "card_ref",   "arena_ids", "copy_limit"};
// The preview writes each of these as a constant false; nothing computes them. A change that lets
// such data into a member must therefore change the flag too.
constexpr std::array<std::string_view, 5> PRIVACY_FLAGS = {
    "local_profile_label_included", "arena_account_identity_included", "raw_process_memory_included",
    "credentials_included", "unowned_catalog_rows_included"};
constexpr std::string_view DEFINITIONS_NOTICE =
    "Definitions are supplied local facts; absent definitions remain Unknown. arena_universal_basic_land denotes "
    "ordinary Arena basic-land access and is not an observed collection holding.";

// Throws the JSON library's type error when the member is not a string, so use it only after
// validate_contract has passed the record. The result refers into `record` and must not outlive
// it.
const std::string& text(const Json& record, std::string_view key) {
  return json_member(record, key).get_ref<const std::string&>();
}

// Writes every listed field, whether or not the record has it, so the projection keeps a fixed set
// of keys. Compare present_fields, which leaves absent ones out.
template <std::size_t N>
Json copied(const Json& record, const std::array<std::string_view, N>& fields) {
  Json out = Json::object();
  for (const std::string_view field : fields) out[std::string(field)] = json_member(record, field);
  return out;
}

// The open maps of the records a package copies are rebuilt from the
// fields their writers give them, so that a key no list names never
// leaves, however it came into a stored record.
constexpr std::array<std::string_view, 2> HISTORY_INCLUSION_FIELDS = {"included", "game_ids"};
// What every writer of a deck zone entry puts in its provenance.
constexpr std::array<std::string_view, 4> ENTRY_PROVENANCE_FIELDS = {"label", "evidence_label", "source",
                                                                     "line_number"};

// The listed fields `record` has; a value that is no map as it is.
template <std::size_t N>
Json present_fields(const Json& record, const std::array<std::string_view, N>& fields) {
  // A null or a scalar comes back unchanged, so an optional map that is null in the record stays
  // null in the package instead of turning into an empty object.
  if (!record.is_object()) return record;
  Json out = Json::object();
  // Walks the list and not the record, so the output follows the list's order and an unlisted key
  // is dropped without any test for it.
  for (const std::string_view field : fields)
    if (const auto found = record.find(field); found != record.end()) out[std::string(field)] = *found;
  return out;
}

// Used for holdings, deck entries and definitions alike, so a card reference has the same set of
// permitted keys wherever it appears in the package.
Json package_card_ref(const Json& card_ref) { return present_fields(card_ref, CARD_REF_FIELDS); }

// Deck zones entry by entry: the card reference, the quantity and the
// entry's provenance.
Json package_zones(const Json& zones) {
  // Zone names are kept as they come and entries keep their order. A value of another shape, at
  // the zone map, zone or entry level, is carried over as it is instead of being refused; checking
  // the shape is left to the contract validation that runs first.
  if (!zones.is_object()) return zones;
  Json out = Json::object();
  for (const auto& [zone, entries] : zones.items()) {
    if (!entries.is_array()) {
      out[zone] = entries;
      continue;
    }
    Json kept = Json::array();
    for (const Json& entry : entries) {
      if (!entry.is_object()) {
        kept.push_back(entry);
        continue;
      }
      Json rebuilt = Json::object();
      // These three keys are written for every entry object. Anything else an entry holds is
      // dropped, because the entry is built anew and not edited in place.
      rebuilt["card_ref"] = package_card_ref(json_member(entry, "card_ref"));
      rebuilt["quantity"] = json_member(entry, "quantity");
      rebuilt["entry_provenance"] = present_fields(json_member(entry, "entry_provenance"), ENTRY_PROVENANCE_FIELDS);
      kept.push_back(std::move(rebuilt));
    }
    out[zone] = std::move(kept);
  }
  return out;
}

// The backticks do more than format: wrap_markdown_paragraphs does not break a line inside them,
// so an id or file name quoted this way stays in one piece.
std::string code(std::string_view name) { return "`" + std::string(name) + "`"; }

// Each element is one paragraph, and neighbouring literals join into it, so a missing comma merges
// two paragraphs. The request and format ids are inserted verbatim because the answer must repeat
// them exactly. Member names are typed out here, so renaming a member constant means changing this
// text as well.
std::vector<std::string> constructed_directive(const Json& request) {
  return {
      "# Tovrin \u2014 Zira Rezed",
      "Review " + code("PROVENANCE.json") + " first, then answer the player's request in " +
          code("DECK_BUILD_REQUEST.json") +
          " using only the supplied collection context and card definitions. Return JSON matching " +
          code("RESPONSE_CONTRACT.json") + ".",
      "Return exactly one proposal for each requested outcome and no additional proposals. Every proposal must "
      "contain the complete Arena decklist: list every card and quantity in Commanders, Companions, Mainboard, and "
      "Sideboard as applicable, including all basic and nonbasic lands. Never omit cards merely because they are "
      "unchanged from a reference deck.",
      "Set the top-level " + code("request_id") + " to exactly " + code(text(request, "request_id")) +
          ". Tovrin uses it to route the saved response back to the matching reviewed package.",
      "Set every proposal's " + code("format_claim") + " to exactly " + code(text(request, "format_id")) +
          ". This field is a machine-readable format identifier, not a place for explanation, evidence, "
          "qualifications, or legality commentary.",
      "Keep Observed locally, Calculated, Catalog fact, Heuristic, Player input, AI interpretation, and Unknown "
      "distinct. Do not invent ownership, wildcard totals, legality, performance, identity, or missing preferences. "
      "Supply exact deck zones, assumptions, uncertainties, a complete Deck Briefing, structured stable plan items, "
      "and a concise static Game-Day Quick Reference.",
      "Within each proposal's " + code("briefing_draft") + ", every array under " + code("sections") +
          " must contain only exact " + code("plan_item_id") + " values from that proposal's " + code("plan_items") +
          ". Put coaching prose in " + code("readable_markdown") + " and each plan item's " + code("guidance") +
          "; do not put prose paragraphs in the " + code("sections") + " reference arrays.",
      "Card definitions labeled " + code("arena_universal_basic_land") +
          " may be used as ordinary basic lands even when they have no collection holding. Do not describe them as "
          "owned printings. A " +
          code("no_crafts") + " proposal may use no more than the supplied holding of any other card. A " +
          code("within_budget") + " or " + code("ambitious_upgrade") +
          " proposal may include additional copies of any exact card identity supplied in " +
          code("RELEVANT_CARD_DEFINITIONS.json") +
          "; report those missing copies as provisional craft requirements and let Tovrin recalculate them locally. "
          "Never propose a card identity absent from the supplied definitions.",
      "Tovrin will locally recalculate identity, quantities, construction, legality, missing copies, wildcard "
      "requirements, and budget before any proposal can be selected. Nothing in this package authorizes crafting, "
      "purchasing, Arena control, automatic upload, or a claim that a deck is objectively best.",
  };
}

// Takes no request, since the answer is prose for the player and has no id to send back. The two
// files it names are present in a Limited package: the collection context is built for every
// package, and the preview refuses Limited input without a reference deck.
std::vector<std::string> limited_directive() {
  return {
      "# Tovrin \u2014 Draft/Sealed deck advice",
      "The player already drafted this pool in Arena. Give readable advice for editing the existing Deck with swaps "
      "from its Sideboard and ordinary basic-land changes. Do not return JSON, an import file, or instructions to "
      "send a response back to Tovrin. The player will make the changes manually in Arena.",
      "Use COLLECTION_CONTEXT.json as the exclusive imported pool; REFERENCE_DECK.json contains Arena's current Deck "
      "and Sideboard. Recommend exactly 40 main-deck cards, using no more than the supplied quantity of each "
      "nonbasic card across the pool. Ordinary basics marked arena_universal_basic_land are unlimited. List exact "
      "cards to remove from Deck, cards to move in from Sideboard, and basic-land changes, then list the complete "
      "recommended 40-card Deck with quantities. All other drafted cards stay in Sideboard. Briefly explain the "
      "important choices and any uncertainty. Verify quantities against the pool; never claim a card is "
      "unavailable without checking COLLECTION_CONTEXT.json. Do not recommend crafts or cards outside this pool.",
  };
}

// The card facts by key, indexed once: finding a key in an ordered JSON
// object is linear, and a whole collection has tens of thousands.
using FactIndex = std::unordered_map<std::string_view, const Json*>;

// The index holds views of the keys and pointers to the facts, not copies. `card_facts` must
// outlive it and stay unmodified, as growing or changing the object could move its elements. Facts
// that are not an object give an empty index, so every lookup then finds nothing.
FactIndex index_facts(const Json& card_facts) {
  FactIndex index;
  if (!card_facts.is_object()) return index;
  index.reserve(card_facts.size());
  for (const auto& [key, fact] : card_facts.get_ref<const Json::object_t&>()) index.emplace(key, &fact);
  return index;
}

// A missing key yields one shared null, which is static so that the returned reference stays
// valid. Callers test is_object() and need no separate "not found" case.
const Json& fact_of(const FactIndex& facts, std::string_view key) {
  static const Json none;
  const auto found = facts.find(key);
  return found == facts.end() ? none : *found->second;
}

// The holdings of the collection projection.
Json package_holdings(const DeckBuildPackageInput& input, const FactIndex& facts, bool limited) {
  // Limited and constructed packages draw on different sources: the first on the imported pool
  // quantities, the second on the snapshot's holdings. Both give entries with the same four keys,
  // so a reader of the context needs only one layout.
  Json holdings = Json::array();
  if (limited) {
    for (const auto& [key, quantity] : *input.limited_pool_quantities) {
      const Json& card_ref = json_member(fact_of(facts, key), "card_ref");
      // One unresolved card refuses the whole package. Skipping it would hand over a pool that is
      // short of cards while the directive calls that pool exclusive.
      if (!card_ref.is_object()) refuse_package("Imported pool card " + key + " has no exact local card reference.");
      Json holding = Json::object();
      holding["card_ref"] = package_card_ref(card_ref);
      // The pool gives one number per logical card, so both quantities take it: a card with 3
      // copies in the pool gets 3 and 3. The label player_input marks it as coming from the import
      // and not from the snapshot.
      holding["exact_printing_quantity"] = quantity;
      holding["logical_usable_quantity"] = quantity;
      holding["evidence_label"] = "player_input";
      holdings.push_back(std::move(holding));
    }
    return holdings;
  }
  for (const Json& holding : json_member(input.snapshot, "holdings")) {
    const Json& action = json_member(holding, "normalization_action");
    // Holdings with another normalization action, or with none, stay out even when the whole
    // collection is shared.
    if (action != "pool" && action != "include") continue;
    if (input.included_card_keys) {
      // Uses holding_card_key and not card_key, so that a card known only by its Arena id matches
      // the key its facts use. With plain card_key such an owned card would be missing from the
      // context. When a key set is given, a holding without a key cannot match and is dropped;
      // without a set it is kept.
      const std::optional<std::string> key = holding_card_key(holding);
      if (!key || !input.included_card_keys->contains(*key)) continue;
    }
    Json kept = Json::object();
    kept["card_ref"] = package_card_ref(json_member(holding, "card_ref"));
    for (const char* field : {"exact_printing_quantity", "logical_usable_quantity", "evidence_label"}) {
      kept[field] = json_member(holding, field);
    }
    holdings.push_back(std::move(kept));
  }
  return holdings;
}

Json collection_context(const DeckBuildPackageInput& input, const FactIndex& facts, const std::string& profile_scope,
                        bool limited, bool broad) {
  const Json& snapshot = input.snapshot;
  Json holdings = package_holdings(input, facts, limited);
  Json context = Json::object();
  context["schema"] = "tovrin-collection-context/1";
  context["profile_scope"] = profile_scope;
  for (const char* field : {"snapshot_id", "captured_at_utc", "arena_data_version", "card_database_version"}) {
    context[field] = json_member(snapshot, field);
  }
  // Limited is tested first, so it decides the label whatever `broad` says; the preview has
  // already refused the two together.
  context["scope"] = limited ? "player_supplied_limited_pool"
                     : broad ? "broad_owned_collection"
                             : "relevant_owned_cards";
  // The count must be taken before the next line moves the array away. The preview reads this same
  // number back for its summary.
  context["included_holding_count"] = holdings.size();
  context["holdings"] = std::move(holdings);
  context["warnings"] = json_member(snapshot, "validation_messages");
  Json source = Json::object();
  source["acquisition_method"] = json_member(snapshot, "acquisition_method");
  const Json& sha256 = json_member(json_member(snapshot, "source_artifact"), "sha256");
  // Only a string is passed on; a source artifact without a hash gives an explicit null, so the
  // key is present either way.
  source["source_sha256"] = sha256.is_string() ? sha256 : Json(nullptr);
  context["source"] = std::move(source);
  return context;
}

Json card_definitions(const DeckBuildPackageInput& input, const FactIndex& facts) {
  Json definitions = Json::object();
  // Each key once, so the members are appended without a search.
  Json::object_t::Container& members = definitions.get_ref<Json::object_t&>();
  // Appends straight to the object's underlying container, which does no duplicate check. That
  // holds only because both callers below walk unique keys, a set or the keys of an object; a
  // source that could repeat a key would need a lookup here.
  const auto add = [&](const std::string& key) {
    const Json& fact = fact_of(facts, key);
    if (!fact.is_object()) return;  // an absent definition stays Unknown
    Json definition = Json::object();
    for (const std::string_view field : DEFINITION_FIELDS) {
      if (!fact.contains(field)) continue;
      const Json& value = fact.at(std::string(field));
      definition[std::string(field)] = field == "card_ref" ? package_card_ref(value) : value;
    }
    members.emplace_back(key, std::move(definition));
  };
  // With a key set, definitions follow the set's sorted order and cover only those cards; without
  // one, every fact is defined in its stored order.
  if (input.included_card_keys) {
    for (const std::string& key : *input.included_card_keys) add(key);
  } else if (input.card_facts.is_object()) {
    for (const auto& [key, fact] : input.card_facts.items()) add(key);
  }
  Json out = Json::object();
  out["schema"] = "tovrin-relevant-card-definitions/1";
  // Counts what was found, not what was asked for: 60 included keys of which 2 have no fact give
  // 58. Like the holding count, it is read before the move.
  out["definition_count"] = definitions.size();
  out["definitions"] = std::move(definitions);
  out["notice"] = DEFINITIONS_NOTICE;
  return out;
}

// A record the request names (its reference deck or the revision it
// improves) and how its member is made.
struct LinkedRecord {
  std::string_view schema_id;
  std::string_view own_id;      // the record's id field
  std::string_view request_id;  // the request's field naming it
  std::string_view projection_schema;
  std::span<const std::string_view> fields;
  std::string_view evidence_label;
  std::string_view mismatch;
};

// The member of a linked record, after its contract and its lineage to the
// request (same profile, the id the request names) are checked.
std::string linked_record_projection(const Json& record, const Json& request, const LinkedRecord& link) {
  // The contract comes first so that the comparison below works on well-formed ids. The record's
  // own id field and the request's field are named separately because they can differ: a
  // revision's revision_id is matched against existing_revision_id.
  validate_contract(record, link.schema_id);
  if (json_member(record, "profile_id") != json_member(request, "profile_id") ||
      json_member(record, link.own_id) != json_member(request, link.request_id)) {
    refuse_package(std::string(link.mismatch));
  }
  Json projection = Json::object();
  projection["schema"] = link.projection_schema;
  for (const std::string_view field : link.fields) {
    const Json& value = json_member(record, field);
    // Both zone fields hold nested card entries, so they are rebuilt key by key. Every other
    // listed value is copied whole.
    projection[std::string(field)] = field == "zones" || field == "resolved_zones" ? package_zones(value) : value;
  }
  projection["evidence_label"] = link.evidence_label;
  return canonical_json_bytes(projection);
}

void check_generation_time(const std::string& generated_at) {
  // The suffix is required in addition to a valid time: a text ending in +00:00 names the same
  // instant but is refused, which keeps one spelling of UTC in the provenance.
  if (!generated_at.ends_with('Z')) refuse_package("Package generation time must use an ISO 8601 UTC Z suffix.");
  const std::optional<IsoDateTime> parsed = parse_iso_date_time(generated_at);
  if (!parsed || !parsed->instant()) refuse_package("Package generation time is invalid.");
}

}  // namespace

// Mixing in the sharing preview id gives one profile a different code under each id, so packages
// cannot be matched to each other by this code alone. Within one package the same code appears in
// several members and ties them together. The 24 hex characters keep 96 bits of the hash.
std::string package_profile_scope(std::string_view sharing_preview_id, std::string_view profile_id) {
  return sha256_hex(std::string(sharing_preview_id) + ":" + std::string(profile_id)).substr(0, 24);
}

// The zero byte marks where a name ends. Without it, a member "a" holding "bc" and a member "ab"
// holding "c" would both feed "abc" and hash alike. The map supplies the name order, so the order
// of insertion does not matter.
std::string deck_package_sha256(const std::map<std::string, std::string>& files) {
  std::string fed;
  for (const auto& [name, bytes] : files) {
    fed += name;
    fed.push_back('\0');
    fed += bytes;
  }
  return sha256_hex(fed);
}

std::string deck_build_package_file_name(std::string_view package_id) {
  return std::string(DECK_BUILD_PACKAGE_PREFIX) + "_" + std::string(package_id) + ".zip";
}

// Handles each paragraph on its own in two passes, first splitting it into words and then filling
// lines. Code-span state starts anew with each paragraph, so an unclosed backtick affects only the
// rest of its own.
std::string wrap_markdown_paragraphs(const std::vector<std::string>& paragraphs, std::size_t columns) {
  std::string out;
  for (const std::string& paragraph : paragraphs) {
    if (!out.empty()) out += "\n";
    // Words at blanks; a code span with blanks inside stays one word.
    std::vector<std::string> words;
    bool in_code = false;
    std::string word;
    for (const char c : paragraph) {
      // The toggle comes before the blank test, and the backtick itself is kept as part of the
      // word. Punctuation that touches a span stays attached to it, so a line cannot begin with a
      // stray full stop.
      if (c == '`') in_code = !in_code;
      if (c == ' ' && !in_code) {
        if (!word.empty()) words.push_back(std::move(word));
        // A moved-from string has an unspecified value, so it is cleared before it is used again.
        // Runs of blanks leave it empty and add no word.
        word.clear();
      } else {
        word.push_back(c);
      }
    }
    if (!word.empty()) words.push_back(std::move(word));
    std::size_t line_columns = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
      // Width is counted in code points, not bytes: the dash in the title takes three bytes in
      // UTF-8 but only one column.
      const std::size_t width = utf8_code_points(words[i]).size();
      // The 1 is the blank before the word. At 80 columns, a line of 74 takes a word of 5 (74 + 1
      // + 5 = 80) but sends a word of 6 to the next line. The first word is placed without a test,
      // so an overlong word never causes an empty line before it.
      if (i > 0 && line_columns + 1 + width > columns) {
        out += "\n";
        line_columns = 0;
      } else if (i > 0) {
        out += " ";
        ++line_columns;
      }
      out += words[i];
      line_columns += width;
    }
    out += "\n";
  }
  return out;
}

// Runs in three stages: checks, members, summary. All checks on the request itself come before any
// member is built, while card references and linked records are checked as their members are made.
// A throw at any point leaves nothing behind, since the files exist only in local variables until
// the preview is returned.
DeckBuildPackagePreview preview_deck_build_package(const DeckBuildPackageInput& input) {
  const Json& request = input.request;
  const Json& snapshot = input.snapshot;
  validate_contract(request, SCHEMA_ID_DECK_BUILD_REQUEST);
  validate_contract(snapshot, SCHEMA_ID_COLLECTION_SNAPSHOT);
  check_generation_time(input.generated_at_utc);
  // Ties the snapshot to the request by both ids. The snapshot id alone would not show that the
  // holdings belong to the profile that made the request.
  if (json_member(request, "snapshot_id") != json_member(snapshot, "snapshot_id") ||
      json_member(request, "profile_id") != json_member(snapshot, "profile_id")) {
    refuse_package("Request and snapshot do not have exact profile lineage.");
  }
  if (json_member(json_member(request, "history_inclusion"), "included") == true) {
    refuse_package("Requested player history must be supplied through the explicit history projection boundary.");
  }

  // The build path decides which linked record is needed. A missing one is refused here, and a
  // revision is refused on any path but improvement. A reference deck may come with other paths
  // too; it is then included, provided it matches the id in the request.
  const std::string& build_path = text(request, "build_path");
  if (build_path == "use_reference_deck" && !input.reference_deck) {
    refuse_package("Reference-deck requests require the exact preserved reference deck.");
  }
  if (build_path == "improve_existing_revision" && !input.existing_revision) {
    refuse_package("Improvement requests require the exact verified existing revision.");
  }
  if (build_path != "improve_existing_revision" && input.existing_revision) {
    refuse_package("An existing revision is not permitted for this build path.");
  }

  const std::string& format_id = text(request, "format_id");
  // Leaving the key set out means the whole collection, whereas an empty set means no cards at
  // all. Only the first counts as broad and needs the explicit permission.
  const bool broad = !input.included_card_keys.has_value();
  const bool limited = is_limited_format(format_id);
  const auto& pool = input.limited_pool_quantities;
  if (limited && build_path != "use_reference_deck")
    refuse_package("Draft and Sealed packages require an imported Arena pool.");
  // Together with the refusals above and below, this guarantees that a Limited build has a
  // reference deck, a pool with at least one card and a key set. package_holdings dereferences the
  // pool without a test of its own and depends on it.
  if (limited && (!input.reference_deck || !pool || pool->empty())) {
    refuse_package("Draft and Sealed packages require an exactly resolved imported Arena pool.");
  }
  if (!limited && pool) refuse_package("Imported Limited pool quantities are permitted only for Draft or Sealed.");
  if (limited && broad) refuse_package("Draft and Sealed packages must be scoped only to the imported pool.");
  if (broad && !input.allow_broad_collection_context) {
    refuse_package("Broad collection context requires explicit confirmation before preview.");
  }

  // The request supplies the package id, so previewing one request twice gives the same id and the
  // same file name. Once the first is saved to a folder, saving the second there is refused.
  const std::string& package_id = text(request, "sharing_preview_id");
  const std::string profile_scope = package_profile_scope(package_id, text(request, "profile_id"));
  std::map<std::string, std::string> files;
  files[std::string(ANALYSIS_REQUEST_MEMBER)] =
      wrap_markdown_paragraphs(limited ? limited_directive() : constructed_directive(request));
  Json request_projection = Json::object();
  request_projection["schema"] = "tovrin-deck-build-request-projection/1";
  request_projection["evidence_label"] = "player_input";
  request_projection["profile_scope"] = profile_scope;
  request_projection.update(copied(request, REQUEST_PROJECTION_FIELDS));
  // These two assignments must follow the update above, which has just copied both maps whole.
  // They replace them with versions limited to the listed keys; in the other order the full maps
  // would come back.
  request_projection["preferences"] = present_fields(json_member(request, "preferences"), PREFERENCE_KEYS);
  request_projection["history_inclusion"] =
      present_fields(json_member(request, "history_inclusion"), HISTORY_INCLUSION_FIELDS);
  files[std::string(DECK_BUILD_REQUEST_MEMBER)] = canonical_json_bytes(request_projection);
  const FactIndex facts = index_facts(input.card_facts);
  const Json context = collection_context(input, facts, profile_scope, limited, broad);
  files[std::string(COLLECTION_CONTEXT_MEMBER)] = canonical_json_bytes(context);
  const Json definitions = card_definitions(input, facts);
  files[std::string(CARD_DEFINITIONS_MEMBER)] = canonical_json_bytes(definitions);
  // A Limited answer is advice in prose, so there is no response format to describe and the member
  // is left out.
  if (!limited)
    files[std::string(RESPONSE_CONTRACT_FILE)] = response_contract_bytes(deck_proposal_response_contract(request));

  // The linked records are added before the hashing below; a member added after it would be
  // missing from the provenance.
  if (input.reference_deck) {
    files[std::string(REFERENCE_DECK_MEMBER)] = linked_record_projection(
        *input.reference_deck, request,
        {SCHEMA_ID_REFERENCE_DECK, "reference_deck_id", "reference_deck_id", "tovrin-reference-deck-projection/1",
         REFERENCE_PROJECTION_FIELDS, "player_input", "Reference deck does not match the exact request and profile."});
  }
  if (input.existing_revision) {
    files[std::string(EXISTING_REVISION_MEMBER)] = linked_record_projection(
        *input.existing_revision, request,
        {SCHEMA_ID_SELECTED_DECK_REVISION, "revision_id", "existing_revision_id",
         "tovrin-existing-revision-projection/1", REVISION_PROJECTION_FIELDS, "observed_locally",
         "Existing revision does not match the exact request and profile."});
  }

  Json privacy = Json::object();
  for (const std::string_view flag : PRIVACY_FLAGS) privacy[std::string(flag)] = false;
  Json content_sha256 = Json::object();
  // Covers every member built so far. The provenance cannot list its own hash, so it is made last;
  // it is covered by the package hash instead.
  for (const auto& [name, bytes] : files) content_sha256[name] = sha256_hex(bytes);
  Json provenance = Json::object();
  provenance["schema"] = "tovrin-deck-works-package/2";
  provenance["package_id"] = package_id;
  provenance["generated_at_utc"] = input.generated_at_utc;
  provenance["tovrin_version"] = json_member(request, "tovrin_version");
  provenance["profile_scope"] = profile_scope;
  provenance["snapshot_id"] = json_member(request, "snapshot_id");
  provenance["request_id"] = json_member(request, "request_id");
  provenance["automatic_upload"] = false;
  provenance["network_requests"] = 0;
  provenance["broad_collection_context"] = broad;
  provenance["availability_scope"] = limited ? "player_supplied_limited_pool" : "owned_collection";
  // Copied, not moved, because the preview takes the same object further down.
  provenance["privacy"] = privacy;
  provenance["content_sha256"] = std::move(content_sha256);
  files[std::string(PROVENANCE_MEMBER)] = canonical_json_bytes(provenance);

  DeckBuildPackagePreview preview;
  preview.package_id = package_id;
  // Taken once the provenance is in the map, so it also covers the generation time and the member
  // hashes. The same inputs with a later time therefore give a different package hash, which needs
  // its own confirmation.
  preview.package_sha256 = deck_package_sha256(files);
  for (const auto& [name, bytes] : files) {
    preview.file_names.push_back(name);
    preview.file_sizes[name] = bytes.size();
  }
  // The hash, names and sizes above all read `files`, so the move has to come after them.
  preview.files = std::move(files);
  preview.included_holding_count = context["included_holding_count"].get<std::size_t>();
  preview.definition_count = definitions["definition_count"].get<std::size_t>();
  preview.broad_collection_context = broad;
  preview.privacy = std::move(privacy);
  return preview;
}

fs::path save_confirmed_deck_build_package(const DeckBuildPackagePreview& preview, const fs::path& output_directory,
                                           std::string_view confirmed_package_sha256) {
  // The checks run from the cheapest to the full rehash, and all of them come before the file
  // system is touched.
  if (preview.schema != DECK_BUILD_PACKAGE_PREVIEW_SCHEMA) refuse_package("Unsupported deck-build package preview.");
  if (preview.package_sha256 != confirmed_package_sha256) {
    refuse_package("Confirmed package hash does not match the reviewed preview.");
  }
  std::vector<std::string> names;
  for (const auto& [name, bytes] : preview.files) names.push_back(name);
  if (names != preview.file_names) refuse_package("Package preview file inventory changed before confirmation.");
  // Recomputes the hash from the bytes about to be written. The earlier comparison looked only at
  // the stored hash text, which would still match if a member's content had changed after the
  // preview.
  if (deck_package_sha256(preview.files) != confirmed_package_sha256) {
    refuse_package("Package preview content changed before confirmation.");
  }
  // The id names the file: only a canonical UUID may.
  if (!is_canonical_uuid(preview.package_id)) refuse_package("Package preview has no valid Tovrin package ID.");

  const fs::path target = output_directory / deck_build_package_file_name(preview.package_id);
  std::error_code error;
  // symlink_status does not follow links, so even a link to nothing counts as taken. Only a
  // definite "not found" passes; if the status cannot be read, the type is another one and the
  // save is refused as well.
  if (fs::symlink_status(target, error).type() != fs::file_type::not_found) {
    refuse_package("A package with this exact request ID already exists; it was not overwritten.");
  }
  // The test above gives the plain message in the usual case. If another process creates the name
  // in between, making the hard link fails instead of replacing that file.
  link_new_package_zip(target, preview.files);
  return target;
}

}  // namespace tovrin
