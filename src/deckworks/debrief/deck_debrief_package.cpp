/*
 * Builds debrief packages in memory as named members, then saves or rereads them only against a
 * digest the caller confirms. Both preview functions check the revision and briefing pair and the
 * association of each game, redact the game evidence, and pass the parts to one assembler, which
 * writes the members, hashes them into the provenance and digests the whole set. Saving recomputes
 * that digest before it creates a ZIP, and the reader checks it again on the stored bytes before
 * it parses a member. The text companion starts from such a verified read, so the ZIP must exist
 * first.
 */
#include "deckworks/debrief/deck_debrief_package.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "common/hashing.h"
#include "common/unicode_text.h"
#include "deckworks/deck_building/deck_build_package.h"
#include "deckworks/saved_package.h"
#include "packages/projections.h"

namespace tovrin {

namespace {

namespace fs = std::filesystem;

// Being noreturn lets functions such as draw_package_id and parsed_member end in a refusing catch
// block without a dummy return value.
[[noreturn]] void refuse_package(const std::string& message) { throw DeckDebriefPackageError(message); }

// These names must stay equal to the ones in KNOWN_MEMBERS and in the two inventories that
// has_names compares. A name changed only here would make save_confirmed_debrief_package refuse
// the packages that assemble builds.
constexpr std::string_view REQUEST_MEMBER = "ANALYSIS_REQUEST.md";
constexpr std::string_view PROVENANCE_FILE = "PROVENANCE.json";
constexpr std::string_view CONTRACT_MEMBER = "RESPONSE_CONTRACT.json";

// Both inventories together: what a saved debrief ZIP may name.
constexpr std::array<std::string_view, 8> KNOWN_MEMBERS = {
    "ANALYSIS_REQUEST.md", "DECK_BRIEFING.json", "GAME_EVIDENCE.json",     "GAMES_EVIDENCE.json",
    "PLAYER_CONTEXT.json", "PROVENANCE.json",    "RESPONSE_CONTRACT.json", "SELECTED_DECK_REVISION.json"};

// An allow-list: a field added to association_json stays out of packages until it is named here
// too.
constexpr std::array<std::string_view, 11> ASSOCIATION_PROJECTION_FIELDS = {"state",
                                                                            "reason",
                                                                            "game_id",
                                                                            "revision_id",
                                                                            "briefing_id",
                                                                            "match_evidence_version",
                                                                            "assignment_method",
                                                                            "assignment_confidence",
                                                                            "identity_comparison",
                                                                            "printing_variants_normalized",
                                                                            "card_lookup_sha256"};

// The profile identity and the player's own records never leave.
constexpr std::array<std::string_view, 5> REMOVED_GAME_KEYS = {"player_name", "arena_profile_id", "arena_profile_label",
                                                               "import_id", "player_notes"};

// Sent as plain text in the response contract. The count is part of the type: with a number larger
// than the list, the surplus entries would be empty strings and would be sent as empty rules.
constexpr std::array<std::string_view, 7> SINGLE_RULES = {
    "Cite only supplied plan_item_id values and supported game evidence references.",
    "Player context remains Player input and cannot override contradictory observed evidence.",
    "Write player-facing coaching directly to the player in plain second-person language.",
    "Keep internal identifiers and evidence labels in their dedicated fields, not in player-facing prose.",
    "Do not assign a numeric adherence or obedience score.",
    "Do not treat one result as proof that the deck or recommendation is correct or incorrect.",
    "Suggested deck changes are provisional and must be revalidated locally."};

// The first rule relies on preview_multi_debrief_package, which keeps the caller's game order both
// in the evidence list and in the provenance game_ids.
constexpr std::array<std::string_view, 10> MULTI_RULES = {
    "Return exactly one game_reviews entry for every supplied game_id, in supplied order.",
    "Review every game separately before writing any combined conclusion.",
    "Cite only supplied plan_item_id values and evidence references from that exact game.",
    "Use the sideboard summary only for supported between-game observations and recommendations.",
    "For each sideboard recommendation, state both what to bring in and what to take out.",
    "Do not claim that a sideboard change occurred unless the supplied evidence establishes it.",
    "Write player-facing coaching directly to the player in plain second-person language.",
    "Keep internal identifiers in dedicated fields, not in player-facing prose.",
    "Do not merge facts from different games or assign a numeric adherence score.",
    "Suggested deck changes remain provisional and must be revalidated locally."};

constexpr std::array<std::string_view, 6> CAUSAL_SUMMARY_KEYS = {
    "construction", "piloting", "matchup", "variance", "incomplete_evidence", "unknown"};

// Takes the array size as a template parameter so that the field lists, which differ in length,
// share one conversion. The array order is kept.
template <std::size_t N>
Json texts(const std::array<std::string_view, N>& values) {
  Json out = Json::array();
  for (const std::string_view value : values) out.push_back(value);
  return out;
}

std::string code(std::string_view name) { return "`" + std::string(name) + "`"; }

// One element is one paragraph for wrap_markdown_paragraphs. Neighbouring literals without a comma
// join into the same paragraph, so a lost comma merges two paragraphs without a compile error. The
// outcomes are worded for reading here, while the contract carries the exact values: "Plan never
// became available" stands for plan_never_available. A change to CLASSIFICATIONS therefore needs a
// change in this text.
std::vector<std::string> single_request() {
  return {
      "# Tovrin Plan-Aware Debrief Request",
      "Read " + code("PROVENANCE.json") + " first. Review exactly the supplied completed game against the exact " +
          code("SELECTED_DECK_REVISION.json") + " and governing " + code("DECK_BRIEFING.json") +
          ". Return JSON matching " + code("RESPONSE_CONTRACT.json") + ".",
      "Keep Observed locally, Calculated, Player input, AI interpretation, and Unknown distinct. Compare only "
      "material plan items and cite their exact " +
          code("plan_item_id") +
          ". Write player-facing explanations, alternative lines, and next-game focus directly to the player in "
          "plain second-person language (\"you\"). Keep internal IDs and evidence labels out of that prose; they "
          "already have dedicated response fields. Classify each supported comparison as Plan executed well, "
          "Reasonable adaptation, Possible missed opportunity, Plan never became available, Briefing needs "
          "improvement, or Unknown. Departure from the default plan is not automatically a mistake. Do not invent "
          "hidden choices, rejected hands, intent, card identity, or causation. Do not produce an adherence score.",
      "Separate construction, piloting, matchup, variance, incomplete evidence, and Unknown. Recommend a narrow "
      "next-game focus and state the small-sample limit. Any deck or briefing change is a proposal only; Tovrin will "
      "require later local collection, wildcard, legality, briefing, and player-confirmation gates. Nothing is "
      "uploaded automatically by Tovrin."};
}

// Differs from the single request in asking for separate reviews before a combined summary, and
// for a sideboard summary when the games form a best-of-three match. The member names quoted here
// must match the files that assemble writes.
std::vector<std::string> multi_request() {
  return {
      "# Tovrin Multi-Game Plan-Aware Debrief Request",
      "Read " + code("PROVENANCE.json") + " first. Review every supplied completed game against the exact " +
          code("SELECTED_DECK_REVISION.json") + " and governing " + code("DECK_BRIEFING.json") +
          ". Return JSON matching " + code("RESPONSE_CONTRACT.json") + ".",
      "Write one complete " + code("game_reviews") +
          " entry for each supplied game, in the supplied order. Keep each game's evidence, decisions, conclusions, "
          "and Unknowns separate. After the individual reviews, provide a combined summary of recurring patterns. "
          "When games belong to a best-of-three match, finish with a sideboard summary and specific "
          "recommendations that say what to bring in and what to take out. Do not claim that a sideboard action "
          "occurred unless the evidence establishes it.",
      "Keep Observed locally, Calculated, Player input, AI interpretation, and Unknown distinct. Cite exact " +
          code("plan_item_id") +
          " and game evidence references. Write coaching directly to the player in plain second-person language "
          "(\"you\"). Do not invent hidden choices, rejected hands, intent, card identity, causation, or sideboard "
          "changes. Do not produce an adherence score. State the sample-size limitation. Any deck or briefing "
          "change is a proposal only and requires later local checks. Nothing is uploaded automatically by Tovrin."};
}

// The keys required_top_level and rules exist in both kinds with different content;
// comparison_required has the same content in both, because a comparison has the same fields
// wherever it stands.
Json response_contract(bool multi) {
  Json contract = Json::object();
  if (!multi) {
    contract["schema"] = DEBRIEF_RESPONSE_SCHEMA;
    contract["required_top_level"] = texts(FIELDS);
    contract["comparison_required"] = texts(COMPARISON_INPUT_FIELDS);
    contract["classifications"] = texts(CLASSIFICATIONS);
    contract["causal_summary_keys"] = texts(CAUSAL_SUMMARY_KEYS);
    contract["rules"] = texts(SINGLE_RULES);
    return contract;
  }
  contract["schema"] = MULTI_DEBRIEF_RESPONSE_SCHEMA;
  contract["required_top_level"] = texts(MULTI_FIELDS);
  contract["game_review_required"] = texts(GAME_REVIEW_FIELDS);
  contract["comparison_required"] = texts(COMPARISON_INPUT_FIELDS);
  contract["sideboard_summary_required"] = texts(SIDEBOARD_FIELDS);
  contract["sideboard_recommendation_required"] = texts(SIDEBOARD_RECOMMENDATION_FIELDS);
  contract["rules"] = texts(MULTI_RULES);
  return contract;
}

// The pointer refers into the object and is valid only while that object lives unchanged. A value
// that is not text gives nullptr, but an empty text gives a real pointer, which is why
// required_text tests for both.
const std::string* text_at(const Json& object, std::string_view key) {
  const Json& value = json_member(object, key);
  return value.is_string() ? &value.get_ref<const std::string&>() : nullptr;
}

// Replaces the names in one text in a single left-to-right pass, trying the
// longer name first at each place: replacing one name after the other would
// let a short name match inside the stand-in or the remains of the other.
class NameReplacer {
 public:
  NameReplacer(std::string opponent, std::string player) {
    if (!opponent.empty()) names_.push_back({std::move(opponent), OPPONENT_STAND_IN});
    if (!player.empty()) names_.push_back({std::move(player), PLAYER_STAND_IN});
    std::stable_sort(names_.begin(), names_.end(),
                     [](const Name& a, const Name& b) { return a.text.size() > b.text.size(); });
  }

