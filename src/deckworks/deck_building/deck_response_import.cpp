/*
 * Turns the raw bytes of an AI's deck answer into a proposal record rebuilt field by field, or
 * refuses the whole answer with a DeckResponseImportError. Control runs in stages: parse, compare
 * the request id, check the whole shape and report every mismatch together, then rebuild each
 * proposal and stop at the first fault. The rebuilding stage relies on the shape check before it
 * and moves text out of the parsed answer as it goes. Warnings gather in one shared array, and a
 * card that cannot be matched to local facts adds a warning instead of a refusal. The finished
 * record must pass its own contract before a validator sees its proposals.
 */
#include "deckworks/deck_building/deck_response_import.h"

#include <algorithm>
#include <array>
#include <climits>
#include <map>
#include <utility>

#include "common/files.h"
#include "common/hashing.h"
#include "common/unicode_text.h"
#include "deckworks/deck_building/card_key.h"
#include "deckworks/deck_building/deck_response_contract.h"
#include "deckworks/deck_building/deck_validation.h"
#include "state/app_paths.h"
#include "state/record_contracts.h"

namespace tovrin {

namespace {

// Used both for a file's size before it is read and for bytes handed in directly, so the player
// reads the same sentence either way.
constexpr const char* SIZE_MESSAGE = "AI response must be non-empty bytes within the import size limit.";
constexpr const char* NOT_JSON_MESSAGE = "AI response must be valid UTF-8 JSON.";
constexpr const char* NOT_OBJECT_MESSAGE = "AI response must be a JSON object.";
constexpr const char* REQUEST_ID_FORM_MESSAGE = "request_id must be a UUID string.";
constexpr const char* REQUEST_ID_MISMATCH_MESSAGE = "AI response request_id does not match this saved package.";
constexpr const char* STRUCTURED_CLAIM_STATEMENT = "AI supplied a structured claim; inspect its preserved value.";
constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

// With the optional list below this forms a closed set: a key in neither list is reported as
// unsupported, so a new answer field has to be added to one of them before it can be accepted.
constexpr std::array<std::string_view, 3> TOP_LEVEL_REQUIRED = {"schema", "proposals", "response_warnings"};
constexpr std::array<std::string_view, 2> TOP_LEVEL_OPTIONAL = {"provider_label", "request_id"};
constexpr std::array<std::string_view, 11> PROPOSAL_REQUIRED = {"outcome_type",     "title",
                                                                "format_claim",     "zones",
                                                                "strategy_summary", "preference_fit_explanation",
                                                                "craft_claims",     "substitution_claims",
                                                                "assumptions",      "uncertainties",
                                                                "briefing_draft"};
// The outcome types the import can store, checked separately from whether the request asked for
// them.
constexpr std::array<std::string_view, 4> PROPOSAL_OUTCOME_TYPES = {"no_crafts", "unspecified", "within_budget",
                                                                    "ambitious_upgrade"};
// Only the length of this list is used, to refuse extra keys; rebuild_zones writes the two names
// out itself, so a change here needs the same change there.
constexpr std::array<std::string_view, 2> ANSWER_ENTRY_FIELDS = {"card_ref", "quantity"};
// Searched in this order, and the first key with visible text wins: {"claim": "A", "rationale":
// "B"} gives the statement "A".
constexpr std::array<std::string_view, 4> CLAIM_STATEMENT_KEYS = {"statement", "claim", "rationale", "explanation"};

// A name the AI wrote is quoted in the refusal the player reads; a key of a
// few megabytes must not become a message box of a few megabytes.
constexpr std::size_t MAX_QUOTED_NAME_BYTES = 80;

// Pairs a claim field, which has the same key in the answer and in the record, with the singular
// word that goes into its fact ids.
struct ClaimField {
  std::string_view key;
  std::string_view prefix_word;
};
constexpr std::array<ClaimField, 3> CLAIM_FIELDS = {
    {{"preference_fit_explanation", "preference"}, {"craft_claims", "craft"}, {"substitution_claims", "substitution"}}};

// Being noreturn lets callers end a branch or a catch block here without a return value, and lets
// the code after a check rely on what was checked.
[[noreturn]] void refuse_import(const std::string& message) { throw DeckResponseImportError(message); }

template <std::size_t N>
bool is_import_one_of(std::string_view text, const std::array<std::string_view, N>& allowed) {
  return std::find(allowed.begin(), allowed.end(), text) != allowed.end();
}

// The type test has to come first: get_ref on a value that is not a string throws the JSON
// library's own exception instead of a refusal.
bool is_visible_import_text(const Json& value) {
  return value.is_string() && has_visible_text(value.get_ref<const std::string&>());
}

// The size, encoding and object checks every reading of an answer begins
// with.  A parser fault of any kind, nesting too deep for the reader
// included, is the one sentence.
Json parse_answer(std::string_view raw_bytes) {
  // The limit counts the bytes as received, a byte order mark included.
  if (raw_bytes.empty() || raw_bytes.size() > MAX_DECK_RESPONSE_BYTES) refuse_import(SIZE_MESSAGE);
  std::string_view text = raw_bytes;
  // Only one leading mark is dropped. An answer made of the mark alone passes the size check but
  // leaves the parser an empty text, which is not JSON.
  if (text.starts_with(UTF8_BOM)) text.remove_prefix(UTF8_BOM.size());
  Json answer;
  try {
    answer = parse_json_untrusted(text, {.max_bytes = MAX_DECK_RESPONSE_BYTES});
  } catch (const JsonError&) {
    refuse_import(NOT_JSON_MESSAGE);
  } catch (const Json::exception&) {
    // A number too large for a double (1e400) is the parser's range error,
    // not its syntax error.
    refuse_import(NOT_JSON_MESSAGE);
  }
  // Valid JSON may still be an array, a number or a bare string; the callers read members by name
  // and need an object.
  if (!answer.is_object()) refuse_import(NOT_OBJECT_MESSAGE);
  return answer;
}

// An explicit null counts as no id, while a value of another type is refused and not ignored.
std::optional<std::string> request_id_of(const Json& answer) {
  const Json& value = json_member(answer, "request_id");
  if (value.is_null()) return std::nullopt;
  // Only the hyphenated form: braces, "urn:uuid:" and the bare digits are
  // refused.  The text is kept as written and compared as text.
  if (!value.is_string() || !is_uuid(value.get_ref<const std::string&>())) refuse_import(REQUEST_ID_FORM_MESSAGE);
  return value.get<std::string>();
}

// Cuts at a character boundary by stepping back over UTF-8 continuation bytes. If a three-byte
// character starts at byte 79, byte 80 is a continuation byte, so the cut moves to 79 and the
// whole character is left out before the dots are added.
std::string quotable_name(const std::string& name) {
  if (name.size() <= MAX_QUOTED_NAME_BYTES) return name;
  std::size_t cut = MAX_QUOTED_NAME_BYTES;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut) + "...";
}

std::string name_list(std::vector<std::string> names) {
  // The names are shortened before the views are taken, because assigning to a string can move its
  // bytes and leave an earlier view dangling.
  for (std::string& name : names) name = quotable_name(name);
  std::vector<std::string_view> views(names.begin(), names.end());
  return quoted_list(views);
}

// Compares an object's keys with a closed field list and adds at most two lines to mismatches: one
// for what is missing, in the order of the required list, and one for what is unsupported. It
// looks at names only, never at values, and the caller must already know that the value is an
// object.
template <std::size_t R, std::size_t O>
void closed_mismatches(const Json& object, const std::string& subject, const std::array<std::string_view, R>& required,
                       const std::array<std::string_view, O>& optional, std::vector<std::string>& mismatches) {
  std::vector<std::string> missing;
  for (const std::string_view key : required) {
    if (!object.contains(key)) missing.emplace_back(key);
  }
  std::vector<std::string> unsupported;
  for (const auto& [key, value] : object.items()) {
    if (!is_import_one_of(key, required) && !is_import_one_of(key, optional)) unsupported.push_back(key);
  }
  if (!missing.empty()) mismatches.push_back(subject + " is missing " + name_list(std::move(missing)));
  if (!unsupported.empty())
    mismatches.push_back(subject + " has unsupported fields " + name_list(std::move(unsupported)));
}

// Sorts its own copy, so two lists that hold the same outcomes read the same: ['no_crafts',
// 'within_budget']. An empty list gives [].
std::string outcome_list(std::vector<std::string> outcomes) {
  std::sort(outcomes.begin(), outcomes.end());
  std::string out = "[";
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (i > 0) out += ", ";
    out += "'" + quotable_name(outcomes[i]) + "'";
  }
  return out + "]";
}

