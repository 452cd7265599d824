/*
 * Turns the JSON answer that an outside AI returned for a debrief package into debrief previews in
 * memory, and stores a confirmed multi-game result as one record. An answer passes through the raw
 * byte checks, the closed field sets, the association and lineage checks and the optional package
 * match before any game in it is handed to preview_plan_aware_debrief. The two import functions
 * save nothing themselves; confirm_multi_debrief later takes the multi-game result together with
 * the batch id the caller confirmed, checks it again and writes it. Refusals go through
 * refuse_response, so they reach the caller as DeckDebriefResponseError with a sentence to show.
 */
#include "deckworks/debrief/deck_debrief_response.h"

#include <algorithm>
#include <set>
#include <utility>

#include "common/files.h"
#include "common/hashing.h"
#include "common/text_lines.h"
#include "common/unicode_text.h"
#include "deckworks/debrief/deck_debrief_package.h"
#include "state/app_paths.h"
#include "state/contract_envelope.h"
#include "state/record_contracts.h"

namespace tovrin {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";
constexpr std::string_view EMPTY = "Returned debrief must be a non-empty UTF-8 JSON file.";
constexpr std::string_view TOO_LARGE = "Returned debrief exceeds the 1 MiB review limit.";
constexpr std::string_view MULTI_TOO_LARGE = "Returned multi-game debrief exceeds the 4 MiB review limit.";
constexpr std::string_view NOT_JSON = "Returned debrief is not valid UTF-8 JSON.";
constexpr std::string_view LINEAGE = "Returned debrief inputs no longer share exact revision and briefing lineage.";
// Bounds the read-back of a record that already exists, 67,108,864 bytes. It is far above the
// answer limit because a record holds a whole debrief for every game besides the answer's own
// texts.
constexpr std::uintmax_t MAX_BATCH_RECORD_BYTES = 64u * 1024u * 1024u;
// Matched exactly as written: "high" is accepted, while "High" or " high" is refused.
constexpr std::array<std::string_view, 4> SIDEBOARD_CONFIDENCES = {"low", "medium", "high", "unknown"};

// Being noreturn lets functions that return a value, such as parse_answer and preview_of, end in a
// refusal without a dummy return.
[[noreturn]] void refuse_response(std::string_view message) { throw DeckDebriefResponseError(std::string(message)); }

// The type test must come first, because taking a string reference from a JSON value of another
// type throws. A string of white space alone counts as not visible.
bool visible_response_text(const Json& value) {
  return value.is_string() && has_visible_text(value.get_ref<const std::string&>());
}

// Equal size plus every key present leaves no room for an extra field. With five expected keys, an
// object of five where one is misspelt passes the size test and fails on the missing key. Callers
// index the fields directly afterwards, so this check has to run before them.
template <std::size_t N>
bool has_exactly(const Json& object, const std::array<std::string_view, N>& keys) {
  return object.is_object() && object.size() == N &&
         std::all_of(keys.begin(), keys.end(), [&](std::string_view key) { return object.contains(key); });
}

// A list of texts each visible after trimming, trimmed or as written.
std::optional<std::vector<std::string>> text_list(const Json& value, bool trim) {
  // One bad item rejects the whole list instead of being dropped. An empty array passes and gives
  // an empty list, so a caller that needs at least one entry must test for that itself.
  if (!value.is_array() || !std::all_of(value.begin(), value.end(), visible_response_text)) return std::nullopt;
  std::vector<std::string> texts;
  for (const Json& item : value) {
    const std::string& text = item.get_ref<const std::string&>();
    texts.push_back(trim ? strip_white_space(text) : text);
  }
  return texts;
}

// Turns the empty optional of text_list into a refusal that names the field by its label. An empty
// array is still accepted here.
std::vector<std::string> required_texts(const Json& value, bool trim, std::string_view label) {
  std::optional<std::vector<std::string>> texts = text_list(value, trim);
  if (!texts) refuse_response(std::string(label) + " must contain only non-empty strings.");
  return std::move(*texts);
}

// Size first, on the raw bytes; then the encoding and the closed top level.
Json parse_answer(std::string_view content, std::size_t limit, std::string_view too_large) {
  // An answer of exactly the limit is accepted; one byte more is refused. Both tests come before
  // any decoding, so an oversized answer costs no parsing.
  if (content.empty()) refuse_response(EMPTY);
  if (content.size() > limit) refuse_response(too_large);
  // The JSON parser would skip a byte-order mark; the format has none.
  if (content.starts_with(UTF8_BOM) || !is_valid_utf8(content)) refuse_response(NOT_JSON);
  // The parser's own reason is replaced by the one fixed sentence. Any JSON value may come back, a
  // bare number or an array included; the callers' has_exactly test is what insists on an object.
  try {
    return parse_json_untrusted(content, {.max_bytes = limit});
  } catch (const JsonError&) {
    refuse_response(NOT_JSON);
  }
}

// Ties the association to the very revision and briefing passed in. Both ids have to match;
// sharing the revision alone is not enough.
bool same_response_lineage(const GameRevisionAssociation& association, const Json& revision, const Json& briefing) {
  return association.revision_id == member_text_or_empty(revision, "revision_id") &&
         association.briefing_id == member_text_or_empty(briefing, "briefing_id");
}

// The version is tested for presence before it is read. preview_of dereferences it without a test
// of its own, so both imports must call this first.
bool has_identity(const GameRevisionAssociation& association) {
  return has_visible_text(association.game_id) && association.match_evidence_version &&
         has_visible_text(*association.match_evidence_version);
}

// The package writes its items with their evidence label; the record layer
// adds that label itself and takes only the player's text and references.
Json response_player_context_items(const Json& player_context) {
  // Anything that is not an array goes on unchanged, so the record check judges it and nothing is
  // silently replaced by an empty list.
  if (!player_context.is_array()) return player_context;
  Json items = Json::array();
  for (const Json& item : player_context) {
    // Only the exact three-field form loses its label: text, related_refs and evidence_label
    // "player_input" become text and related_refs. An item with a fourth field or another label is
    // kept whole for the record check to judge, since cutting it down here would hide the
    // difference.
    if (item.is_object() && item.size() == 3 && item.contains("text") && item.contains("related_refs") &&
        json_member(item, "evidence_label") == "player_input") {
      items.push_back({{"text", item["text"]}, {"related_refs", item["related_refs"]}});
    } else {
      items.push_back(item);
    }
  }
  return items;
}

// The answer must be for the package the caller read back, not only for
// games that happen to share its revision.
const Json& package_context(const SavedDebriefPackage* package, bool multi_game, const Json& revision,
                            const Json& briefing, const std::vector<std::string>& game_ids,
                            const Json& player_context) {
  // Without a package the caller's own context is used; with one, the package's context replaces
  // it. The result is a reference into one of those two, so the owner must outlive its use. Game
  // ids are compared as ordered lists: a package of A, B does not match a selection of B, A.
  if (!package) return player_context;
  if (package->multi_game != multi_game || package->game_ids != game_ids ||
      package->revision_id != member_text_or_empty(revision, "revision_id") ||
      package->briefing_id != member_text_or_empty(briefing, "briefing_id")) {
    refuse_response("Returned debrief does not answer the selected debrief package.");
  }
  return package->player_context;
}

// One game's part of an answer in the shape both imports share. The pointers borrow from the
// parsed answer, which must stay alive until preview_of has copied from them. The two suggestion
// lists are held by value because the multi-game import passes a fresh empty array for later
// games.
struct GameAnswer {
  const Json* comparisons;
  const Json* causal_summary;
  const Json* next_game_focus;
  Json deck_change_suggestions;
  Json briefing_change_suggestions;
  const Json* sample_size_statement;
};

// Copies one game's answer and its identity into the record layer's input and lets that layer
// validate it. A DeckDebriefError becomes a refusal whose sentence starts with the given prefix,
// which is how a multi-game failure tells the number of its game review.
DebriefPreview preview_of(const GameAnswer& answer, const GameRevisionAssociation& association, const Json& revision,
                          const Json& briefing, const Json& player_context, const std::string& created_at_utc,
                          const IdFactory& id_factory, std::string_view refusal) {
  DebriefPreviewInput input;
  input.revision = revision;
  input.briefing = briefing;
  input.game_id = association.game_id;
  input.match_evidence_version = *association.match_evidence_version;
  // A fixed value is correct only because both imports refuse an association that is not exact()
  // before they get here.
  input.association_state = "exact";
  input.comparisons = *answer.comparisons;
  input.player_context = player_context;
  input.causal_summary = *answer.causal_summary;
  input.next_game_focus = *answer.next_game_focus;
  input.deck_change_suggestions = answer.deck_change_suggestions;
  input.briefing_change_suggestions = answer.briefing_change_suggestions;
  // A statement that is no text fails the record's own check as empty.
  if (answer.sample_size_statement->is_string()) input.sample_size_statement = *answer.sample_size_statement;
  input.created_at_utc = created_at_utc;
  input.id_factory = id_factory;
  try {
    return preview_plan_aware_debrief(input);
  } catch (const DeckDebriefError& error) {
    refuse_response(std::string(refusal) + error.what());
  }
}

// Null counts as empty, so it gets the swap message below. A value of another wrong type, such as
// a string, is not empty here and is refused by required_texts instead.
bool empty_list(const Json& value) { return value.is_null() || (value.is_array() && value.empty()); }

// Checks the sideboard part from the outside in, each shape before its fields are read, and copies
// it into plain values with texts trimmed. The first fault refuses the whole answer; no
// recommendation is skipped.
SideboardSummary sideboard_summary_of(const Json& sideboard) {
  if (!has_exactly(sideboard, SIDEBOARD_FIELDS))
    refuse_response("Sideboard summary has unsupported or missing fields.");
  // Only the type is required: an empty or blank summary is accepted and becomes an empty string,
  // unlike the combined summary, which must have visible text.
  if (!sideboard["summary"].is_string()) refuse_response("Sideboard summary text must be a string.");
  SideboardSummary summary;
  summary.summary = strip_white_space(sideboard["summary"].get_ref<const std::string&>());
  summary.limitations = required_texts(sideboard["limitations"], true, "Sideboard limitations");
  const Json& recommendations = sideboard["recommendations"];
  if (!recommendations.is_array()) refuse_response("Sideboard recommendations must be an array.");
  for (std::size_t i = 0; i < recommendations.size(); ++i) {
    const Json& answer = recommendations[i];
    if (!has_exactly(answer, SIDEBOARD_RECOMMENDATION_FIELDS)) {
      refuse_response("Sideboard recommendation " + std::to_string(i + 1) + " has unsupported or missing fields.");
    }
    // Needed besides required_texts, which accepts an empty array: one card in and [] out would
    // otherwise pass as half a swap.
    if (empty_list(answer["cards_in"]) || empty_list(answer["cards_out"])) {
      refuse_response("A sideboard swap recommendation must say both what comes in and what comes out.");
    }
    SideboardRecommendation recommendation;
    recommendation.cards_in = required_texts(answer["cards_in"], true, "Sideboard cards in");
    recommendation.cards_out = required_texts(answer["cards_out"], true, "Sideboard cards out");
    // May be an empty list; only the entries that are there must have visible text.
    recommendation.evidence_refs = required_texts(answer["evidence_refs"], true, "Sideboard evidence references");
    const Json& confidence = answer["confidence"];
    // The string test guards the reference taken after it, so a number or null gives false here
    // and then the refusal below, not a JSON type error.
    const bool supported =
        confidence.is_string() && std::find(SIDEBOARD_CONFIDENCES.begin(), SIDEBOARD_CONFIDENCES.end(),
                                            confidence.get_ref<const std::string&>()) != SIDEBOARD_CONFIDENCES.end();
    if (!visible_response_text(answer["reason"]) || !supported) {
      refuse_response("Sideboard recommendations require a reason and supported confidence value.");
    }
    recommendation.reason = strip_white_space(answer["reason"].get_ref<const std::string&>());
    recommendation.confidence = confidence.get<std::string>();
    summary.recommendations.push_back(std::move(recommendation));
  }
  return summary;
}

Json texts_json(const std::vector<std::string>& texts) { return Json(texts); }

}  // namespace