  // Changes the value in place and descends through objects and arrays to any depth; numbers,
  // booleans and nulls are left as they are.
  void apply(Json& value) const {
    if (names_.empty()) return;
    if (value.is_string()) {
      // The new string is complete before the assignment overwrites the text that the reference
      // points into.
      value = replaced(value.get_ref<const std::string&>());
    } else if (value.is_structured()) {
      for (Json& child : value) apply(child);  // values only; keys stay
    }
  }

 private:
  struct Name {
    std::string text;
    std::string_view stand_in;
  };

  std::string replaced(const std::string& text) const {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
      const auto match = std::find_if(names_.begin(), names_.end(), [&](const Name& name) {
        return std::string_view(text).substr(at).starts_with(name.text);
      });
      if (match == names_.end()) {
        // Copying single bytes keeps multi-byte UTF-8 characters whole, because a name in valid
        // UTF-8 can only match where a character begins.
        out.push_back(text[at++]);
      } else {
        out += match->stand_in;
        at += match->text.size();
      }
    }
    return out;
  }

  // Holds at most two entries, longest first. The search in replaced takes the first match and
  // depends on that order.
  std::vector<Name> names_;
};

// Null or absent fields are left out rather than written as null, so a reader has to treat a
// missing key as "not known". A game matched by its printings, for example, carries no
// card_lookup_sha256 key.
Json association_projection(const GameRevisionAssociation& association) {
  const Json full = association_json(association);
  Json out = Json::object();
  for (const std::string_view key : ASSOCIATION_PROJECTION_FIELDS) {
    const Json& value = json_member(full, key);
    if (!value.is_null()) out[std::string(key)] = value;
  }
  return out;
}

// Refuses the whole list at its first bad item. A size of two together with both keys present
// means exactly these two keys. An empty list is accepted, and so is an item whose related_refs is
// empty, because all_of is true for an empty range.
Json player_context_items(const Json& player_context) {
  if (!player_context.is_array()) refuse_package("Player context must be a list.");
  Json items = Json::array();
  for (const Json& item : player_context) {
    if (!item.is_object() || item.size() != 2 || !item.contains("text") || !item.contains("related_refs")) {
      refuse_package("Player context must contain exactly text and related_refs.");
    }
    // Relies on the key tests above: indexing a const object with an absent key is not a checked
    // read.
    const Json& text = item["text"];
    if (!text.is_string() || !has_visible_text(text.get_ref<const std::string&>())) {
      refuse_package("Player context text must be non-empty.");
    }
    const Json& refs = item["related_refs"];
    const bool refs_ok = refs.is_array() && std::all_of(refs.begin(), refs.end(), [](const Json& ref) {
                           return ref.is_string() && has_visible_text(ref.get_ref<const std::string&>());
                         });
    if (!refs_ok) refuse_package("Player context related_refs must contain non-empty strings.");
    Json entry = Json::object();
    entry["text"] = strip_white_space(text.get_ref<const std::string&>());
    entry["related_refs"] = refs;
    // Marks the text as the player's own words beside observed evidence. The label is written here
    // and not accepted as input, since a third key would fail the size test.
    entry["evidence_label"] = "player_input";
    items.push_back(std::move(entry));
  }
  return items;
}

// Turns a contract or lineage refusal into the package error, keeping its sentence, so that
// callers of the preview functions meet one exception type for it. The same-profile test is not
// requested here.
void check_pair(const Json& revision, const Json& briefing) {
  try {
    check_revision_briefing(revision, briefing, "Debrief package input violates a durable contract");
  } catch (const DeckDebriefError& error) {
    refuse_package(error.what());
  }
}

// The time is checked before the factory is called, so a bad time uses up no id. The suffix test
// exists for its own message: "noon" fails there, while "noonZ" passes it and is refused by the
// parse.
std::string draw_package_id(const std::string& generated_at_utc, const IdFactory& id_factory) {
  if (!generated_at_utc.ends_with('Z')) refuse_package("Package generation time must use an ISO 8601 UTC Z suffix.");
  if (!is_utc_z_time(generated_at_utc)) refuse_package("Package generation time is invalid.");
  try {
    return draw_record_id(id_factory);
  } catch (const DeckworksIdError&) {
    refuse_package("Tovrin package ID factory returned a non-UUID value.");
  }
}

// These are fixed statements, not the result of a scan. They describe what debrief_game_evidence
// and REMOVED_GAME_KEYS do, so a change to the redaction must be reflected here. Only the first
// key depends on the kind of package.
Json privacy_flags(bool multi) {
  Json privacy = Json::object();
  privacy[multi ? "opponent_names_anonymized" : "opponent_name_anonymized"] = true;
  privacy["local_player_name_included"] = false;
  privacy["arena_profile_identity_included"] = false;
  privacy["raw_process_memory_included"] = false;
  privacy["credentials_included"] = false;
  return privacy;
}

// What differs between the two kinds once every input has been checked.
struct PackageParts {
  // Decides the request text, the evidence member name, the contract, the schemas and which of the
  // match fields below is read.
  bool multi = false;
  std::string package_id;
  // Must not be empty, because the single-game path takes the first entry. The single preview sets
  // exactly one id; the multi preview refuses an empty selection beforehand.
  std::vector<std::string> game_ids;
  Json evidence;
  Json match_ids;               // multi only
  Json match_evidence_version;  // single only
};

// The order matters: six content members are written first, their hashes go into the provenance,
// the provenance becomes the seventh member, and only then is the package digest taken. It works
// in memory and writes no file. The parts come by value so that the large evidence and the lists
// can be moved out.
DebriefPackagePreview assemble(const Json& revision, const Json& briefing, const Json& player_context,
                               const std::string& generated_at_utc, PackageParts parts) {
  const bool multi = parts.multi;
  PackageMembers files;
  files[std::string(REQUEST_MEMBER)] = wrap_markdown_paragraphs(multi ? multi_request() : single_request());
  files[std::string(multi ? GAMES_EVIDENCE_MEMBER : GAME_EVIDENCE_MEMBER)] = canonical_json_bytes(parts.evidence);
  files[std::string(SELECTED_DECK_REVISION_MEMBER)] = canonical_json_bytes(revision);
  files[std::string(DECK_BRIEFING_MEMBER)] = canonical_json_bytes(briefing);
  Json context = Json::object();
  context["schema"] = "tovrin-debrief-player-context/1";
  // The player context is checked at this point, so a refusal over it comes after the package id
  // has been drawn.
  context["items"] = player_context_items(player_context);
  files[std::string(PLAYER_CONTEXT_MEMBER)] = canonical_json_bytes(context);
  files[std::string(CONTRACT_MEMBER)] = canonical_json_bytes(response_contract(multi));

  const std::string revision_id = member_text_or_empty(revision, "revision_id");
  const std::string briefing_id = member_text_or_empty(briefing, "briefing_id");
  Json content_sha256 = Json::object();
  // Runs before the provenance is added, since a file cannot contain its own hash. The list
  // therefore has six entries for either kind.
  for (const auto& [name, bytes] : files) content_sha256[name] = sha256_hex(bytes);
  const Json privacy = privacy_flags(multi);
  Json provenance = Json::object();
  provenance["schema"] = multi ? MULTI_DEBRIEF_PACKAGE_SCHEMA : DEBRIEF_PACKAGE_SCHEMA;
  provenance["package_id"] = parts.package_id;
  provenance["generated_at_utc"] = generated_at_utc;
  if (multi) {
    provenance["game_ids"] = parts.game_ids;
    provenance["match_ids"] = std::move(parts.match_ids);
  } else {
    provenance["game_id"] = parts.game_ids.front();
  }
  provenance["revision_id"] = revision_id;
  provenance["briefing_id"] = briefing_id;
  if (!multi) provenance["match_evidence_version"] = std::move(parts.match_evidence_version);
  provenance["automatic_upload"] = false;
  provenance["network_requests"] = 0;
  provenance["privacy"] = privacy;
  provenance["content_sha256"] = std::move(content_sha256);
  files[std::string(PROVENANCE_FILE)] = canonical_json_bytes(provenance);

  DebriefPackagePreview preview;
  preview.schema = multi ? MULTI_DEBRIEF_PACKAGE_PREVIEW_SCHEMA : DEBRIEF_PACKAGE_PREVIEW_SCHEMA;
  preview.package_id = std::move(parts.package_id);
  // Covers the provenance as well, and with it the package id and the generation time. Two
  // previews of the same game with different ids therefore have different digests, and confirming
  // one does not confirm the other.
  preview.package_sha256 = deck_package_sha256(files);
  preview.game_ids = std::move(parts.game_ids);
  preview.revision_id = revision_id;
  preview.briefing_id = briefing_id;
  for (const auto& [name, bytes] : files) {
    preview.file_names.push_back(name);
    preview.file_sizes[name] = bytes.size();
  }
  // Moved only after the loop above has read the names and sizes from it.
  preview.files = std::move(files);
  preview.privacy = privacy;
  return preview;
}

// The ids of the revision and briefing are compared as JSON values, so an absent id does not equal
// an empty id in the association. Turning them into text first would make the two look equal.
bool same_lineage(const GameRevisionAssociation& association, const std::string& game_id, const Json& revision,
                  const Json& briefing) {
  return association.game_id == game_id && json_member(revision, "revision_id") == association.revision_id &&
         json_member(briefing, "briefing_id") == association.briefing_id;
}

// Used by both kinds: the multi preview stores the entry whole in its list, while the single
// preview lifts its two halves to the top level of the evidence.
Json evidence_entry(const GameRevisionAssociation& association, const Json& game) {
  Json entry = Json::object();
  entry["association"] = association_projection(association);
  entry["game"] = debrief_game_evidence(game);
  return entry;
}

// Equal size plus the presence of each name means the sets are identical, provided the names in
// the array are distinct. An extra member fails on the size, a replaced one on the lookup.
template <std::size_t N>
bool has_names(const PackageMembers& members, const std::array<std::string_view, N>& names) {
  return members.size() == N && std::all_of(names.begin(), names.end(),
                                            [&](std::string_view name) { return members.contains(std::string(name)); });
}

[[noreturn]] void refuse_source(const std::string& detail) {
  refuse_package("The saved debrief package has invalid text or provenance: " + detail);
}

// The member must be present, because at() would throw an exception that is not caught here. The
// reader calls this only after has_names has confirmed the inventory.
Json parsed_member(const PackageMembers& members, std::string_view name) {
  try {
    return parse_json_untrusted(members.at(std::string(name)));
  } catch (const JsonError& error) {
    refuse_source(std::string(name) + ": " + error.what());
  }
}

// Empty text counts as missing. A provenance without an id is refused with the detail
// "PROVENANCE.json has no package_id text."
std::string required_text(const Json& record, std::string_view key, std::string_view member) {
  const std::string* value = text_at(record, key);
  if (!value || value->empty()) refuse_source(std::string(member) + " has no " + std::string(key) + " text.");
  return *value;
}

}  // namespace