// Every mismatch of the answer's shape at once, so the player can have
// them all mended in one round.
void check_shape(const Json& answer, const Json& request) {
  std::vector<std::string> mismatches;
  closed_mismatches(answer, "top level", TOP_LEVEL_REQUIRED, TOP_LEVEL_OPTIONAL, mismatches);
  const Json& schema = json_member(answer, "schema");
  // A missing schema or one that is not text gives this same line, in addition to any line about
  // missing fields.
  if (!schema.is_string() || schema.get_ref<const std::string&>() != DECK_PROPOSAL_RESPONSE_SCHEMA) {
    mismatches.push_back("schema must be " + std::string(DECK_PROPOSAL_RESPONSE_SCHEMA));
  }
  const Json& proposals = json_member(answer, "proposals");
  if (!proposals.is_array() || proposals.empty()) {
    mismatches.push_back("proposals must be a non-empty array");
  } else {
    std::vector<std::string> received;
    for (std::size_t i = 0; i < proposals.size(); ++i) {
      const Json& proposal = proposals[i];
      const std::string subject = "proposals[" + std::to_string(i) + "]";
      // The loop goes on so that later proposals are still checked. The skipped element adds no
      // outcome, so the outcome comparison below can report a shortage as well.
      if (!proposal.is_object()) {
        mismatches.push_back(subject + " must be an object");
        continue;
      }
      // proposal_id is tolerated here because import_proposal replaces it with a new id and warns
      // about it.
      closed_mismatches(proposal, subject, PROPOSAL_REQUIRED, std::array<std::string_view, 1>{"proposal_id"},
                        mismatches);
      // An outcome that is not text is left out of the received list and so shows up as a
      // difference there.
      const Json& outcome = json_member(proposal, "outcome_type");
      if (outcome.is_string()) received.push_back(outcome.get<std::string>());
    }
    std::vector<std::string> expected;
    for (const Json& outcome : json_member(request, "requested_outcomes"))
      expected.push_back(outcome.get<std::string>());
    // Sorting both sides makes the order of the proposals irrelevant while duplicates still count.
    // For a request of no_crafts and within_budget, an answer with no_crafts twice has the right
    // number of proposals but is still a mismatch.
    std::sort(expected.begin(), expected.end());
    std::sort(received.begin(), received.end());
    if (expected != received) {
      mismatches.push_back("proposal outcomes must contain exactly one proposal for each requested outcome; expected=" +
                           outcome_list(expected) + ", received=" + outcome_list(received));
    }
  }
  if (mismatches.empty()) return;
  std::string message = "AI response contract mismatch:";
  for (const std::string& mismatch : mismatches) message += "\n- " + mismatch;
  refuse_import(message);
}

