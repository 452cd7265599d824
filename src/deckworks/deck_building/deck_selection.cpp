/*
 * Turns one proposal chosen by the player into two linked records, a deck revision and its
 * briefing, and makes that pair the deck's current one. preview_deck_selection checks that its
 * inputs belong together, draws the ids and builds both records in memory. confirm_deck_selection
 * checks the preview again, writes the two record files and, last, the pointer file that names
 * them with their hashes. load_current_deck goes the other way, from pointer to hashes to
 * contracts to cross-references, and serves both the confirmation and the listing.
 * BriefingFinalizer is the step inside the preview that swaps the AI's plan-item ids for local
 * ones.
 */
#include "deckworks/deck_building/deck_selection.h"

#include <algorithm>
#include <map>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "common/files.h"
#include "common/hashing.h"
#include "common/unicode_text.h"
#include "deckworks/deck_building/card_key.h"
#include "deckworks/deck_building/deck_response_contract.h"
#include "deckworks/deckworks_storage.h"
#include "state/app_paths.h"
#include "state/record_contracts.h"

namespace tovrin {
namespace fs = std::filesystem;

namespace {

// The three field lists are closed: selection_has_exactly compares the count as well, so a draft
// with a seventh top-level key is refused just like one with five.
constexpr std::array<std::string_view, 6> DRAFT_FIELDS = {"sections",        "plan_items",      "assumptions",
                                                          "definition_refs", "quick_reference", "readable_markdown"};
constexpr std::array<std::string_view, 9> DRAFT_PLAN_ITEM_FIELDS = {
    "plan_item_id",      "category", "guidance",        "rationale", "conditions",
    "related_card_refs", "priority", "definition_refs", "confidence"};
constexpr std::array<std::string_view, 7> DRAFT_QUICK_REFERENCE_FIELDS = {
    "readable_markdown",     "plan_item_refs",     "mulligan_rule",     "opening_priority",
    "conditional_decisions", "protected_resource", "recovery_or_finish"};

constexpr const char* NON_UUID_ID = "Tovrin ID factory returned a non-UUID value.";
constexpr const char* UNALLOWED_DEFINITION = "Briefing cites a card or rules definition that was not supplied locally.";

[[noreturn]] void fail_selection(const std::string& message) { throw DeckSelectionError(message); }

template <std::size_t N>
bool is_selection_one_of(std::string_view text, const std::array<std::string_view, N>& allowed) {
  return std::find(allowed.begin(), allowed.end(), text) != allowed.end();
}

// A null, a number or any other non-string value counts as a mismatch instead of throwing, so
// callers can compare fields without testing their type first.
bool selection_text_equals(const Json& value, std::string_view expected) {
  return value.is_string() && value.get_ref<const std::string&>() == expected;
}

// Tests the type first, so a caller that got true may take the value as a string by reference.
bool is_visible_text(const Json& value) {
  return value.is_string() && has_visible_text(value.get_ref<const std::string&>());
}

template <std::size_t N>
bool selection_has_exactly(const Json& object, const std::array<std::string_view, N>& fields) {
  // Equal size together with the presence of each listed key rules out an extra key, because the
  // keys of a JSON object are unique. An object of 7 keys against 6 fields fails on size; one of 6
  // with a misspelt key fails on contains. Callers rely on this before they use operator[], which
  // must not be given a missing key on a const object.
  if (!object.is_object() || object.size() != N) return false;
  return std::all_of(fields.begin(), fields.end(), [&](std::string_view key) { return object.contains(key); });
}

// Turns a contract violation into a DeckSelectionError; the lead tells the reader which stage
// refused the record, and the contract's own message follows it.
void require_selection_contract(const Json& record, std::string_view kind, std::string_view lead) {
  try {
    validate_contract(record, kind);
  } catch (const ContractValidationError& error) {
    fail_selection(std::string(lead) + error.what());
  }
}

Json hash_record(std::string_view text) {
  Json hash = Json::object();
  hash["algorithm"] = "sha256";
  hash["value"] = sha256_hex(text);
  return hash;
}

// The envelope both records of a selection open with.
Json selection_envelope(std::string_view schema_id, const std::string& record_id, const std::string& created_at_utc,
                        const Json& profile_id, Json source_record_ids, Json provenance) {
  Json record = Json::object();
  record["schema_id"] = schema_id;
  record["schema_version"] = SCHEMA_VERSION;
  record["record_id"] = record_id;
  record["created_at_utc"] = created_at_utc;
  record["tovrin_version"] = VERSION;
  record["profile_id"] = profile_id;
  record["source_record_ids"] = std::move(source_record_ids);
  record["provenance"] = std::move(provenance);
  // The state is written before the record has been checked. Both callers add their fields and
  // then pass the finished record to require_selection_contract, and a new caller has to do the
  // same.
  record["validation_state"] = "valid";
  return record;
}

// Each call uses up one id of the factory, so the order of calls decides which id goes where: the
// deck id if the deck is new, then the revision, the briefing and one per plan item.
std::string next_id(const IdFactory& factory) {
  try {
    return draw_record_id(factory);
  } catch (const DeckworksIdError&) {
    fail_selection(NON_UUID_ID);
  }
}

// ---- Briefing finalisation ---------------------------------------------------

class BriefingFinalizer {
 public:
  // Draft, cards and input are held by reference and must outlive the finalizer. One object serves
  // one finalize call: the id map is not cleared, so a second call would refuse the same draft for
  // duplicate identifiers.
  BriefingFinalizer(const Json& draft, const std::map<std::string, Json, std::less<>>& revision_cards,
                    const DeckSelectionInput& input)
      : draft_(draft), cards_(revision_cards), input_(input) {}