// The name depends on the id alone, so saving the same package twice into one folder leads to the
// same path.
std::string debrief_package_file_name(std::string_view package_id) {
  return std::string(DEBRIEF_PACKAGE_PREFIX) + "_" + std::string(package_id) + ".zip";
}

// Works on a projected copy and leaves the caller's game unchanged. The names have to be read
// first, then replaced throughout the texts, and the identifying keys erased last; erasing earlier
// would lose the name that the replacement searches for.
Json debrief_game_evidence(const Json& game) {
  Json projected = project_game(game);
  // The coaching keeps the review, context and questionable items built
  // from every note; those of Local Only notes go with their notes.
  strip_local_only_notes(projected);
  // Each name is read from the game before its key goes; a projection
  // that dropped one still leaves it in action and coaching texts.
  const auto name_of = [&](std::string_view key) {
    const std::string* value = text_at(projected, key);
    // Falls back to the unprojected game, so a name that the projection left out can still be
    // found and replaced in the remaining texts.
    if (!value) value = text_at(game, key);
    // Surrounding white space would keep a stored name from matching inside a sentence. A name of
    // white space only becomes empty, and NameReplacer then skips it.
    return value ? strip_white_space(*value) : std::string();
  };
  const NameReplacer replacer(name_of("opponent_name"), name_of("player_name"));
  replacer.apply(projected);
  // Set in every case, also when the game has no opponent name or stores it with extra white
  // space, so the field reads the same in each package.
  projected["opponent_name"] = OPPONENT_STAND_IN;
  for (const std::string_view key : REMOVED_GAME_KEYS) projected.erase(std::string(key));
  return projected;
}