// The field entry is written only when there is a path to point at; without one the key is absent,
// not null.
Json warning(std::string_view code, std::string message, std::optional<std::string> field) {
  Json out = Json::object();
  out["code"] = code;
  out["message"] = std::move(message);
  out["severity"] = "warning";
  if (field) out["field"] = std::move(*field);
  return out;
}

// Stands in for a card without a local match. It carries nothing from the AI's reference, not even
// the name, so an unverified card cannot look like an identified one.
Json placeholder_card_ref() {
  Json ref = Json::object();
  ref["arena_id"] = nullptr;
  ref["canonical_name"] = "Unknown proposed card";
  ref["logical_card_id"] = nullptr;
  ref["printing_id"] = nullptr;
  ref["set_code"] = nullptr;
  ref["collector_number"] = nullptr;
  ref["identity_state"] = "unresolved";
  return ref;
}

// Draws ids from the caller's factory and turns a bad id into an import refusal. It holds a
// reference, so the factory must outlive it.
class ResponseIdDraws {
 public:
  explicit ResponseIdDraws(const IdFactory& factory) : factory_(factory) {}
  std::string next() const {
    try {
      return draw_record_id(factory_);
    } catch (const DeckworksIdError&) {
      refuse_import("Tovrin ID factory returned a non-UUID value.");
    }
  }