  // The plan items, sections, quick reference and texts of the record, in
  // the order their checks run.
  Json finalize(const std::string& briefing_id, const std::string& revision_id, const std::string& proposal_id) {
    // Comes before the lookups below, which take the six keys of the draft as present.
    if (!selection_has_exactly(draft_, DRAFT_FIELDS))
      fail_selection("Briefing draft does not contain the exact required finalized fields.");
    const Json& items = draft_["plan_items"];
    if (!items.is_array() || items.empty())
      fail_selection("Briefing draft requires at least one structured plan item.");
    Json plan_items = Json::array();
    // The plan items go first because plan_item fills local_ids_, and both the sections and the
    // quick reference are resolved through that map.
    for (std::size_t i = 0; i < items.size(); ++i) plan_items.push_back(plan_item(items[i], i));

    // Has to run before the provenance is built, since rebinding a section's prose sets rebound_,
    // which is read there.
    const Json sections = finalize_sections(items);
    const Json& quick = draft_["quick_reference"];
    if (!selection_has_exactly(quick, DRAFT_QUICK_REFERENCE_FIELDS)) {
      fail_selection("Briefing quick reference has unsupported or missing fields.");
    }
    const Json& quick_refs = quick["plan_item_refs"];
    text_list(quick_refs, "briefing_draft.quick_reference.plan_item_refs");
    // An empty list passes text_list, so the need for at least one reference is checked here on
    // its own.
    if (quick_refs.empty()) fail_selection("Quick reference must cite known structured plan items.");
    Json local_quick_refs = Json::array();
    for (const Json& ref : quick_refs) {
      const auto found = local_ids_.find(ref.get_ref<const std::string&>());
      if (found == local_ids_.end()) fail_selection("Quick reference must cite known structured plan items.");
      // The record gets the local id in the place of the AI's: a reference "p1" becomes the
      // "plan-" id that plan_item drew for the item "p1". Order and repeats stay as the draft has
      // them.
      local_quick_refs.push_back(found->second);
    }

    const std::string& markdown = text(draft_["readable_markdown"], "briefing_draft.readable_markdown");
    const std::string& quick_markdown =
        text(quick["readable_markdown"], "briefing_draft.quick_reference.readable_markdown");
    const Json& definitions = draft_["definition_refs"];
    // The type check has to come first, because allowed_definitions reads each entry as a string
    // without asking.
    text_list(definitions, "briefing_draft.definition_refs");
    allowed_definitions(definitions);

    Json provenance = Json::object();
    provenance["producer"] = "confirmed_ai_briefing_finalizer";
    provenance["external_plan_item_ids_replaced"] = true;
    provenance["section_prose_rebound_to_plan_items"] = rebound_;
    // The briefing names the revision and the proposal as its sources. The revision record does
    // not exist yet at this point; only its id has been drawn.
    Json record = selection_envelope(SCHEMA_ID_DECK_BRIEFING, briefing_id, input_.selected_at_utc,
                                     json_member(input_.request, "profile_id"), Json::array({revision_id, proposal_id}),
                                     std::move(provenance));
    Json messages = Json::array();
    messages.push_back(info("external_plan_item_identifiers_replaced",
                            "Temporary AI plan-item identifiers were replaced with Tovrin identifiers."));
    if (rebound_) {
      messages.push_back(info("section_prose_rebound_to_plan_items",
                              "Exact legacy section prose was rebound to its matching structured plan items."));
    }
    record["validation_messages"] = std::move(messages);
    record["briefing_id"] = briefing_id;
    record["revision_id"] = revision_id;
    record["briefing_version"] = 1;
    record["status"] = "player_approved";
    record["readable_markdown"] = markdown;
    // Taken over the same text that is stored beside it, so any later change to how the markdown
    // is stored must come before both lines.
    record["readable_hash"] = hash_record(markdown);

    Json quick_reference = Json::object();
    quick_reference["readable_markdown"] = quick_markdown;
    quick_reference["readable_hash"] = hash_record(quick_markdown);
    quick_reference["plan_item_refs"] = std::move(local_quick_refs);
    const std::string quick_path = "briefing_draft.quick_reference.";
    quick_reference["mulligan_rule"] = text(quick["mulligan_rule"], quick_path + "mulligan_rule");
    quick_reference["opening_priority"] = text(quick["opening_priority"], quick_path + "opening_priority");
    text_list(quick["conditional_decisions"], quick_path + "conditional_decisions");
    quick_reference["conditional_decisions"] = quick["conditional_decisions"];
    quick_reference["protected_resource"] = text(quick["protected_resource"], quick_path + "protected_resource");
    quick_reference["recovery_or_finish"] = text(quick["recovery_or_finish"], quick_path + "recovery_or_finish");
    record["quick_reference"] = std::move(quick_reference);
    record["sections"] = sections;
    record["plan_items"] = std::move(plan_items);
    text_list(draft_["assumptions"], "briefing_draft.assumptions");
    record["assumptions"] = draft_["assumptions"];
    record["definition_refs"] = definitions;
    // The last gate for the whole briefing. It is also the only check in this class that the
    // copied priority and confidence values meet.
    require_selection_contract(record, SCHEMA_ID_DECK_BRIEFING, "Finalized briefing violates the durable contract: ");
    return record;
  }