// The checks run before the id is drawn and the game is projected, so a refusal over lineage or
// association costs no id. The result exists only in memory until save_confirmed_debrief_package
// gets it back with its digest.
DebriefPackagePreview preview_debrief_package(const DebriefPackageInput& input) {
  check_pair(input.revision, input.briefing);
  if (!input.association.exact())
    refuse_package("Only an exact completed-game association may create a debrief package.");
  const std::string game_id = member_text_or_empty(input.game, "game_id");
  // The test for an empty id is needed because same_lineage would accept a game without an id
  // beside an association whose game_id is empty too.
  if (!input.game.is_object() || game_id.empty() ||
      !same_lineage(input.association, game_id, input.revision, input.briefing)) {
    refuse_package("Association, game, revision, and briefing lineage do not agree exactly.");
  }
  PackageParts parts;
  parts.package_id = draw_package_id(input.generated_at_utc, input.id_factory);
  parts.game_ids = {game_id};
  parts.evidence = Json::object();
  parts.evidence["schema"] = "tovrin-plan-aware-game-evidence/1";
  Json entry = evidence_entry(input.association, input.game);
  parts.evidence["association"] = std::move(entry["association"]);
  parts.evidence["game"] = std::move(entry["game"]);
  parts.match_evidence_version = optional_json(input.association.match_evidence_version);
  return assemble(input.revision, input.briefing, input.player_context, input.generated_at_utc, std::move(parts));
}