 private:
  const IdFactory& factory_;
};

// An empty array passes; null or a missing value does not, because it is not an array. The same
// message covers a wrong container and a bad element.
void check_text_array(const Json& value, const std::string& message) {
  if (!value.is_array()) refuse_import(message);
  for (const Json& element : value) {
    if (!is_visible_import_text(element)) refuse_import(message);
  }
}

// Moves the text out of the answer, so each key can be taken only once per proposal.
Json take_text(Json& proposal, std::string_view key, const std::string& path) {
  Json& value = proposal[std::string(key)];
  if (!is_visible_import_text(value)) refuse_import(path + "." + std::string(key) + " must be a non-empty string.");
  return std::move(value);
}

// What the steps for one proposal share. The struct is passed as const, yet warnings is a
// reference to the import's own array, so entries added through it reach the record.
struct ProposalImport {
  const Json& allowed_card_refs;
  const std::string& request_id;
  Json& warnings;
};

// Builds new zones in DECK_ZONES order. Each entry becomes one row in its old position; repeated
// cards are not merged, and an empty zone stays an empty array.
Json rebuild_zones(Json& zones, std::size_t index, const ProposalImport& context) {
  const std::string path = "proposals[" + std::to_string(index) + "].zones";
  // Equal size plus every supported name present means no other zone can be there; either test
  // alone would let an extra or a missing zone through.
  bool exact_zones = zones.is_object() && zones.size() == DECK_ZONES.size();
  for (const std::string_view zone : DECK_ZONES) exact_zones = exact_zones && zones.contains(zone);
  if (!exact_zones) refuse_import(path + " must contain exactly the four supported zones.");

  Json rebuilt = Json::object();
  for (const std::string_view zone : DECK_ZONES) {
    const std::string zone_path = path + "." + std::string(zone);
    const Json& entries = zones[std::string(zone)];
    if (!entries.is_array()) refuse_import(zone_path + " must be an array.");
    Json out = Json::array();
    for (std::size_t j = 0; j < entries.size(); ++j) {
      const Json& entry = entries[j];
      const std::string entry_path = zone_path + "[" + std::to_string(j) + "]";
      // With exactly two members and both names present, the entry cannot hold a third field.
      if (!entry.is_object() || entry.size() != ANSWER_ENTRY_FIELDS.size() || !entry.contains("card_ref") ||
          !entry.contains("quantity")) {
        refuse_import(entry_path + " has unsupported fields.");
      }
      const Json& quantity = json_member(entry, "quantity");
      if (!positive_quantity(quantity)) refuse_import(entry_path + ".quantity must be positive.");
      const Json& claimed = json_member(entry, "card_ref");
      if (!claimed.is_object()) refuse_import(entry_path + ".card_ref must be an object.");

      // Of the AI's card reference only its two ids are read, to look up
      // the local reference; nothing else it claims is kept.
      const std::optional<std::string> key = card_key(claimed);
      // A reference that yields no key and a key without a local object both end at the
      // placeholder below. The AI's quantity is kept either way.
      const Json* local = key ? &json_member(context.allowed_card_refs, *key) : nullptr;
      Json row = Json::object();
      if (local && local->is_object()) {
        row["card_ref"] = *local;
      } else {
        row["card_ref"] = placeholder_card_ref();
        context.warnings.push_back(warning(
            "unsupported_card_identity",
            "Proposal " + std::to_string(index + 1) + " contains a card identity absent from supplied local facts.",
            entry_path + ".card_ref"));
      }
      row["quantity"] = quantity;
      Json provenance = Json::object();
      provenance["source"] = "ai_response";
      provenance["evidence_label"] = "ai_interpretation";
      row["entry_provenance"] = std::move(provenance);
      out.push_back(std::move(row));
    }
    rebuilt[std::string(zone)] = std::move(out);
  }
  return rebuilt;
}