 private:
  static Json info(std::string_view code, std::string_view message) {
    Json out = Json::object();
    out["code"] = code;
    out["severity"] = "info";
    out["message"] = message;
    return out;
  }

  // The returned reference points into the given value, so it is good only while the draft lives.
  // The path goes into the message to show which field was refused.
  static const std::string& text(const Json& value, const std::string& path) {
    if (!is_visible_text(value)) fail_selection(path + " must be a non-empty string.");
    return value.get_ref<const std::string&>();
  }

  // An empty array is accepted, because all_of holds for no elements. A caller that needs an entry
  // tests for that itself, as finalize does for the quick reference.
  static void text_list(const Json& value, const std::string& path) {
    const bool ok = value.is_array() && std::all_of(value.begin(), value.end(), is_visible_text);
    if (!ok) fail_selection(path + " must contain only non-empty strings.");
  }

  // Expects a list that text_list has already accepted; the first reference outside the locally
  // supplied set refuses the whole draft.
  void allowed_definitions(const Json& refs) const {
    for (const Json& ref : refs) {
      if (!input_.allowed_definition_refs.contains(ref.get_ref<const std::string&>()))
        fail_selection(UNALLOWED_DEFINITION);
    }
  }

  // Builds one record item from one draft item and registers its id pair in local_ids_. The index
  // serves only the messages, for example "briefing_draft.plan_items[2].guidance" for the third
  // item.
  Json plan_item(const Json& item, std::size_t i) {
    const std::string path = "briefing_draft.plan_items[" + std::to_string(i) + "]";
    if (!selection_has_exactly(item, DRAFT_PLAN_ITEM_FIELDS))
      fail_selection(path + " has unsupported or missing fields.");
    const std::string& ai_id = text(item["plan_item_id"], path + ".plan_item_id");
    // With two items under one id, a section or quick reference citing it could mean either, so
    // the draft is refused instead of letting one of them win.
    if (local_ids_.contains(ai_id)) fail_selection("Briefing draft contains duplicate plan-item identifiers.");
    const std::string local_id = "plan-" + next_id(input_.new_id);
    local_ids_.emplace(ai_id, local_id);

    Json out = Json::object();
    out["plan_item_id"] = local_id;
    out["category"] = text(item["category"], path + ".category");
    out["guidance"] = text(item["guidance"], path + ".guidance");
    const Json& related = item["related_card_refs"];
    if (!related.is_array()) fail_selection(path + ".related_card_refs must be an array.");
    Json refs = Json::array();
    for (const Json& ref : related) {
      // The AI's reference only names a card of the revision; the record
      // keeps the revision's own reference.
      const std::optional<std::string> key = ref.is_object() ? card_key(ref) : std::nullopt;
      // A reference that is no object or yields no key is sent to end() and refused with the same
      // sentence as a card the revision does not hold.
      const auto found = key ? cards_.find(*key) : cards_.end();
      if (found == cards_.end()) fail_selection("Briefing refers to a card absent from the selected exact revision.");
      refs.push_back(found->second);
    }
    const Json& definitions = item["definition_refs"];
    text_list(definitions, path + ".definition_refs");
    allowed_definitions(definitions);
    out["rationale"] = text(item["rationale"], path + ".rationale");
    text_list(item["conditions"], path + ".conditions");
    out["conditions"] = item["conditions"];
    out["related_card_refs"] = std::move(refs);
    out["priority"] = item["priority"];
    out["confidence"] = item["confidence"];
    // The label is set here and cannot come from the draft: it is not among
    // DRAFT_PLAN_ITEM_FIELDS, so an item that brings its own is refused by the exact-field check.
    out["evidence_label"] = "ai_interpretation";
    out["definition_refs"] = definitions;
    return out;
  }

  // Decides section by section whether its values are plan-item ids or prose, by counting the
  // known ids. Of three values, three known ids are translated one by one, one or two refuse the
  // draft, and none sends the section to rebind_prose.
  Json finalize_sections(const Json& items) {
    const Json& sections = draft_["sections"];
    if (!selection_has_exactly(sections, BRIEFING_SECTION_KEYS)) {
      fail_selection("Briefing does not contain the exact required teaching sections.");
    }
    Json out = Json::object();
    for (const auto& [name, values] : sections.items()) {
      text_list(values, "briefing_draft.sections." + name);
      // Reading each value as a string is possible only because text_list has just accepted the
      // list.
      const std::size_t ids = static_cast<std::size_t>(std::count_if(values.begin(), values.end(), [&](const Json& v) {
        return local_ids_.contains(v.get_ref<const std::string&>());
      }));
      Json local = Json::array();
      // An empty section also lands here, with 0 ids of 0 values, and becomes an empty list
      // without any comparison of prose.
      if (ids == values.size()) {
        for (const Json& value : values) local.push_back(local_ids_.at(value.get_ref<const std::string&>()));
      } else if (ids > 0) {
        fail_selection("Briefing section mixes plan-item references with prose.");
      } else {
        local = rebind_prose(name, values, items);
      }
      out[name] = std::move(local);
    }
    return out;
  }