// The reverse of sideboard_summary_of, used for the batch record. Its keys are the ones that
// function reads, so a renamed field has to change in both.
Json sideboard_summary_json(const SideboardSummary& summary) {
  Json recommendations = Json::array();
  for (const SideboardRecommendation& r : summary.recommendations) {
    Json entry = Json::object();
    entry["cards_in"] = texts_json(r.cards_in);
    entry["cards_out"] = texts_json(r.cards_out);
    entry["reason"] = r.reason;
    entry["evidence_refs"] = texts_json(r.evidence_refs);
    entry["confidence"] = r.confidence;
    recommendations.push_back(std::move(entry));
  }
  Json record = Json::object();
  record["summary"] = summary.summary;
  record["recommendations"] = std::move(recommendations);
  record["limitations"] = texts_json(summary.limitations);
  return record;
}

// Runs the checks from cheapest to most specific and returns an unsaved preview. The field set is
// checked before any field is indexed, and the association before its version is dereferenced in
// preview_of.
DebriefResponseImport import_debrief_response(std::string_view content, const DebriefResponseInput& input) {
  const Json answer = parse_answer(content, MAX_RESPONSE_BYTES, TOO_LARGE);
  if (!has_exactly(answer, FIELDS)) refuse_response("Returned debrief has unsupported or missing top-level fields.");
  const GameRevisionAssociation& association = input.association;
  if (!association.exact()) refuse_response("Returned debrief cannot be imported without an exact game association.");
  if (!same_response_lineage(association, input.revision, input.briefing)) refuse_response(LINEAGE);
  if (!has_identity(association)) refuse_response("Exact game identity and match-evidence version are required.");
  const Json& player_context = package_context(input.package, false, input.revision, input.briefing,
                                               {association.game_id}, input.player_context);
  // Warnings are kept as written, without trimming, whereas the multi-game import trims them. A
  // blank warning refuses the answer in both.
  std::vector<std::string> warnings = required_texts(answer["response_warnings"], false, "Response warnings");

  const GameAnswer game{&answer["plan_comparisons"],
                        &answer["causal_summary"],
                        &answer["next_game_focus"],
                        answer["deck_change_suggestions"],
                        answer["briefing_change_suggestions"],
                        &answer["sample_size_statement"]};
  DebriefResponseImport result;
  result.schema = std::string(DEBRIEF_RESPONSE_IMPORT_SCHEMA);
  result.preview =
      preview_of(game, association, input.revision, input.briefing, response_player_context_items(player_context),
                 input.created_at_utc, input.id_factory, "Returned debrief failed local validation: ");
  // Taken over the bytes as received, not the parsed value, so even a change of white space gives
  // another hash.
  result.received_sha256 = sha256_hex(content);
  result.response_warnings = std::move(warnings);
  return result;
}