// Works in two passes: the first checks the identity of all games, the second checks the
// associations and builds the evidence. Games and associations are paired by position, so both
// lists must come in the same order. A single game is allowed and still gives the multi-game
// format.
DebriefPackagePreview preview_multi_debrief_package(const MultiDebriefPackageInput& input) {
  check_pair(input.revision, input.briefing);
  // The equal length checked here is what makes the indexing of associations in the second pass
  // valid.
  if (input.games.empty() || input.associations.size() != input.games.size()) {
    refuse_package("Choose one or more games with one exact association for each game.");
  }
  std::vector<std::string> game_ids;
  std::set<std::string> seen;
  for (const Json& game : input.games) {
    const std::string game_id = member_text_or_empty(game, "game_id");
    // The insert reports false for an id already seen, so the ids g1, g2, g1 are refused at the
    // third game.
    if (!game.is_object() || !has_visible_text(game_id) || !seen.insert(game_id).second) {
      refuse_package("Selected games must have unique non-empty game identities.");
    }
    game_ids.push_back(game_id);
  }
  Json games = Json::array();
  Json match_ids = Json::array();
  for (std::size_t i = 0; i < input.games.size(); ++i) {
    const GameRevisionAssociation& association = input.associations[i];
    if (!association.exact()) refuse_package("Every selected game must have an exact completed-game association.");
    // Also catches lists in different order, because the association at this position has to name
    // this very game.
    if (!same_lineage(association, game_ids[i], input.revision, input.briefing)) {
      refuse_package("A selected game does not share the exact revision and briefing lineage.");
    }
    games.push_back(evidence_entry(association, input.games[i]));
    const std::string match_id = member_text_or_empty(input.games[i], "match_id");
    // Keeps each match once, in order of first appearance: games from matches m1, m1, m2 give m1,
    // m2. Games without a match id add nothing, so this list can be shorter than game_ids and must
    // not be paired with it by position.
    if (!match_id.empty() && std::find(match_ids.begin(), match_ids.end(), match_id) == match_ids.end()) {
      match_ids.push_back(match_id);
    }
  }
  PackageParts parts;
  parts.multi = true;
  // Drawn after all games have passed, so a refused selection uses up no id.
  parts.package_id = draw_package_id(input.generated_at_utc, input.id_factory);
  parts.game_ids = std::move(game_ids);
  parts.evidence = Json::object();
  parts.evidence["schema"] = "tovrin-plan-aware-games-evidence/1";
  parts.evidence["games"] = std::move(games);
  parts.match_ids = std::move(match_ids);
  return assemble(input.revision, input.briefing, input.player_context, input.generated_at_utc, std::move(parts));
}