  // An older answer format wrote a section as prose; it stands for the
  // plan items of the section's category only when it says exactly what
  // their guidance says, white space aside.
  Json rebind_prose(const std::string& name, const Json& values, const Json& items) {
    // The search finds its key, since finalize_sections has checked the section names against this
    // very list. The position found is then used as an index into PLAN_ITEM_CATEGORY_ORDER, so the
    // two lists must keep the same order; moving an entry in one of them would bind sections to
    // the wrong category.
    const auto section = std::find(BRIEFING_SECTION_KEYS.begin(), BRIEFING_SECTION_KEYS.end(), name);
    const std::string_view category =
        PLAN_ITEM_CATEGORY_ORDER[static_cast<std::size_t>(section - BRIEFING_SECTION_KEYS.begin())];
    std::string prose;
    // Joins the values with one space: "Keep" and "two lands" give "Keep two lands". Only the
    // first value meets an empty prose, as blank values were refused before.
    for (const Json& value : values) prose += (prose.empty() ? "" : " ") + value.get<std::string>();
    std::string guidance;
    Json local = Json::array();
    for (const Json& item : items) {
      if (!selection_text_equals(item["category"], category)) continue;
      // local.empty() marks the first matching item here, so the id must be pushed after the
      // guidance has been added.
      guidance += (local.empty() ? "" : " ") + item["guidance"].get<std::string>();
      local.push_back(local_ids_.at(item["plan_item_id"].get_ref<const std::string&>()));
    }
    // Items are joined in plan order, so with guidance "A" and "B" the prose "A", "B" matches,
    // while "B", "A" or "A" alone does not. A category without any item is refused too, even
    // before the texts are compared.
    if (local.empty() || collapse_white_space(prose) != collapse_white_space(guidance)) {
      fail_selection("Briefing section prose does not exactly match its structured plan item.");
    }
    // Read by finalize, which then notes the rebinding both in the provenance and as a message of
    // the record.
    rebound_ = true;
    return local;
  }