// Associations, reviews, previews and summaries are all paired by position, so the order is
// checked before any review is turned into a preview. The result is built locally and returned at
// the end; a refusal at any game leaves the caller with nothing partial.
MultiDebriefResponseImport import_multi_debrief_response(std::string_view content,
                                                         const MultiDebriefResponseInput& input) {
  const Json answer = parse_answer(content, MAX_MULTI_RESPONSE_BYTES, MULTI_TOO_LARGE);
  if (!has_exactly(answer, MULTI_FIELDS)) {
    refuse_response("Returned multi-game debrief has unsupported or missing top-level fields.");
  }
  if (input.associations.empty()) refuse_response("One or more exact game associations are required.");
  std::vector<std::string> game_ids;
  for (const GameRevisionAssociation& association : input.associations) {
    if (!association.exact()) refuse_response("Every returned game review requires an exact game association.");
    if (!same_response_lineage(association, input.revision, input.briefing)) refuse_response(LINEAGE);
    if (!has_identity(association)) {
      refuse_response("Exact game identity and match-evidence version are required for every game.");
    }
    game_ids.push_back(association.game_id);
  }
  // A set drops repeats: A, B, A gives two entries against three ids and is refused. A repeated
  // game would otherwise be reviewed twice in one batch.
  if (std::set<std::string>(game_ids.begin(), game_ids.end()).size() != game_ids.size()) {
    refuse_response("Selected game identities must be unique.");
  }
  const Json& carried =
      package_context(input.package, true, input.revision, input.briefing, game_ids, input.player_context);
  const Json& reviews = answer["game_reviews"];
  if (!reviews.is_array() || reviews.size() != game_ids.size()) {
    refuse_response("Returned debrief must contain exactly one review for every selected game.");
  }
  // All ids are compared before the first preview is built. From here on review i belongs to
  // association i, which the loop below relies on.
  for (std::size_t i = 0; i < reviews.size(); ++i) {
    if (!reviews[i].is_object() || json_member(reviews[i], "game_id") != game_ids[i]) {
      refuse_response("Returned game reviews must use every selected game ID once, in supplied order.");
    }
  }
  // Checked here because the text is later taken by string reference and trimmed for the result,
  // which needs it to be a string.
  if (!visible_response_text(answer["combined_summary"]))
    refuse_response("Combined summary must be a non-empty string.");
  if (!visible_response_text(answer["sample_size_statement"]))
    refuse_response("Sample-size statement must be a non-empty string.");

  MultiDebriefResponseImport result;
  result.schema = std::string(MULTI_DEBRIEF_RESPONSE_IMPORT_SCHEMA);
  result.overall_recommendations = required_texts(answer["overall_recommendations"], true, "Overall recommendations");
  result.response_warnings = required_texts(answer["response_warnings"], true, "Response warnings");
  result.sideboard_summary = sideboard_summary_of(answer["sideboard_summary"]);

  // Converted once, since every game of the batch receives the same player context.
  const Json player_context = response_player_context_items(carried);
  for (std::size_t i = 0; i < reviews.size(); ++i) {
    const Json& review = reviews[i];
    const std::string number = std::to_string(i + 1);
    if (!has_exactly(review, GAME_REVIEW_FIELDS)) {
      refuse_response("Game review " + number + " has unsupported or missing fields.");
    }
    if (!visible_response_text(review["summary"]))
      refuse_response("Game review " + number + " summary must be non-empty.");
    // The combined suggestions go in once, with the first game, so the
    // record check sees them and no later game repeats them.
    const bool first = i == 0;
    const GameAnswer game{&review["plan_comparisons"],
                          &review["causal_summary"],
                          &review["next_game_focus"],
                          first ? answer["deck_change_suggestions"] : Json::array(),
                          first ? answer["briefing_change_suggestions"] : Json::array(),
                          &answer["sample_size_statement"]};
    // Each game is validated as a debrief of its own, under the shared sample-size statement. A
    // preview and a summary are added together, so the same index in both lists means the same
    // game.
    result.previews.push_back(preview_of(game, input.associations[i], input.revision, input.briefing, player_context,
                                         input.created_at_utc, input.id_factory,
                                         "Returned game review " + number + " failed local validation: "));
    result.game_summaries.push_back(strip_white_space(review["summary"].get_ref<const std::string&>()));
  }
  // Drawn after every review has passed. The previews are handed the same id factory first, so a
  // caller with a fixed sequence of ids must put the batch id last.
  try {
    result.batch_id = draw_record_id(input.id_factory);
  } catch (const DeckworksIdError&) {
    refuse_response("Tovrin batch ID factory returned a non-UUID value.");
  }
  result.received_sha256 = sha256_hex(content);
  // Moved only now, because the package match, the count and the order checks above all read the
  // list.
  result.game_ids = std::move(game_ids);
  result.combined_summary = strip_white_space(answer["combined_summary"].get_ref<const std::string&>());
  // Kept at batch level as well, although the first game's preview already received them, so the
  // batch record can show them without looking into a game.
  result.deck_change_suggestions = answer["deck_change_suggestions"];
  result.briefing_change_suggestions = answer["briefing_change_suggestions"];
  result.sample_size_statement = strip_white_space(answer["sample_size_statement"].get_ref<const std::string&>());
  return result;
}