// The preview is a plain struct that can change between display and confirmation, so its contents
// are checked again instead of relying on its own digest field. All checks come before the first
// write.
fs::path save_confirmed_debrief_package(const DebriefPackagePreview& preview, const fs::path& output_directory,
                                        std::string_view confirmed_package_sha256) {
  if (preview.schema != DEBRIEF_PACKAGE_PREVIEW_SCHEMA && preview.schema != MULTI_DEBRIEF_PACKAGE_PREVIEW_SCHEMA) {
    refuse_package("Unsupported plan-aware debrief package preview.");
  }
  // Compares only the digest recorded in the preview with the confirmed one; whether the files
  // still have that digest is tested further down by computing it anew.
  if (preview.package_sha256 != confirmed_package_sha256) {
    refuse_package("Confirmed package hash does not match the reviewed preview.");
  }
  std::vector<std::string> names;
  for (const auto& [name, bytes] : preview.files) names.push_back(name);
  // The recorded names show whether members were added or removed since the preview; the inventory
  // shows whether the set fits the kind that the preview claims to be.
  const bool kind_inventory =
      preview.multi_game() ? has_names(preview.files, MULTI_DEBRIEF_FILES) : has_names(preview.files, DEBRIEF_FILES);
  if (names != preview.file_names || !kind_inventory) {
    refuse_package("Debrief package file inventory changed before confirmation.");
  }
  if (deck_package_sha256(preview.files) != confirmed_package_sha256) {
    refuse_package("Debrief package content changed before confirmation.");
  }
  // The id names the file: only a canonical UUID may.
  if (!is_canonical_uuid(preview.package_id)) refuse_package("Debrief package has no valid Tovrin package ID.");
  const fs::path target = output_directory / debrief_package_file_name(preview.package_id);
  // A second confirmation of the same package into this folder ends here, and the first ZIP stays
  // as it is.
  if (something_at(target)) refuse_package("This exact debrief package already exists; it was not overwritten.");
  link_new_package_zip(target, preview.files);
  return target;
}

