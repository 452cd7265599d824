/*
 * Resolves Arena ids against a local card lookup into one merged fact per logical card, with
 * format rules, warnings and provenance around them. project_deck_validation_facts drives the
 * flow: it finds the profile, then checks the options, because later helpers read the limited pool
 * without testing that it exists. Freshness and integrity are judged apart from the cards.
 * project_cards then walks the wanted ids together with one basic land id per name, filling the
 * result and a ProjectedCardSets. Those sets feed both the rules and the warnings, so the walk has
 * to finish first. A separate audit compares the profile table with the selectable formats.
 */
#include "deckworks/deck_building/deck_facts.h"

#include <algorithm>
#include <climits>
#include <set>
#include <unordered_map>
#include <utility>

#include "carddata/arena_card_database.h"
#include "carddata/basic_lands.h"
#include "carddata/card_lookup.h"
#include "common/clock.h"
#include "common/text.h"
#include "deckworks/deck_building/card_key.h"
#include "state/record_contracts.h"

namespace tovrin {

namespace {

// Goes out as the rules' source_id, showing whether the usable cards come from the player's pool
// or from the lookup.
constexpr std::string_view LIMITED_SOURCE_ID = "player_supplied_arena_limited_pool";
constexpr std::string_view LOOKUP_SOURCE_ID = "local_scryfall_lookup";
// A whitelist: faces_of drops every face field not named here, so a new one must be added before
// it can reach a fact.
constexpr std::array<std::string_view, 9> FACE_FIELDS = {"name",  "mana_cost", "type_line", "oracle_text", "colors",
                                                         "power", "toughness", "loyalty",   "defense"};
constexpr std::array<std::string_view, 7> NULLABLE_FIELDS = {"mana_cost", "type_line", "oracle_text", "power",
                                                             "toughness", "loyalty",   "defense"};
// card_fact replaces anything but an array in these fields with an empty array, so readers can
// loop over them without a type check.
constexpr std::array<std::string_view, 3> LIST_FIELDS = {"colors", "color_identity", "keywords"};

[[noreturn]] void refuse_facts(const char* message) { throw DeckFactAdapterError(message); }

// Matches "Basic Land — Forest" but not "Basic Snow Land — Forest". The narrow test decides which
// lands are free to everyone and which keys enter basic_land_keys; the wider test below serves the
// copy limit alone.
bool is_basic_land(const Json& record) { return known_type_line(record).starts_with("Basic Land"); }

// Every basic land, snow-covered ones included ("Basic Snow Land —
// Forest"), may be played in any number.
bool is_any_basic_land(const Json& record) {
  const std::string type_line = known_type_line(record);
  return type_line.starts_with("Basic ") && type_line.find("Land") != std::string::npos;
}

// The record's status under `legality_key`: a text, else null.
Json legality_status(const Json& record, std::optional<std::string_view> legality_key) {
  // Limited profiles have no legality key, so their status is null whatever the record says.
  if (!legality_key) return nullptr;
  const Json& status = json_member(json_member(record, "legalities"), *legality_key);
  return status.is_string() ? status : Json(nullptr);
}

// A restricted card may still be played, so it counts as legal here. A null status matches neither
// text and is therefore not legal.
bool is_legal_status(const Json& status) { return status == "legal" || status == "restricted"; }

Json text_member_or_null(const Json& object, std::string_view key) {
  const Json& value = json_member(object, key);
  return value.is_string() ? value : Json(nullptr);
}

enum class Freshness { current, stale, unavailable };

// Places the update time in one of three states. A missing, non-text or unparsable time is
// unavailable, not stale, because its age is unknown. The caller has already refused a window
// below one day, so the multiplication by 86400 works on positive numbers only.
Freshness freshness_of(const Json& updated_at, std::chrono::system_clock::time_point now, long long maximum_days) {
  if (!updated_at.is_string()) return Freshness::unavailable;
  const std::optional<IsoDateTime> parsed = parse_iso_date_time(updated_at.get_ref<const std::string&>());
  const auto instant = parsed ? parsed->instant() : std::nullopt;
  if (!instant) return Freshness::unavailable;
  const auto age = now - *instant;
  // An update time in the future gives a negative age, which would pass any upper bound, so it is
  // ruled stale before the comparison.
  if (age < decltype(age)::zero()) return Freshness::stale;
  // Compared whole seconds first, so a window of any size cannot overflow.
  const long long maximum_seconds = maximum_days > LLONG_MAX / 86400 ? LLONG_MAX : maximum_days * 86400;
  const auto whole_seconds = std::chrono::duration_cast<std::chrono::seconds>(age);
  if (whole_seconds.count() < maximum_seconds) return Freshness::current;
  // Only the tie needs the finer clock. With a 14-day window the maximum is 1209600 seconds: an
  // age of exactly that is current, while 1209600.5 seconds truncates to the same count but
  // differs from the full age, so it is stale.
  return whole_seconds.count() == maximum_seconds && age == whole_seconds ? Freshness::current : Freshness::stale;
}

// Yields an array in every case, empty when the record has no face list. Entries that are not
// objects are skipped, so positions here can differ from those in the record.
Json faces_of(const Json& record) {
  Json faces = Json::array();
  const Json& given = json_member(record, "faces");
  if (!given.is_array()) return faces;
  for (const Json& face : given) {
    if (!face.is_object()) continue;
    Json kept = Json::object();
    for (const std::string_view field : FACE_FIELDS) {
      // A field the face lacks is left out rather than set to null. The contains test must come
      // first, since at() throws on a missing key.
      if (face.contains(field)) kept[std::string(field)] = face.at(std::string(field));
    }
    faces.push_back(std::move(kept));
  }
  return faces;
}

// Builds the fact from the first printing met for a logical card. Later printings do not come
// through here: project_cards only appends their ids and compares their rarity, so all other
// fields stay those of the first, which has the lowest Arena id of the walk.
Json card_fact(const Json& record, Json card_ref, long long arena_id, const FormatProfile& profile,
               Json format_legality, bool universal_basic) {
  Json fact = Json::object();
  fact["canonical_name"] = json_member(record, "name");
  fact["rarity"] = json_member(record, "rarity");
  for (const std::string_view field : NULLABLE_FIELDS) fact[std::string(field)] = json_member(record, field);
  fact["mana_value"] = json_member(record, "cmc");
  for (const std::string_view field : LIST_FIELDS) {
    const Json& list = json_member(record, field);
    fact[std::string(field)] = list.is_array() ? list : Json::array();
  }
  fact["faces"] = faces_of(record);
  fact["format_id"] = profile.format_id;
  fact["format_legality"] = std::move(format_legality);
  fact["access_basis"] = universal_basic ? "arena_universal_basic_land" : "observed_collection";
  fact["card_ref"] = std::move(card_ref);
  fact["arena_ids"] = Json::array({arena_id});
  const Json& oracle_text = json_member(record, "oracle_text");
  // The card's own wording wins. Only when it sets no limit is a basic land given the any-number
  // limit, and a card with neither gets no copy_limit entry at all, which leaves the format's
  // general limit as the one that applies.
  std::optional<long long> copy_limit =
      oracle_text.is_string() ? rules_text_copy_limit(oracle_text.get_ref<const std::string&>()) : std::nullopt;
  if (!copy_limit && is_any_basic_land(record)) copy_limit = ANY_NUMBER_COPY_LIMIT;
  if (copy_limit) fact["copy_limit"] = *copy_limit;
  return fact;
}

// The lowest Arena id per ordinary basic land name that the format allows:
// the lands every player may use without owning them.
std::set<long long> universal_basic_land_ids(const CardLookup& lookup, const FormatProfile& profile) {
  // The keys are views into the constant name table, not into the records, so they stay valid
  // whatever happens to the lookup's text.
  std::map<std::string_view, long long> lowest;
  for (const auto& [key, record] : lookup.cards()) {
    const Json& name = json_member(record, "name");
    if (!name.is_string()) continue;
    const auto basic = std::find(ORDINARY_BASIC_LAND_NAMES.begin(), ORDINARY_BASIC_LAND_NAMES.end(),
                                 name.get_ref<const std::string&>());
    // Both tests are needed: the name selects an ordinary basic, and the type line confirms that
    // the record really is one.
    if (basic == ORDINARY_BASIC_LAND_NAMES.end() || !is_basic_land(record)) continue;
    // Without a legality key, as in Draft and Sealed, this filter is passed over and every
    // matching printing competes for the lowest id.
    if (profile.legality_key && !is_legal_status(legality_status(record, profile.legality_key))) continue;
    const std::optional<long long> id = record_arena_id(record, key);
    if (!id) continue;
    // The first printing of a name sets the entry and later ones can only lower it: ids 90, 75 and
    // 81 leave 75, in whatever order the lookup lists them.
    const auto [entry, inserted] = lowest.emplace(*basic, *id);
    if (!inserted) entry->second = std::min(entry->second, *id);
  }
  std::set<long long> ids;
  for (const auto& [name, id] : lowest) ids.insert(id);
  return ids;
}

// The set supplies sorted, unique keys, so the same cards give the same array whatever order they
// were walked in.
Json sorted_keys(const std::set<std::string>& keys) { return Json(std::vector<std::string>(keys.begin(), keys.end())); }

// Fills only the format id, the source state and one warning. Facts and references stay empty, and
// provenance stays unset because the lookup was never read.
FactProjection unsupported(std::string_view format_id) {
  FactProjection result;
  result.format_rules["format_id"] = format_id;
  result.format_rules["source_state"] = "unsupported";
  result.warnings.push_back("Format " + std::string(format_id) + " has no approved local adapter profile.");
  return result;
}

// The options must name a known play mode, a positive freshness window and
// a pool exactly when the format is a limited one.
void check_projection_options(const FormatProfile& profile, const FactProjectionOptions& options) {
  if (std::find(PLAY_MODES.begin(), PLAY_MODES.end(), options.play_mode) == PLAY_MODES.end()) {
    refuse_facts("Unsupported play mode.");
  }
  const auto& pool = options.limited_pool_quantities;
  if (profile.limited_pool) {
    if (!pool || pool->empty()) refuse_facts("Draft and Sealed require an exactly resolved imported Arena pool.");
    for (const auto& [id, quantity] : *pool) {
      if (id < 1 || quantity < 1) refuse_facts("Limited pool quantities must use positive Arena IDs and quantities.");
    }
  } else if (pool) {
    refuse_facts("Limited pool quantities are permitted only for Draft or Sealed.");
  }
  if (options.maximum_age_days < 1) refuse_facts("Freshness maximum must be a positive number of days.");
}

// The ids whose facts are wanted: the pool's in a limited format, else the
// positive ones asked for.
std::set<long long> wanted_arena_ids(const FormatProfile& profile, const FactProjectionOptions& options,
                                     const std::vector<long long>& arena_ids) {
  std::set<long long> wanted;
  if (profile.limited_pool) {
    for (const auto& [id, quantity] : *options.limited_pool_quantities) wanted.insert(id);
  } else {
    for (const long long id : arena_ids) {
      if (id > 0) wanted.insert(id);
    }
  }
  return wanted;
}

// Why the update state cannot vouch for the installed lookup: it records
// another source generation or another artifact.
std::vector<std::string> lookup_integrity_reasons(const CardLookup& lookup, const FactProjectionOptions& options) {
  // Both checks can fail at once, and each adds its own reason. Without an update state there is
  // nothing to compare, so the list is empty; the freshness result covers that case.
  std::vector<std::string> reasons;
  if (!options.update_state) return reasons;
  const Json& state = *options.update_state;
  const Json& state_source = json_member(state, "lookup_source_sha256");
  // The text test matters: if both sides lacked the hash, two nulls would compare equal and pass
  // for a match.
  if (!state_source.is_string() || state_source != json_member(lookup.metadata(), "source_sha256")) {
    reasons.emplace_back("Card-data state does not match the lookup's source generation.");
  }
  const Json& state_artifact = json_member(state, "lookup_sha256");
  // A lookup that carries no artifact hash skips this check. One that has a hash demands a
  // matching text in the state.
  if (lookup.artifact_sha256() && (!state_artifact.is_string() || state_artifact != *lookup.artifact_sha256())) {
    reasons.emplace_back("Card-data state does not match the installed lookup artifact.");
  }
  return reasons;
}

// What the walk over the cards learned beside the facts themselves.
struct ProjectedCardSets {
  std::set<std::string> basic_land_keys;
  std::set<std::string> legal_keys;
  std::set<std::string> banned_keys;
  std::set<std::string> rarity_conflicts;
  // Logical card key to the pool quantity summed over its printings; it stays empty outside
  // limited formats.
  std::map<std::string, long long> available;
  // This count and the next rise once per Arena id walked, so two printings of one card can add
  // two.
  long long unresolved = 0;
  long long missing_legality = 0;
};

// Appends the fact and card reference of every id in `walk` to `result`,
// one fact per logical card, and sorts each card into the rules' sets.
ProjectedCardSets project_cards(const CardLookup& lookup, const FormatProfile& profile,
                                const FactProjectionOptions& options, const std::set<long long>& walk,
                                const std::set<long long>& universal, FactProjection& result) {
  const auto& pool = options.limited_pool_quantities;
  ProjectedCardSets sets;
  // The records' members are appended in walk order, each key once, so no
  // insertion searches the object: a lookup of an ordered JSON object is
  // linear, and a whole collection's facts number tens of thousands.
  Json::object_t::Container& facts = result.card_facts.get_ref<Json::object_t&>();
  Json::object_t::Container& refs = result.card_refs_by_arena_id.get_ref<Json::object_t&>();
  // Holds positions rather than pointers, because the fact container may move its elements as it
  // grows.
  std::unordered_map<std::string, std::size_t> fact_index;
  for (const long long id : walk) {
    const Json* record = lookup.get(id);
    // A record without a usable name is treated like an unknown id: it is counted, and gets
    // neither a fact nor a card reference.
    if (!record || visible_text_or_null(*record, "name").is_null()) {
      ++sets.unresolved;
      continue;
    }
    const std::string key = logical_card_key(*record, id);
    Json card_ref = exact_card_ref(*record, id);
    // Copies the reference on purpose, since card_fact below may take the same value by move.
    // Every resolved id gets an entry, also when its logical card already has a fact.
    refs.emplace_back(std::to_string(id), card_ref);

    const bool in_pool = profile.limited_pool && pool->contains(id);
    const Json status = legality_status(*record, profile.legality_key);
    if (const auto known = fact_index.find(key); known != fact_index.end()) {
      Json& fact = facts[known->second].second;
      fact["arena_ids"].push_back(id);
      // Once cleared, the rarity stays null. For common, rare, common, the second printing clears
      // it, and the third differs from null and clears it again.
      if (json_member(*record, "rarity") != fact["rarity"]) {
        fact["rarity"] = nullptr;
        sets.rarity_conflicts.insert(key);
      }
    } else {
      // The index entry has to be made before the append, while facts.size() is still the position
      // the new fact will take.
      fact_index.emplace(key, facts.size());
      facts.emplace_back(key, card_fact(*record, std::move(card_ref), id, profile,
                                        in_pool ? Json("player_supplied_pool") : status, universal.contains(id)));
    }
    if (is_basic_land(*record)) sets.basic_land_keys.insert(key);

    // In a limited format every resolved card of the walk is legal, basics outside the pool
    // included. Only pool cards get a quantity: 3 of one printing and 2 of another give 5 under
    // their shared key.
    if (profile.limited_pool) {
      sets.legal_keys.insert(key);
      if (in_pool) {
        long long& sum = sets.available[key];
        // Single quantities were checked earlier, but their sum can still leave the range of long
        // long; such a pool is refused instead of wrapping around.
        if (__builtin_add_overflow(sum, pool->at(id), &sum)) {
          refuse_facts("Limited pool quantities must use positive Arena IDs and quantities.");
        }
      }
    } else if (!json_member(*record, "legalities").is_object() ||
               !json_member(*record, "legalities").contains(*profile.legality_key)) {
      // Counts records with no entry for this format. They enter neither set, so missing data is
      // never taken for permission.
      ++sets.missing_legality;
    } else if (is_legal_status(status)) {
      sets.legal_keys.insert(key);
    } else if (status == "banned") {
      // Any other status, such as not_legal, leaves the key out of both sets: not being legal is
      // not reported as a ban.
      sets.banned_keys.insert(key);
    }
  }
  return sets;
}

void write_format_rules(Json& rules, const FormatProfile& profile, const FactProjectionOptions& options,
                        const ProjectedCardSets& sets, const std::string& source_state, const Json& version) {
  rules["format_id"] = profile.format_id;
  rules["source_state"] = source_state;
  rules["source_id"] = profile.limited_pool ? LIMITED_SOURCE_ID : LOOKUP_SOURCE_ID;
  rules["version"] = version;
  // The update time serves as both version and effective date, and both are null when the state
  // gives no text for it.
  rules["effective_at"] = version;
  rules["mainboard_min"] = profile.mainboard_min;
  rules["mainboard_max"] = optional_json(profile.mainboard_max);
  rules["commander_count"] = profile.commander_count;
  rules["singleton"] = profile.singleton;
  // Later lines override earlier ones. Standard gets 7 in best of one and 15 otherwise, Brawl gets
  // 0 in either mode, and Draft ends at null, meaning no fixed number.
  Json sideboard_max = options.play_mode == "best_of_one" ? 7 : 15;
  if (profile.singleton) sideboard_max = 0;
  if (profile.limited_pool) sideboard_max = nullptr;
  rules["sideboard_max"] = std::move(sideboard_max);
  rules["companion_max"] = 1;
  // Singleton formats also carry 4 here; their one-copy rule is expressed by the separate
  // singleton flag.
  rules["copy_limit"] = profile.limited_pool ? Json(nullptr) : Json(4);
  rules["availability_scope"] = profile.limited_pool ? "limited_pool" : "owned_collection";
  // Null says that no pool limits the cards, which differs from an empty object.
  rules["available_card_quantities"] = profile.limited_pool ? Json(sets.available) : Json(nullptr);
  rules["basic_land_keys"] = sorted_keys(sets.basic_land_keys);
  rules["legal_card_keys"] = sorted_keys(sets.legal_keys);
  rules["banned_card_keys"] = sorted_keys(sets.banned_keys);
}

void add_projection_warnings(Json& warnings, Freshness freshness, const std::vector<std::string>& integrity_reasons,
                             const ProjectedCardSets& sets, const FormatProfile& profile) {
  if (freshness == Freshness::unavailable) {
    warnings.push_back("Card-data update time is unavailable; legality cannot be treated as current.");
  } else if (freshness == Freshness::stale) {
    warnings.push_back("Card data is older than the approved freshness window; legality cannot be treated as current.");
  }
  for (const std::string& reason : integrity_reasons) warnings.push_back(reason);
  if (sets.unresolved > 0) {
    warnings.push_back(std::to_string(sets.unresolved) + " Arena ID(s) could not be resolved locally.");
  }
  if (sets.missing_legality > 0) {
    // The key can be dereferenced here because the counter rises only in the branch for formats
    // without a pool, which has already read the key itself.
    warnings.push_back(std::to_string(sets.missing_legality) + " card(s) lack " + std::string(*profile.legality_key) +
                       " legality data.");
  }
  if (!sets.rarity_conflicts.empty()) {
    warnings.push_back(std::to_string(sets.rarity_conflicts.size()) +
                       " logical card(s) have conflicting printing rarities; craft rarity remains Unknown.");
  }
}

}  // namespace

// The pointer leads into the constant table, so it stays valid for the whole run and needs no
// release.
const FormatProfile* format_profile(std::string_view format_id) {
  for (const FormatProfile& profile : FORMAT_PROFILES) {
    if (profile.format_id == format_id) return &profile;
  }
  return nullptr;
}

// Tries each "up to" phrase in turn and accepts the first whose next word is followed directly by
// " cards named ". The "any number" wording is tried only when no such phrase was found.
std::optional<long long> rules_text_copy_limit(std::string_view oracle_text) {
  const std::string text = lower(oracle_text);
  constexpr std::string_view up_to = "a deck can have up to ";
  constexpr std::string_view cards_named = " cards named ";
  for (std::size_t at = text.find(up_to); at != std::string::npos; at = text.find(up_to, at + 1)) {
    const std::size_t word_start = at + up_to.size();
    const std::size_t word_end = text.find(' ', word_start);
    // The compared text begins with the space that ends the word, so exactly one word may stand
    // between the two phrases. On a mismatch the search goes on behind this hit.
    if (word_end == std::string::npos || text.compare(word_end, cards_named.size(), cards_named) != 0) continue;
    const std::string_view word = std::string_view(text).substr(word_start, word_end - word_start);
    // At most nine digits are accepted, so the value cannot exceed 999999999 and stoll cannot go
    // out of range.
    if (!word.empty() && word.size() <= 9 &&
        std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::stoll(std::string(word));
    }
    const auto named = std::find(NUMBER_WORDS.begin(), NUMBER_WORDS.end(), word);
    // The list starts at one, so the position plus one is the number: "seven" stands at index 6
    // and gives 7.
    if (named != NUMBER_WORDS.end()) return static_cast<long long>(named - NUMBER_WORDS.begin()) + 1;
    // A complete phrase with an unreadable number ends the search with no limit; no later wording
    // is tried.
    return std::nullopt;
  }
  if (text.find("a deck can have any number of cards named ") != std::string::npos) return ANY_NUMBER_COPY_LIMIT;
  return std::nullopt;
}

Json FactProjection::to_json() const {
  Json out = Json::object();
  out["card_facts"] = card_facts;
  out["card_refs_by_arena_id"] = card_refs_by_arena_id;
  out["format_rules"] = format_rules;
  out["warnings"] = warnings;
  if (provenance) out["provenance"] = *provenance;
  return out;
}

FactProjection project_deck_validation_facts(const CardLookup& lookup, const std::vector<long long>& arena_ids,
                                             const FactProjectionOptions& options) {
  const FormatProfile* found_profile = format_profile(options.format_id);
  if (!found_profile) return unsupported(options.format_id);
  const FormatProfile& profile = *found_profile;
  check_projection_options(profile, options);
  const std::set<long long> wanted = wanted_arena_ids(profile, options, arena_ids);

  // A named null is needed so that both arms of the choice below are const lvalues. The state is
  // then bound by reference instead of copied, and updated_at can safely point into it.
  const Json no_state = nullptr;
  const Json& state = options.update_state ? *options.update_state : no_state;
  const Json& updated_at = json_member(state, "updated_at");
  const Freshness freshness =
      freshness_of(updated_at, options.now.value_or(std::chrono::system_clock::now()), options.maximum_age_days);
  const std::vector<std::string> integrity_reasons = lookup_integrity_reasons(lookup, options);

  const std::set<long long> universal = universal_basic_land_ids(lookup, profile);
  // The union is a set, so an id that is both asked for and universal is walked once, and the ids
  // come in ascending order.
  std::set<long long> walk = wanted;
  walk.insert(universal.begin(), universal.end());

  FactProjection result;
  const ProjectedCardSets sets = project_cards(lookup, profile, options, walk, universal, result);

  std::string source_state = freshness == Freshness::current ? "current"
                             : freshness == Freshness::stale ? "stale"
                                                             : "unavailable";
  // An integrity reason outranks freshness: a recent update time says nothing about a lookup it
  // does not describe.
  if (!integrity_reasons.empty()) source_state = "unknown";
  const Json version = updated_at.is_string() ? updated_at : Json(nullptr);
  write_format_rules(result.format_rules, profile, options, sets, source_state, version);
  add_projection_warnings(result.warnings, freshness, integrity_reasons, sets, profile);

  const Json& metadata = lookup.metadata();
  Json provenance = Json::object();
  const Json& lookup_format = json_member(metadata, "format");
  // Metadata without a text format falls back to the format constant, while a missing source hash
  // is passed on as null.
  provenance["lookup_format"] = lookup_format.is_string() ? lookup_format : Json(CARD_LOOKUP_FORMAT);
  provenance["lookup_source_sha256"] = text_member_or_null(metadata, "source_sha256");
  provenance["updated_at"] = version;
  provenance["network_requests"] = 0;
  result.provenance = std::move(provenance);
  return result;
}

FormatCoverage audit_format_coverage() {
  FormatCoverage coverage;
  // Sets serve two ends here: set_difference needs sorted input, and the set of configured ids
  // collapses repeats, which the size comparison at the end relies on.
  std::set<std::string> selectable(SUPPORTED_UI_FORMATS.begin(), SUPPORTED_UI_FORMATS.end());
  std::set<std::string> configured;
  for (const FormatProfile& profile : FORMAT_PROFILES) configured.emplace(profile.format_id);
  coverage.supported_ui_formats.assign(selectable.begin(), selectable.end());
  coverage.configured_profiles.assign(configured.begin(), configured.end());
  std::set_difference(selectable.begin(), selectable.end(), configured.begin(), configured.end(),
                      std::back_inserter(coverage.missing_profiles));
  std::set_difference(configured.begin(), configured.end(), selectable.begin(), selectable.end(),
                      std::back_inserter(coverage.unexpected_profiles));
  // Exactly one profile each: a repeated profile id is as wrong as a missing one.
  coverage.complete = selectable == configured && configured.size() == FORMAT_PROFILES.size();
  return coverage;
}

}  // namespace tovrin