  const Json& draft_;
  // Keyed by card_key. The values are the references of the chosen proposal's zones, which are
  // what the briefing keeps.
  const std::map<std::string, Json, std::less<>>& cards_;
  const DeckSelectionInput& input_;
  // The AI's plan-item id to the local "plan-" id. Filled by plan_item and only read afterwards.
  std::unordered_map<std::string, std::string> local_ids_;
  bool rebound_ = false;
};

// Any build path other than the two named ones counts as generated, so a new path needs its own
// line here if it is to be told apart.
std::string_view origin_type(std::string_view build_path) {
  if (build_path == "use_reference_deck") return "reference_adaptation";
  if (build_path == "improve_existing_revision") return "existing_deck_improvement";
  return "ai_generated";
}

// Keeps the place of the first occurrence, so the list stays in the order in which ids were first
// offered.
void push_once(Json& list, const std::string& id) {
  if (std::find(list.begin(), list.end(), Json(id)) == list.end()) list.push_back(id);
}

// ---- The stored deck ---------------------------------------------------------

fs::path revision_path(const fs::path& deck_folder, std::string_view id) {
  // The id goes into the file name as it stands. Both users check for a canonical UUID beforehand:
  // load_current_deck on the pointer's ids, confirm_deck_selection on those of the revision.
  return deck_folder / "revisions" / (std::string(id) + ".json");
}

fs::path briefing_path(const fs::path& deck_folder, std::string_view id) {
  return deck_folder / "briefings" / (std::string(id) + ".json");
}

// A fault of a deck's current records, in the two forms its readers show:
// the confirmation's sentence and the listing's short phrase.
struct CurrentDeckFault {
  std::string sentence;
  std::string phrase;
};

// The thrown type does not derive from std::exception, so a handler for that class lets it pass;
// callers have to catch CurrentDeckFault by name.
[[noreturn]] void fault(std::string sentence, std::string phrase) {
  throw CurrentDeckFault{std::move(sentence), std::move(phrase)};
}

Json parse_stored_selection(const std::string& bytes, std::uintmax_t max_bytes) {
  Json value = parse_json_untrusted(bytes, {.max_bytes = static_cast<std::size_t>(max_bytes)});
  return value;
}

// load_current_deck fills this only after the pointer's revision id has been found equal to the
// one inside the revision record.
struct CurrentDeck {
  std::string revision_id;
  RevisionBriefingPair pair;
};

// The deck's verified current pair; none without a pointer when
// `pointer_optional`.  Throws CurrentDeckFault.
std::optional<CurrentDeck> load_current_deck(const fs::path& deck_folder, std::string_view profile_id,
                                             std::string_view deck_id, bool pointer_optional) {
  const fs::path pointer_file = deck_folder / CURRENT_SELECTED_DECK_FILE;
  // For a confirmation, no pointer means that the deck has no current revision yet, which is a
  // normal state and not a fault.
  if (pointer_optional && !something_at(pointer_file)) return std::nullopt;
  constexpr const char* UNVERIFIED = "Current deck pointer could not be verified: ";
  Json pointer;
  try {
    pointer = parse_stored_selection(read_stored_file(pointer_file, MAX_DECK_POINTER_BYTES), MAX_DECK_POINTER_BYTES);
  } catch (const FileReadError& error) {
    fault(UNVERIFIED + std::string(error.what()), error.what());
  } catch (const JsonError& error) {
    fault(UNVERIFIED + std::string(error.what()), error.what());
  } catch (const Json::exception& error) {
    fault(UNVERIFIED + std::string(error.what()), error.what());
  }
  constexpr const char* UNSUPPORTED = "Current deck pointer has an unsupported structure.";
  // The exact shape is settled first, so each pointer field looked up further down is known to
  // exist.
  if (!selection_has_exactly(pointer, CURRENT_SELECTED_DECK_FIELDS) ||
      !selection_text_equals(pointer["schema"], CURRENT_SELECTED_DECK_SCHEMA)) {
    fault(UNSUPPORTED, "unsupported current pointer");
  }
  // The pointer names two files: only ids of the form this store writes
  // may, so an edited pointer cannot lead a read out of the deck's folder.
  for (const char* key : {"revision_id", "briefing_id"}) {
    if (!pointer[key].is_string() || !is_canonical_uuid(pointer[key].get_ref<const std::string&>())) {
      fault(UNSUPPORTED, "unsupported current pointer");
    }
  }
  // The pointer must belong to the folder it was found in. The listing passes the folder's name as
  // the deck id, so a deck folder copied under another name is reported instead of offered.
  if (!selection_text_equals(pointer["profile_id"], profile_id) ||
      !selection_text_equals(pointer["deck_id"], deck_id)) {
    fault("Current deck pointer has different profile or deck lineage.", "pointer profile or deck lineage mismatch");
  }
  const std::string& revision_id = validated_text(pointer, "revision_id");
  const std::string& briefing_id = validated_text(pointer, "briefing_id");
  std::string revision_bytes;
  std::string briefing_bytes;
  try {
    revision_bytes = read_stored_file(revision_path(deck_folder, revision_id), MAX_DECK_RECORD_BYTES);
    briefing_bytes = read_stored_file(briefing_path(deck_folder, briefing_id), MAX_DECK_RECORD_BYTES);
  } catch (const FileReadError& error) {
    fault("Current selected deck is incomplete: " + std::string(error.what()), error.what());
  }
  // The hashes are taken from the bytes in memory, and the same bytes are parsed below, so the
  // records used are the ones that were checked. A file changed since the pointer was written is
  // thus reported as a mismatch, before its content is looked at.
  if (!selection_text_equals(pointer["revision_sha256"], sha256_hex(revision_bytes)) ||
      !selection_text_equals(pointer["briefing_sha256"], sha256_hex(briefing_bytes))) {
    fault("Current selected deck record does not match its pointer hash.", "current record hash mismatch");
  }
  RevisionBriefingPair pair;
  try {
    pair.revision = parse_stored_selection(revision_bytes, MAX_DECK_RECORD_BYTES);
    pair.briefing = parse_stored_selection(briefing_bytes, MAX_DECK_RECORD_BYTES);
    validate_contract(pair.revision, SCHEMA_ID_SELECTED_DECK_REVISION);
    validate_contract(pair.briefing, SCHEMA_ID_DECK_BRIEFING);
  } catch (const std::exception& error) {
    // Parsing and contract checks fail with different types. Turning them all into a fault here
    // lets the listing skip one deck and go on with the next.
    fault("Current selected deck record is invalid: " + std::string(error.what()), error.what());
  }
  const Json& revision = pair.revision;
  const Json& briefing = pair.briefing;
  // Each record can be valid by itself and still belong to another pair, so the links are compared
  // in both directions. The briefing is not asked for a deck id, because the briefings built here
  // carry none; it is tied to the deck through its revision.
  if (!selection_text_equals(revision["revision_id"], revision_id) ||
      !selection_text_equals(revision["profile_id"], profile_id) ||
      !selection_text_equals(revision["deck_id"], deck_id) ||
      !selection_text_equals(revision["briefing_id"], briefing_id) ||
      !selection_text_equals(briefing["briefing_id"], briefing_id) ||
      !selection_text_equals(briefing["revision_id"], revision_id) ||
      !selection_text_equals(briefing["profile_id"], profile_id)) {
    fault("Current revision and briefing lineage does not match its pointer.",
          "current revision and briefing do not agree");
  }
  return CurrentDeck{revision_id, std::move(pair)};
}

// Writing the same bytes twice counts as success. A confirmation that stopped after the first
// record can therefore be repeated with the same preview, while a different content under the same
// id is refused and the stored file is left alone.
void write_record(const fs::path& target, const std::string& bytes) {
  if (something_at(target)) {
    std::string existing;
    try {
      existing = read_stored_file(target, MAX_DECK_RECORD_BYTES);
    } catch (const FileReadError& error) {
      fail_selection("Immutable selected-deck record could not be saved: " + std::string(error.what()));
    }
    if (existing != bytes) {
      fail_selection("Immutable selected-deck record already exists with different content: " +
                     target.filename().string());
    }
    return;
  }
  try {
    create_parent_folder(target);
    write_immutable(target, bytes);
  } catch (const FileWriteError& error) {
    fail_selection("Immutable selected-deck record could not be saved: " + std::string(error.what()));
  }
}

// The time of selection comes before the time of creation. The empty text for a revision with
// neither sorts behind all others in the newest-first listing.
std::string listing_time(const Json& revision) {
  for (const char* key : {"selected_at_utc", "created_at_utc"}) {
    if (revision[key].is_string()) return revision[key].get<std::string>();
  }
  return "";
}

}  // namespace

Json BriefingApplicability::to_json() const {
  Json out = Json::object();
  out["schema"] = schema;
  out["state"] = state;
  out["briefing_id"] = briefing_id;
  out["briefing_revision_id"] = briefing_revision_id;
  out["target_revision_id"] = target_revision_id;
  out["reason"] = reason;
  out["records_modified"] = records_modified;
  return out;
}

// Confirmation and listing both get the folder from here; a change to the layout or to the use of
// folder_key would leave decks already stored out of reach.
fs::path deck_profile_folder(const fs::path& data_root, std::string_view profile_id) {
  return user_data_root(data_root) / "decks" / folder_key(profile_id);
}

// One hash covers both records, ids and times included, so neither can be exchanged by itself. Two
// previews of the same proposal differ in their hash as soon as they differ in a drawn id.
std::string selection_sha256(const Json& revision, const Json& briefing) {
  Json pair = Json::object();
  pair["revision"] = revision;
  pair["briefing"] = briefing;
  return sha256_hex(canonical_json_bytes(pair));
}

// Writes nothing: apart from drawing ids it only reads its input. The order is contracts, lineage,
// the local verdict, the existing revision, the ids, the cards, then the briefing and at last the
// revision.
DeckSelectionPreview preview_deck_selection(const DeckSelectionInput& input) {
  constexpr const char* CONTRACT = "Selection input violates a durable contract: ";
  require_selection_contract(input.proposal_set, SCHEMA_ID_AI_DECK_PROPOSAL, CONTRACT);
  require_selection_contract(input.validation, SCHEMA_ID_DECK_VALIDATION_RESULT, CONTRACT);
  require_selection_contract(input.request, SCHEMA_ID_DECK_BUILD_REQUEST, CONTRACT);
  const Json& set = input.proposal_set;
  const Json& validation = input.validation;
  const Json& request = input.request;

  // Points into the input's proposal set and is not a copy. The loop runs to the end instead of
  // stopping at the first hit, so that an id used by two proposals gives a count of 2 and is
  // refused.
  const Json* proposal = nullptr;
  std::size_t matches = 0;
  for (const Json& candidate : set["proposals"]) {
    if (selection_text_equals(candidate["proposal_id"], input.selected_proposal_id)) {
      proposal = &candidate;
      ++matches;
    }
  }
  if (matches != 1) fail_selection("Selected proposal ID does not resolve exactly once.");
  if (set["request_id"] != request["request_id"] || set["profile_id"] != request["profile_id"]) {
    fail_selection("Proposal set does not share the exact request and profile lineage.");
  }
  if (!selection_text_equals(validation["subject_type"], "ai_proposal") ||
      !selection_text_equals(validation["subject_id"], input.selected_proposal_id)) {
    fail_selection("Validation does not govern the selected proposal.");
  }
  // A verdict reached against another snapshot of the collection says nothing about this request,
  // even when it is about the same proposal.
  if (validation["profile_id"] != request["profile_id"] || validation["snapshot_id"] != request["snapshot_id"]) {
    fail_selection("Validation does not share the exact request snapshot and profile.");
  }
  if (validation["format_id"] != request["format_id"] ||
      !is_selection_one_of(validated_text(validation, "overall_result"), PASSING_OVERALL_RESULTS)) {
    fail_selection("Only a locally passing proposal can be selected as ready to build.");
  }
  // Asked apart from the overall result, so a verdict that reads as passing but still lists a
  // blocking finding does not get through.
  if (!validation["blocking_findings"].empty()) {
    fail_selection("A proposal with blocking findings cannot be selected as ready to build.");
  }

  const std::string& build_path = validated_text(request, "build_path");
  if (build_path == "improve_existing_revision") {
    if (!input.existing_revision) fail_selection("Improving a deck requires the exact existing revision.");
    // Called directly and not through require_selection_contract, so a violation here reaches the
    // caller as ContractValidationError.
    validate_contract(*input.existing_revision, SCHEMA_ID_SELECTED_DECK_REVISION);
    if ((*input.existing_revision)["revision_id"] != request["existing_revision_id"] ||
        (*input.existing_revision)["profile_id"] != request["profile_id"]) {
      fail_selection("Existing revision does not match the exact request and profile.");
    }
  } else if (input.existing_revision) {
    fail_selection("An existing revision is not permitted for this build path.");
  }
  // From here on a non-null pointer means exactly that the build path is an improvement, because
  // the checks above refuse both a missing revision and one that is not wanted. The lines below
  // use it as that test.
  const Json* existing = input.existing_revision ? &*input.existing_revision : nullptr;

  const std::string deck_id = existing ? validated_text(*existing, "deck_id") : next_id(input.new_id);
  // The deck id names the deck's folder; an improvement keeps its deck's.
  if (!is_canonical_uuid(deck_id)) fail_selection("Existing revision does not match the exact request and profile.");
  // Both ids are drawn before either record is built, because the revision names the briefing and
  // the briefing names the revision.
  const std::string revision_id = next_id(input.new_id);
  const std::string briefing_id = next_id(input.new_id);

  // The cards the briefing may refer to, gathered from every zone. emplace keeps the first
  // reference of a key, so a card that stands in two zones has one entry.
  std::map<std::string, Json, std::less<>> cards;
  for (const std::string_view zone : DECK_ZONES) {
    for (const Json& entry : (*proposal)["zones"][std::string(zone)]) {
      const Json& ref = entry["card_ref"];
      const std::optional<std::string> key = card_key(ref);
      // A card without a key or with an identity that is not exact stops the selection, whatever
      // the validation said about the proposal.
      if (!key || !selection_text_equals(ref["identity_state"], "exact")) {
        fail_selection("A selected proposal cannot contain unresolved card identity.");
      }
      cards.emplace(*key, ref);
    }
  }

  const std::string& proposal_id = input.selected_proposal_id;
  BriefingFinalizer finalizer((*proposal)["briefing_draft"], cards, input);
  Json briefing = finalizer.finalize(briefing_id, revision_id, proposal_id);

  // The origins are kept as listed, while the sources drop repeats and add the snapshot, the
  // briefing and the parent revision. An improvement without a reference deck thus has 3 origins
  // and, if no id repeats, 6 sources. The sources are built first, since the origins are moved
  // into the revision further down.
  Json origins = Json::array({request["request_id"], proposal_id, validation["validation_id"]});
  if (!request["reference_deck_id"].is_null()) origins.push_back(request["reference_deck_id"]);
  Json sources = Json::array();
  for (const Json& origin : origins) push_once(sources, origin.get<std::string>());
  push_once(sources, validated_text(request, "snapshot_id"));
  push_once(sources, briefing_id);
  if (existing) push_once(sources, validated_text(*existing, "revision_id"));

  Json provenance = Json::object();
  provenance["producer"] = "explicit_deck_selection";
  provenance["proposal_set_id"] = set["proposal_set_id"];
  Json revision = selection_envelope(SCHEMA_ID_SELECTED_DECK_REVISION, revision_id, input.selected_at_utc,
                                     request["profile_id"], std::move(sources), std::move(provenance));
  revision["validation_messages"] = Json::array();
  revision["deck_id"] = deck_id;
  revision["revision_id"] = revision_id;
  // Null marks the first revision of a deck. The confirmation compares this field with the stored
  // pointer to notice a preview that has been overtaken.
  revision["parent_revision_id"] = existing ? (*existing)["revision_id"] : Json(nullptr);
  revision["origin_type"] = origin_type(build_path);
  revision["origin_record_ids"] = std::move(origins);
  revision["zones"] = (*proposal)["zones"];
  revision["format_id"] = request["format_id"];
  revision["play_mode"] = request["play_mode"];
  revision["snapshot_id"] = request["snapshot_id"];
  revision["validation_id"] = validation["validation_id"];
  revision["selection_state"] = "ready_to_build";
  revision["briefing_id"] = briefing_id;
  revision["selected_at_utc"] = input.selected_at_utc;
  require_selection_contract(revision, SCHEMA_ID_SELECTED_DECK_REVISION,
                             "Selected revision violates the durable contract: ");

  DeckSelectionPreview preview;
  // Has to be computed before the two records are moved into the preview, as moving leaves them
  // without their content.
  preview.selection_sha256 = selection_sha256(revision, briefing);
  preview.revision = std::move(revision);
  preview.briefing = std::move(briefing);
  return preview;
}

fs::path confirm_deck_selection(const DeckSelectionPreview& preview, const fs::path& data_root,
                                std::string_view confirmed_selection_sha256, std::string_view confirmed_revision_id) {
  // The preview is a plain struct that may have changed on its way through the caller, so nothing
  // that was established when it was built is taken over; contracts, links and hash are all
  // checked again.
  if (preview.schema != DECK_SELECTION_PREVIEW_SCHEMA || preview.persisted) {
    fail_selection("Unsupported or already-persisted selection preview.");
  }
  constexpr const char* CHANGED = "Selection preview changed or is invalid: ";
  require_selection_contract(preview.revision, SCHEMA_ID_SELECTED_DECK_REVISION, CHANGED);
  require_selection_contract(preview.briefing, SCHEMA_ID_DECK_BRIEFING, CHANGED);
  const Json& revision = preview.revision;
  const Json& briefing = preview.briefing;
  // These ids name the deck's folder and files: only the form this store
  // writes and reads back may.
  for (const char* key : {"deck_id", "revision_id", "briefing_id"}) {
    if (!is_canonical_uuid(validated_text(revision, key)))
      fail_selection(std::string(CHANGED) + "$." + key + ": expected lower-case UUID");
  }
  const std::string& revision_id = validated_text(revision, "revision_id");
  const std::string& briefing_id = validated_text(revision, "briefing_id");
  if (revision_id != confirmed_revision_id)
    fail_selection("Confirmed revision ID does not match the reviewed selection.");
  if (!selection_text_equals(briefing["revision_id"], revision_id) ||
      !selection_text_equals(briefing["briefing_id"], briefing_id) ||
      briefing["profile_id"] != revision["profile_id"]) {
    fail_selection("Revision and briefing do not reference one another exactly.");
  }
  // Two comparisons with different aims: the first hashes the records as they are now and catches
  // a change to their content, the second catches a preview that carries another hash than the one
  // confirmed.
  if (selection_sha256(revision, briefing) != confirmed_selection_sha256 ||
      preview.selection_sha256 != confirmed_selection_sha256) {
    fail_selection("Confirmed selection hash does not match the reviewed revision and briefing.");
  }

  const std::string& profile_id = validated_text(revision, "profile_id");
  const std::string& deck_id = validated_text(revision, "deck_id");
  const fs::path folder = deck_profile_folder(data_root, profile_id) / deck_id;
  std::optional<CurrentDeck> current;
  try {
    current = load_current_deck(folder, profile_id, deck_id, /*pointer_optional=*/true);
  } catch (const CurrentDeckFault& error) {
    fail_selection(error.sentence);
  }
  const Json& parent = revision["parent_revision_id"];
  // With a current deck the parent must be its revision; without one the parent must be null. A
  // preview built on revision A is refused once the pointer names B, and a preview of a new deck
  // is refused once that deck has a pointer. Confirming the same preview again after success fails
  // here for the same reason.
  if (current ? !selection_text_equals(parent, current->revision_id) : !parent.is_null()) {
    fail_selection("Selection preview is stale; current deck revision changed before confirmation.");
  }

  // The pointer's hashes are taken from these very bytes, which are also what goes to disk,
  // because load_current_deck hashes the files as they are read.
  const std::string revision_bytes = canonical_json_bytes(revision);
  const std::string briefing_bytes = canonical_json_bytes(briefing);
  const fs::path target = revision_path(folder, revision_id);
  // Both records are written before the pointer. If the work stops in between, the old pointer
  // still names its complete old pair and the new files are merely unreferenced; the other order
  // could leave a pointer to a missing record.
  write_record(target, revision_bytes);
  write_record(briefing_path(folder, briefing_id), briefing_bytes);

  Json pointer = Json::object();
  pointer["schema"] = CURRENT_SELECTED_DECK_SCHEMA;
  pointer["profile_id"] = profile_id;
  pointer["deck_id"] = deck_id;
  pointer["revision_id"] = revision_id;
  pointer["revision_sha256"] = sha256_hex(revision_bytes);
  pointer["briefing_id"] = briefing_id;
  pointer["briefing_sha256"] = sha256_hex(briefing_bytes);
  // This replacement is the moment the new pair becomes current. The pointer is the one file of a
  // deck that is overwritten here; records are only ever added.
  atomic_replace(folder / CURRENT_SELECTED_DECK_FILE, canonical_json_bytes(pointer), /*sync=*/true);
  return target;
}

CurrentDeckRevisions list_current_deck_revisions(const fs::path& data_root, std::string_view profile_id) {
  CurrentDeckRevisions out;
  const fs::path profile_folder = deck_profile_folder(data_root, profile_id);
  std::error_code error;
  // symlink_status does not follow links, so a link to a folder is not accepted as one, here or
  // for the deck folders below. A profile without a folder gives an empty result and no warning.
  if (!fs::is_directory(fs::symlink_status(profile_folder, error))) return out;

  std::vector<std::string> names;
  for (fs::directory_iterator it(profile_folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code status_error;
    if (fs::is_directory(it->symlink_status(status_error))) names.push_back(it->path().filename().string());
  }
  // Directory order is unspecified. Sorting the names gives the warnings a fixed order and, with
  // the stable sort below, also the decks that share a time.
  std::sort(names.begin(), names.end());
  std::vector<std::pair<std::string, RevisionBriefingPair>> found;
  for (const std::string& name : names) {
    try {
      // With pointer_optional false the call either returns a deck or throws, so the result is
      // used without asking whether it holds one.
      std::optional<CurrentDeck> deck = load_current_deck(profile_folder / name, profile_id, name, false);
      // std::move is only a cast at this point; the pair is moved inside emplace_back, when
      // listing_time has already returned, so the order in which the arguments are evaluated does
      // not matter.
      found.emplace_back(listing_time(deck->pair.revision), std::move(deck->pair));
    } catch (const CurrentDeckFault& fault) {
      out.warnings.push_back("Deck " + name +
                             " was not offered because its current record could not be verified: " + fault.phrase);
    }
  }
  // Compares the times as text, newest first, which agrees with their order in time as long as
  // they are written in one fixed-width UTC form.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (auto& [time, pair] : found) out.pairs.push_back(std::move(pair));
  return out;
}

// Only compares the three records and changes none. Inputs that do not belong together throw; a
// target that merely cannot be tied to the briefing gives "unknown".
BriefingApplicability assess_briefing_applicability(const Json& briefing, const Json& briefing_revision,
                                                    const Json& target_revision) {
  constexpr const char* INVALID = "Briefing applicability input is invalid: ";
  require_selection_contract(briefing, SCHEMA_ID_DECK_BRIEFING, INVALID);
  require_selection_contract(briefing_revision, SCHEMA_ID_SELECTED_DECK_REVISION, INVALID);
  require_selection_contract(target_revision, SCHEMA_ID_SELECTED_DECK_REVISION, INVALID);
  if (briefing["profile_id"] != briefing_revision["profile_id"] ||
      briefing["profile_id"] != target_revision["profile_id"]) {
    fail_selection("Briefing applicability cannot cross Arena profiles.");
  }
  // The briefing and its revision must name each other, as otherwise the answer would be about a
  // pair that was never selected together.
  if (briefing["revision_id"] != briefing_revision["revision_id"] ||
      briefing_revision["briefing_id"] != briefing["briefing_id"]) {
    fail_selection("Briefing and its source revision do not share exact reciprocal lineage.");
  }
  BriefingApplicability out;
  out.briefing_id = validated_text(briefing, "briefing_id");
  out.briefing_revision_id = validated_text(briefing_revision, "revision_id");
  out.target_revision_id = validated_text(target_revision, "revision_id");
  // Take revisions A, B and C, each the parent of the next, and the briefing of A. Against A it is
  // current; against B it is stale if the zones differ and unknown if they are equal; against C it
  // is unknown, because only the direct parent is looked at. Zones are compared as JSON, where the
  // order of array entries counts, so reordered entries are a difference too.
  if (out.target_revision_id == out.briefing_revision_id) {
    out.state = "current";
    out.reason = "Briefing governs this exact revision.";
  } else if (selection_text_equals(target_revision["parent_revision_id"], out.briefing_revision_id) &&
             target_revision["zones"] != briefing_revision["zones"]) {
    out.state = "stale";
    out.reason =
        "A material card or quantity change created a child revision; the prior briefing remains preserved but "
        "does not govern it.";
  } else {
    out.state = "unknown";
    out.reason = "No exact direct material-edit lineage proves that this briefing governs the target revision.";
  }
  return out;
}

}  // namespace tovrin