// Returns a copy, so the caller can still move the whole element into the fact afterwards.
std::string claim_statement(const Json& element) {
  if (element.is_string()) return element.get<std::string>();
  for (const std::string_view key : CLAIM_STATEMENT_KEYS) {
    const Json& value = json_member(element, key);
    if (is_visible_import_text(value)) return value.get<std::string>();
  }
  return STRUCTURED_CLAIM_STATEMENT;
}

// Wraps each claim in a fact that is marked as the AI's interpretation and refers to the request.
// The prefix "proposal-1.craft" gives the error path "proposal-1.craft[0]" and the fact id
// "proposal-1-craft-1" for the same first claim: paths count from 0, ids from 1.
Json claim_facts(Json& claims, const std::string& prefix, const std::string& request_id) {
  if (!claims.is_array()) refuse_import(prefix + " must be an array.");
  std::string id_prefix = prefix;
  std::replace(id_prefix.begin(), id_prefix.end(), '.', '-');
  Json facts = Json::array();
  for (std::size_t k = 0; k < claims.size(); ++k) {
    Json& element = claims[k];
    const std::string element_path = prefix + "[" + std::to_string(k) + "]";
    if (element.is_string()) {
      if (!is_visible_import_text(element)) refuse_import(element_path + " must be a non-empty string.");
    } else if (!element.is_object()) {
      refuse_import(element_path + " must be text or an object.");
    }
    Json fact = Json::object();
    fact["fact_id"] = id_prefix + "-" + std::to_string(k + 1);
    fact["label"] = "ai_interpretation";
    // The statement is read before the element is moved into value; the other way round there
    // would be nothing left to read.
    fact["statement"] = claim_statement(element);
    fact["source_refs"] = Json::array({request_id});
    fact["confidence"] = "unknown";
    fact["unknown_reason"] = nullptr;
    fact["value"] = std::move(element);
    facts.push_back(std::move(fact));
  }
  return facts;
}

// Builds the record's proposal from a new object, so a field reaches it only when it is named
// here. It empties parts of the answer's proposal and must run once for each.
Json import_proposal(Json& proposal, std::size_t index, const ResponseIdDraws& ids, const ProposalImport& context) {
  const std::string path = "proposals[" + std::to_string(index) + "]";
  if (!proposal.is_object()) refuse_import(path + " must be an object.");
  // The presence of the key is enough for the warning, whatever its value.
  if (proposal.contains("proposal_id")) {
    context.warnings.push_back(
        warning("external_identifier_replaced",
                "Proposal " + std::to_string(index + 1) + " identifier was replaced with a Tovrin identifier.",
                path + ".proposal_id"));
  }
  const Json& outcome = json_member(proposal, "outcome_type");
  if (!outcome.is_string() || !is_import_one_of(outcome.get_ref<const std::string&>(), PROPOSAL_OUTCOME_TYPES)) {
    refuse_import(path + ".outcome_type is unsupported.");
  }
  // These three fields are checked before an id is drawn and are moved over unchanged at the end.
  check_text_array(json_member(proposal, "assumptions"), path + ".assumptions must contain only non-empty strings.");
  check_text_array(json_member(proposal, "uncertainties"),
                   path + ".uncertainties must contain only non-empty strings.");
  if (!json_member(proposal, "briefing_draft").is_object()) refuse_import(path + ".briefing_draft must be an object.");

  Json out = Json::object();
  out["proposal_id"] = ids.next();
  out["outcome_type"] = outcome;
  out["title"] = take_text(proposal, "title", path);
  out["format_claim"] = take_text(proposal, "format_claim", path);
  // The zones are rebuilt between the text fields, so with several faults present a bad zone is
  // reported before a bad strategy_summary or claim.
  Json zones = rebuild_zones(proposal["zones"], index, context);
  out["strategy_summary"] = take_text(proposal, "strategy_summary", path);
  out["zones"] = std::move(zones);
  const std::string proposal_prefix = "proposal-" + std::to_string(index + 1);
  for (const ClaimField& claim : CLAIM_FIELDS) {
    out[std::string(claim.key)] = claim_facts(
        proposal[std::string(claim.key)], proposal_prefix + "." + std::string(claim.prefix_word), context.request_id);
  }
  out["assumptions"] = std::move(proposal["assumptions"]);
  out["uncertainties"] = std::move(proposal["uncertainties"]);
  out["briefing_draft"] = std::move(proposal["briefing_draft"]);
  return out;
}