// The folder depends on the profile and on the games in order: the same games in another order
// make another key.
fs::path debrief_batch_folder(const fs::path& data_root, std::string_view profile_id,
                              const std::vector<std::string>& game_ids) {
  std::string key(profile_id);
  // The zero byte keeps neighbouring ids apart: without it, "ab" then "c" and "a" then "bc" would
  // both join to "abc" and share a key.
  for (const std::string& game_id : game_ids) {
    key += '\0';
    key += game_id;
  }
  return user_data_root(data_root) / "deck_debrief_batches" / folder_key(key);
}

// Builds the stored form of a batch from the result alone. The shared ids come from the first
// debrief, which is sound for a confirmed batch because confirm_multi_debrief has already compared
// the others with it.
Json debrief_batch_record(const MultiDebriefResponseImport& result) {
  // An empty object that outlives the call, so `first` can be a reference even when there are no
  // previews.
  static const Json none = Json::object();
  const Json& first = result.previews.empty() ? none : result.previews.front().debrief;
  Json debriefs = Json::array();
  for (const DebriefPreview& preview : result.previews) debriefs.push_back(preview.debrief);
  Json record = Json::object();
  record["schema"] = DEBRIEF_BATCH_RECORD_SCHEMA;
  record["batch_id"] = result.batch_id;
  record["created_at_utc"] = json_member(first, "created_at_utc");
  record["profile_id"] = json_member(first, "profile_id");
  record["revision_id"] = json_member(first, "revision_id");
  record["briefing_id"] = json_member(first, "briefing_id");
  record["game_ids"] = texts_json(result.game_ids);
  record["received_sha256"] = result.received_sha256;
  record["game_summaries"] = texts_json(result.game_summaries);
  record["game_debriefs"] = std::move(debriefs);
  record["combined_summary"] = result.combined_summary;
  record["sideboard_summary"] = sideboard_summary_json(result.sideboard_summary);
  record["overall_recommendations"] = texts_json(result.overall_recommendations);
  record["deck_change_suggestions"] = result.deck_change_suggestions;
  record["briefing_change_suggestions"] = result.briefing_change_suggestions;
  record["sample_size_statement"] = result.sample_size_statement;
  record["response_warnings"] = texts_json(result.response_warnings);
  return record;
}