// Goes from the outside in: member names, kind, package digest, the hashes in the provenance, and
// only then the parsed fields. Later steps rely on the earlier ones, so the order must stay.
SavedDebriefPackage read_saved_debrief_package(const fs::path& zip_path, std::string_view confirmed_package_sha256) {
  SavedDebriefPackage saved;
  try {
    saved.files = read_package_members(zip_path, KNOWN_MEMBERS);
  } catch (const SavedPackageError& error) {
    // Only an unreadable archive passes its detail on; the other faults are reported as a wrong
    // inventory.
    if (error.fault() != SavedPackageFault::unreadable) {
      refuse_package("The saved debrief package has an unexpected file inventory.");
    }
    refuse_package(std::string("The saved debrief package could not be read: ") + error.what());
  }
  // The kind is not read from a field but inferred from the members. A ZIP with both evidence
  // files has eight known names, yet matches neither inventory of seven and is refused.
  saved.multi_game = has_names(saved.files, MULTI_DEBRIEF_FILES);
  if (!saved.multi_game && !has_names(saved.files, DEBRIEF_FILES)) {
    refuse_package("The saved debrief package has an unexpected file inventory.");
  }
  if (deck_package_sha256(saved.files) != confirmed_package_sha256) {
    refuse_package("The saved debrief package no longer matches the validated package.");
  }
  try {
    // The digest has shown that these are the confirmed bytes; this step tests whether they agree
    // with the hashes that the provenance itself lists.
    check_package_provenance(saved.files);
  } catch (const SavedPackageError& error) {
    if (error.fault() == SavedPackageFault::hashes_differ) {
      refuse_package("The debrief package file hashes do not match its provenance.");
    }
    refuse_source(error.what());
  }

  const Json provenance = parsed_member(saved.files, PROVENANCE_FILE);
  saved.package_id = required_text(provenance, "package_id", PROVENANCE_FILE);
  saved.revision_id = required_text(provenance, "revision_id", PROVENANCE_FILE);
  saved.briefing_id = required_text(provenance, "briefing_id", PROVENANCE_FILE);
  if (saved.multi_game) {
    const Json& ids = json_member(provenance, "game_ids");
    if (!ids.is_array() || ids.empty()) refuse_source("PROVENANCE.json has no game_ids list.");
    for (const Json& id : ids) {
      if (!id.is_string() || id.get_ref<const std::string&>().empty()) {
        refuse_source("PROVENANCE.json has a game id that is no text.");
      }
      saved.game_ids.push_back(id.get<std::string>());
    }
  } else {
    // Stored as a list of one, so callers can read game_ids in the same way for both kinds.
    saved.game_ids = {required_text(provenance, "game_id", PROVENANCE_FILE)};
  }
  const Json context = parsed_member(saved.files, PLAYER_CONTEXT_MEMBER);
  const Json& items = json_member(context, "items");
  if (!items.is_array()) refuse_source("PLAYER_CONTEXT.json has no items list.");
  for (const Json& item : items) {
    if (!text_at(item, "text") || !json_member(item, "related_refs").is_array()) {
      refuse_source("PLAYER_CONTEXT.json has an item without text and related_refs.");
    }
    // Drops the evidence_label that was added on writing. What remains has exactly the two keys
    // that player_context_items and the debrief record demand, so it can be passed on as player
    // context again.
    saved.player_context.push_back({{"text", item["text"]}, {"related_refs", item["related_refs"]}});
  }
  return saved;
}