// The answer's warnings, each a non-empty text or an object whose message
// is one.
Json response_warnings(const Json& answer) {
  const Json& warnings = json_member(answer, "response_warnings");
  if (!warnings.is_array()) refuse_import("response_warnings must be an array.");
  Json out = Json::array();
  for (std::size_t k = 0; k < warnings.size(); ++k) {
    const Json& element = warnings[k];
    // An element that is neither an object nor text falls through as itself and is refused by the
    // visible text check. Other members of a warning object are not carried over.
    const Json& text = element.is_object() ? json_member(element, "message") : element;
    if (!is_visible_import_text(text))
      refuse_import("response_warnings[" + std::to_string(k) + "] must be a non-empty string.");
    out.push_back(warning("ai_response_warning", text.get<std::string>(), std::nullopt));
  }
  return out;
}

}  // namespace

// The size is checked before any content is read, and the limit goes to the read as well because a
// file can grow in between.
std::string read_deck_response_file(const std::filesystem::path& path) {
  RegularFile file(path);
  if (file.size() == 0 || file.size() > MAX_DECK_RESPONSE_BYTES) throw DeckResponseImportError(SIZE_MESSAGE);
  return file.read_all(MAX_DECK_RESPONSE_BYTES);
}

// Checks the parse and the form of the id but not the answer's shape, so an id returned here does
// not mean that the import will accept the answer.
std::optional<std::string> response_request_id(std::string_view raw_bytes) {
  return request_id_of(parse_answer(raw_bytes));
}

Json allowed_card_references(const Json& card_refs_by_arena_id) {
  Json allowed = Json::object();
  // Printings of one card share its key.  The lowest Arena id stands for
  // them, as it does for the card's own facts: the map's order is not the
  // same once the workflow record has been saved and read back (its keys
  // then sort as text), and the printing must not depend on that.
  std::map<std::string, long long> chosen;
  for (const auto& [arena_id, ref] : card_refs_by_arena_id.items()) {
    const Json& logical = json_member(ref, "logical_card_id");
    // A reference without a logical id has no key to be filed under and is left out, so it cannot
    // be matched through this table.
    if (!is_visible_import_text(logical)) continue;
    const std::string key = "logical:" + logical.get<std::string>();
    // A reference without a whole-number Arena id gets the largest value, so it stands for its
    // card only until one with a lower number turns up.
    const long long id = json_whole_number(json_member(ref, "arena_id")).value_or(LLONG_MAX);
    const auto [entry, first] = chosen.try_emplace(key, id);
    // On a tie the earlier one stays. With ids 1200 and 900 visited in text order, 1200 is stored
    // first and 900 then replaces it; in the other order 1200 is skipped, with the same result.
    if (!first && id >= entry->second) continue;
    entry->second = id;
    allowed[key] = ref;
  }
  return allowed;
}