// Saves a batch at most once under its id. Everything is checked before the path is built, and
// confirming the same result again returns the path of the record already there. The result is
// taken as const and its persisted flag is not changed here.
fs::path confirm_multi_debrief(const MultiDebriefResponseImport& result, const fs::path& data_root,
                               std::string_view confirmed_batch_id) {
  if (result.schema != MULTI_DEBRIEF_RESPONSE_IMPORT_SCHEMA || result.persisted) {
    refuse_response("Unsupported or already-persisted multi-game debrief.");
  }
  // The caller passes back the id of the batch that was reviewed, so a confirmation meant for one
  // result cannot save another.
  if (result.batch_id != confirmed_batch_id) {
    refuse_response("Confirmed batch ID does not match the reviewed multi-game debrief.");
  }
  if (result.previews.empty()) refuse_response("Multi-game debrief has no validated game reviews.");
  // Runs before the debrief fields are indexed below and before anything is written, so one
  // invalid review keeps the whole batch from being stored.
  for (const DebriefPreview& preview : result.previews) {
    try {
      validate_contract(preview.debrief, SCHEMA_ID_PLAN_AWARE_DEBRIEF);
    } catch (const ContractValidationError& error) {
      refuse_response(std::string("Multi-game debrief contains an invalid game review: ") + error.what());
    }
  }
  // The result is a value the caller held: its reviews must still be of its
  // games, in order, under one profile and lineage, before the first names
  // the folder.  The id names the file: only the form this store draws may
  // (checked first).
  if (!is_canonical_uuid(result.batch_id)) refuse_response("Multi-game debrief has no canonical batch ID.");
  const Json& first = result.previews.front().debrief;
  // The count comes first: with two game ids and three previews this is already false, the loop
  // does not start, and game_ids[i] is never read past its end.
  bool consistent = result.game_ids.size() == result.previews.size() && visible_response_text(first["profile_id"]);
  for (std::size_t i = 0; consistent && i < result.previews.size(); ++i) {
    const DebriefPreview& preview = result.previews[i];
    const Json& debrief = preview.debrief;
    consistent = preview.schema == DEBRIEF_PREVIEW_SCHEMA && !preview.persisted &&
                 debrief["game_id"] == result.game_ids[i] && debrief["profile_id"] == first["profile_id"] &&
                 debrief["revision_id"] == first["revision_id"] && debrief["briefing_id"] == first["briefing_id"];
  }
  if (!consistent) refuse_response("Multi-game debrief reviews do not match its selected games.");

  const std::string profile_id = first["profile_id"];
  const fs::path target =
      debrief_batch_folder(data_root, profile_id, result.game_ids) / "records" / (result.batch_id + ".json");
  // Built before looking for an existing file because these exact bytes serve both purposes: they
  // are compared with a stored record or written as the new one.
  const std::string bytes = canonical_json_bytes(debrief_batch_record(result));
  // An existing record is never replaced. Identical bytes mean the batch was saved before and
  // count as success; different bytes under the same id are refused, as is a record that cannot be
  // read back.
  if (something_at(target)) {
    std::string existing;
    try {
      existing = read_stored_file(target, MAX_BATCH_RECORD_BYTES);
    } catch (const FileReadError& error) {
      refuse_response(std::string("Existing multi-game debrief could not be verified: ") + error.what());
    }
    if (existing != bytes) refuse_response("Multi-game debrief ID already exists with different content.");
    return target;
  }
  // The folder must exist before the write. Failures of these two calls are not turned into a
  // refusal here and reach the caller as they were thrown.
  create_parent_folder(target);
  write_immutable(target, bytes);
  return target;
}

// Returns the raw bytes within the limit for the kind of answer. Encoding and JSON are left to
// parse_answer, which also applies its limit again to whatever content it is given.
std::string read_debrief_response_file(const fs::path& path, DebriefAnswer kind) {
  const bool multi = kind == DebriefAnswer::multi_game;
  const std::size_t limit = multi ? MAX_MULTI_RESPONSE_BYTES : MAX_RESPONSE_BYTES;
  try {
    RegularFile file(path);
    // Refused on its size alone; one that grows while it is read stops one
    // byte past the limit.
    if (file.size() > limit) refuse_response(multi ? MULTI_TOO_LARGE : TOO_LARGE);
    return file.read_all(limit);
  } catch (const FileReadError& error) {
    // The size failure is recognised only by how the file reader's message begins. If that wording
    // changes, an answer that grew past the limit is still refused, but with the general read
    // message instead of the size one.
    if (std::string_view(error.what()).starts_with("File is larger than"))
      refuse_response(multi ? MULTI_TOO_LARGE : TOO_LARGE);
    refuse_response(std::string("Returned debrief could not be read: ") + error.what());
  }
}

}  // namespace tovrin