// Reads and verifies the ZIP again instead of taking members from the caller, so the text is made
// from the confirmed bytes.
fs::path save_debrief_text_companion(const fs::path& zip_path, std::string_view confirmed_package_sha256) {
  const SavedDebriefPackage saved = read_saved_debrief_package(zip_path, confirmed_package_sha256);
  const std::string text =
      "# Tovrin \u2014 plan-aware debrief request\n\nAct on the complete request below. Each labeled section is the "
      "exact content of the saved package file with that name. Start with PROVENANCE.json and ANALYSIS_REQUEST.md. "
      "Return one JSON object matching RESPONSE_CONTRACT.json, with no Markdown fences or surrounding prose, so the "
      "player can save it as a .json file and import it into Tovrin. If the evidence is incomplete, state "
      "uncertainty instead of inventing facts.\n" +
      package_text_blocks(saved.files);
  // Placed beside the ZIP with only the last extension replaced: review.zip leads to review.txt in
  // the same folder.
  const fs::path target = zip_path.parent_path() / (zip_path.stem().string() + ".txt");
  try {
    write_text_companion_once(target, text);
  } catch (const SavedPackageError&) {
    refuse_package("The existing debrief text companion differs; it was not overwritten.");
  }
  return target;
}

}  // namespace tovrin