Json import_deck_response(std::string_view raw_bytes, const Json& request, const Json& allowed_card_refs,
                          const std::string& created_at_utc, const IdFactory& new_id) {
  // A faulty request is the caller's error, so its contract exception passes through as it is and
  // does not become an import refusal.
  validate_contract(request, SCHEMA_ID_DECK_BUILD_REQUEST);
  Json answer = parse_answer(raw_bytes);
  const std::string& request_id = json_member(request, "request_id").get_ref<const std::string&>();
  // Compared before the shape check, so an answer to another package gets this one sentence and
  // not a list of mismatches. An answer without an id is accepted.
  if (const std::optional<std::string> answered = request_id_of(answer); answered && *answered != request_id) {
    refuse_import(REQUEST_ID_MISMATCH_MESSAGE);
  }
  check_shape(answer, request);

  // The AI's own warnings come first in the array; the import's warnings follow in proposal order.
  Json warnings = response_warnings(answer);
  const ResponseIdDraws ids(new_id);
  const ProposalImport context{allowed_card_refs, request_id, warnings};
  Json proposals = Json::array();
  Json& answered = answer["proposals"];
  for (std::size_t i = 0; i < answered.size(); ++i) {
    proposals.push_back(import_proposal(answered[i], i, ids, context));
  }
  // Drawn after the proposal ids from the same factory: with two proposals they take the first and
  // second id and the set takes the third.
  const std::string proposal_set_id = ids.next();

  Json record = Json::object();
  record["schema_id"] = SCHEMA_ID_AI_DECK_PROPOSAL;
  record["schema_version"] = SCHEMA_VERSION;
  record["record_id"] = proposal_set_id;
  record["created_at_utc"] = created_at_utc;
  record["tovrin_version"] = VERSION;
  record["profile_id"] = json_member(request, "profile_id");
  record["source_record_ids"] = Json::array({request_id});
  Json provenance = Json::object();
  provenance["producer"] = "external_ai_response_import";
  provenance["raw_retained"] = false;
  record["provenance"] = std::move(provenance);
  record["validation_state"] = warnings.empty() ? "valid" : "valid_with_warnings";
  // A copy, because the same array is moved into response_warnings further down; the state above
  // must also be read before that move.
  record["validation_messages"] = warnings;
  record["proposal_set_id"] = proposal_set_id;
  record["request_id"] = request_id;
  // Copied without a check of its own; the contract check at the end is the one that sees its
  // value.
  record["ai_provider_label"] = answer.contains("provider_label") ? answer["provider_label"] : Json(nullptr);
  Json hash = Json::object();
  hash["algorithm"] = "sha256";
  // Hashes the bytes as received, byte order mark and whitespace included, so two answers with
  // equal JSON can have different hashes.
  hash["value"] = sha256_hex(raw_bytes);
  record["raw_response_hash"] = std::move(hash);
  record["proposals"] = std::move(proposals);
  record["response_warnings"] = std::move(warnings);
  // Catches what the steps above do not check themselves and reports it as a refusal, so callers
  // handle one kind of error for a bad answer.
  try {
    validate_contract(record, SCHEMA_ID_AI_DECK_PROPOSAL);
  } catch (const ContractValidationError& error) {
    refuse_import(std::string("Imported AI response violates the durable contract: ") + error.what());
  }
  return record;
}

DeckResponseImportResult import_and_validate_deck_response(std::string_view raw_bytes,
                                                           const DeckResponseImportInput& input) {
  // A validator given by the caller takes precedence; when none is set, the local one is used.
  const DeckProposalValidator validate =
      input.validate ? input.validate
                     : [](const Json& proposal, const std::string& proposal_set_id, const Json& snapshot,
                          const Json& request, const Json& card_facts, const Json& format_rules,
                          const std::string& validation_id, const std::string& created_at_utc) {
                         return validate_deck_proposal_locally(proposal, proposal_set_id, snapshot, request, card_facts,
                                                               format_rules, validation_id, created_at_utc);
                       };
  const ResponseIdDraws ids(input.new_id);
  DeckResponseImportResult result;
  result.proposal_set =
      import_deck_response(raw_bytes, input.request, input.allowed_card_refs, input.created_at_utc, input.new_id);
  // A reference into the result's own record, so proposal_set must not be replaced or changed
  // while the loop runs.
  const std::string& proposal_set_id = result.proposal_set["proposal_set_id"].get_ref<const std::string&>();
  for (const Json& proposal : result.proposal_set["proposals"]) {
    // Results are stored in proposal order, so validations[i] belongs to proposals[i]. Each draws
    // a further id from the same factory, after the set's id. If the import refuses the answer, no
    // validator has run.
    result.validations.push_back(validate(proposal, proposal_set_id, input.snapshot, input.request, input.card_facts,
                                          input.format_rules, ids.next(), input.created_at_utc));
  }
  return result;
}

}  // namespace tovrin
