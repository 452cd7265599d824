/*
 * Fills missing card names in copies of a deck context and its games, gathers the card ids and
 * names the evidence mentions, and turns those into definitions keyed by name. Each game is
 * handled by itself: token_protection reads its actions first, and the resulting sets decide which
 * objects, actors and targets are left alone, both while names are filled and while candidates are
 * gathered. In resolve_game the replay pass has to run before the action pass, because it builds
 * the instance table that actions are named from. Candidates collect in ordered sets, so
 * definitions do not depend on the order in which games arrive.
 */
#include "packages/card_identities.h"

#include <algorithm>
#include <array>
#include <map>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/text.h"
#include "common/unicode_text.h"
#include "packages/projections.h"

namespace tovrin {
namespace {

// The leading blank is part of the mark, so taking it out of "Bolt (linked object)" leaves "Bolt"
// with no blank at its end.
constexpr std::string_view LINKED_OBJECT = " (linked object)";

std::optional<long long> whole(const Json& value) { return json_whole_number(value); }

// The type is checked first because get<bool> throws on a value of another kind; a null, a number
// or the text "true" counts as false.
bool is_true(const Json& value) { return value.is_boolean() && value.get<bool>(); }

// Null and "" count as missing. Text made of blanks and values of other kinds do not, so the
// callers that fill names leave those as they stand.
bool missing_text(const Json& object, std::string_view key) {
  const Json& value = json_member(object, key);
  return value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty());
}

bool unknown_token(const Json& record) {
  return is_true(json_member(record, "is_token")) &&
         member_text_or_empty(record, "official_identity_status") == "unknown";
}

// The lookup's non-empty name for an id, or none.
std::optional<std::string> lookup_name(const CardLookup* lookup, const std::optional<long long>& arena_id) {
  if (lookup == nullptr || !arena_id) return std::nullopt;
  // The returned name is a copy, so callers may go on to change their own records; an id without a
  // record and a record without a name give the same answer.
  const Json* record = lookup->get(*arena_id);
  if (record == nullptr) return std::nullopt;
  std::string name = member_text_or_empty(*record, "name");
  if (name.empty()) return std::nullopt;
  return name;
}

// The characters are spelled out rather than left to std::isspace, which depends on the locale and
// is undefined for negative char values such as the bytes of UTF-8 text.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// One "Unresolved <n>" found in a label: where it starts, how long it is,
// and n.
struct UnresolvedMention {
  std::size_t start;
  std::size_t length;
  long long arena_id;
};

// The word is searched in the folded copy but blanks and digits are read from the label itself, so
// this relies on lower() keeping every byte position. "Unresolved 123" gives start 0, length 14
// and id 123.
std::vector<UnresolvedMention> unresolved_mentions(std::string_view label) {
  constexpr std::string_view WORD = "unresolved";
  std::vector<UnresolvedMention> found;
  const std::string folded = lower(label);
  // Searching on from the next byte yields mentions in ascending order that do not overlap, which
  // resolved_label relies on when it copies the text between them.
  for (std::size_t at = folded.find(WORD); at != std::string::npos; at = folded.find(WORD, at + 1)) {
    std::size_t end = at + WORD.size();
    const std::size_t blanks = end;
    while (end < label.size() && is_blank(label[end])) ++end;
    // At least one blank and one digit must follow the word, so "unresolved123" and "unresolved
    // card" are passed over.
    if (end == blanks) continue;
    const std::size_t digits = end;
    while (end < label.size() && label[end] >= '0' && label[end] <= '9') ++end;
    if (end == digits) continue;
    const auto arena_id = plain_arena_id(label.substr(digits, end - digits));
    if (arena_id) found.push_back({at, end - at, *arena_id});
  }
  return found;
}

// An explicit id that the lookup can name replaces the whole label, whatever it said. Otherwise
// known mentions are replaced in place and the text around them stays: with only 34 known, as "B",
// "Unresolved 12 / Unresolved 34" becomes "Unresolved 12 / B".
Json resolved_label(const Json& label, const Json& explicit_id, const CardLookup* lookup) {
  if (!label.is_string()) return label;
  if (auto name = lookup_name(lookup, whole(explicit_id))) return *name;
  const std::string& text = label.get_ref<const std::string&>();
  std::string out;
  std::size_t copied = 0;
  for (const UnresolvedMention& mention : unresolved_mentions(text)) {
    const auto name = lookup_name(lookup, mention.arena_id);
    // Leaving `copied` where it was carries the unknown mention along with the next piece of text
    // that is copied.
    if (!name) continue;
    out.append(text, copied, mention.start - copied);
    out += *name;
    copied = mention.start + mention.length;
  }
  // Adds the text after the last replaced mention. When nothing was replaced, `copied` is still 0
  // and the whole label comes back as it was.
  out.append(text, copied, std::string::npos);
  return out;
}

void resolve_label_in(Json& record, std::string_view key, std::string_view id_key, const CardLookup* lookup) {
  // The key must exist beforehand, since operator[] would otherwise add a null member to a record
  // that never had this label.
  if (!record.is_object() || !record.contains(key)) return;
  record[std::string(key)] = resolved_label(record[std::string(key)], json_member(record, id_key), lookup);
}

// Every map element of a list member, or of the values of a map member.
template <typename Visit>
void each_record(Json& container, Visit visit) {
  if (!container.is_array() && !container.is_object()) return;
  for (Json& element : container)
    if (element.is_object()) visit(element);
}
template <typename Visit>
void each_record(const Json& container, Visit visit) {
  if (!container.is_array() && !container.is_object()) return;
  for (const Json& element : container)
    if (element.is_object()) visit(element);
}

// Every card row of the four sections of every revision of a deck context.
template <typename DeckJson, typename Visit>
void each_revision_card(DeckJson& deck, Visit visit) {
  // One template serves both the const walk that gathers candidates and the walk that fills cards.
  // It goes by find() rather than operator[], so absent levels end the walk without being created.
  if (!deck.is_object()) return;
  auto revisions = deck.find("deck_revisions");
  if (revisions == deck.end() || !revisions->is_array()) return;
  for (auto& revision : *revisions) {
    if (!revision.is_object()) continue;
    auto sections = revision.find("deck");
    if (sections == revision.end() || !sections->is_object()) continue;
    for (const std::string_view section : DECK_SECTION_FIELDS) {
      auto cards = sections->find(section);
      if (cards == sections->end() || !cards->is_array()) continue;
      for (auto& card : *cards)
        if (card.is_object()) visit(card);
    }
  }
}

// These fields are taken together from one record, so a filled card's name, set and collector
// number describe the same printing.
constexpr std::array<const char*, 7> REVISION_CARD_FILL = {"set",       "name",       "power",           "source",
                                                           "toughness", "provenance", "collector_number"};

void resolve_deck_context(Json& deck, const CardLookup* lookup) {
  if (!deck.is_object()) return;
  // The null id switches off the whole-label replacement, so here only the "Unresolved <n>"
  // mentions inside the text are exchanged.
  if (deck.contains("commander")) deck["commander"] = resolved_label(deck["commander"], nullptr, lookup);
  if (deck.contains("matchups")) {
    each_record(deck["matchups"], [lookup](Json& matchup) {
      resolve_label_in(matchup, "opponent_commander", "opponent_commander_arena_id", lookup);
    });
  }
  each_revision_card(deck, [lookup](Json& card) {
    // A card that already has a name is left entirely alone, even when its other fields are empty.
    if (!missing_text(card, "name")) return;
    const auto arena_id = whole(json_member(card, "arena_id"));
    // A name being found proves that arena_id holds a value and that the lookup has its record;
    // both dereferences on the next line depend on it.
    if (!lookup_name(lookup, arena_id)) return;
    const Json& record = *lookup->get(*arena_id);
    for (const char* key : REVISION_CARD_FILL) {
      const Json& value = json_member(record, key);
      // A null in the record leaves the card's own value standing; other values replace it.
      if (!value.is_null()) card[key] = value;
    }
  });
}

// The instance set is asked only for objects marked as tokens, while the id set covers any object.
// An unmarked object whose arena_id is in the set is therefore protected too.
bool protected_object(const Json& object, const TokenProtection& protection) {
  if (is_true(json_member(object, "is_token"))) {
    if (member_text_or_empty(object, "official_identity_status") == "unknown") return true;
    const auto instance = whole(json_member(object, "instance_id"));
    if (instance && protection.instances.contains(*instance)) return true;
  }
  const auto arena_id = whole(json_member(object, "arena_id"));
  return arena_id && protection.arena_ids.contains(*arena_id);
}

struct InstanceIdentity {
  long long arena_id;
  Json card_name;
};

// Hands each object over with its zone's name. The library is visited only on request: names are
// gathered from it, while naming and id gathering leave it out.
template <typename GameJson, typename Visit>
void each_replay_object(GameJson& game, bool with_library, Visit visit) {
  auto replay = game.find("replay");
  if (replay == game.end() || !replay->is_object()) return;
  auto snapshots = replay->find("snapshots");
  if (snapshots == replay->end() || !snapshots->is_array()) return;
  for (auto& snapshot : *snapshots) {
    if (!snapshot.is_object()) continue;
    auto zones = snapshot.find("zones");
    if (zones == snapshot.end() || !zones->is_object()) continue;
    for (auto zone = zones->begin(); zone != zones->end(); ++zone) {
      if ((!with_library && zone.key() == "library") || !zone->is_array()) continue;
      for (auto& object : *zone)
        if (object.is_object()) visit(object, zone.key());
    }
  }
}

void resolve_game(Json& game, const CardLookup* lookup) {
  if (!game.is_object()) return;
  resolve_label_in(game, "local_commander", "local_commander_arena_id", lookup);
  resolve_label_in(game, "opponent_commander", "opponent_commander_arena_id", lookup);
  // Computed from the actions before they are changed, and used for both passes below, so replay
  // objects and actions are held to the same sets.
  const TokenProtection protection = token_protection(json_member(game, "actions"));

  std::unordered_map<long long, InstanceIdentity> instances;
  // Names nameless objects and records what each instance was seen as. Protected objects leave
  // before either step, so an action cannot take a name from them through the table.
  each_replay_object(game, false, [&](Json& object, const std::string&) {
    if (protected_object(object, protection)) return;
    const auto arena_id = whole(json_member(object, "arena_id"));
    // Objects with no id, or an id of zero or less, are neither named nor entered in the table.
    if (!arena_id || *arena_id <= 0) return;
    if (missing_text(object, "card_name")) {
      if (auto name = lookup_name(lookup, arena_id)) object["card_name"] = *name;
    }
    const auto instance = whole(json_member(object, "instance_id"));
    // A later snapshot overwrites an earlier one, so the last identity seen for an instance is the
    // one actions receive. Objects that brought their own name are entered with that name.
    if (instance && !missing_text(object, "card_name")) instances[*instance] = {*arena_id, object["card_name"]};
  });

  if (!game.contains("actions") || !game["actions"].is_array()) return;
  for (Json& action : game["actions"]) {
    if (!action.is_object()) continue;
    const auto arena_id = whole(json_member(action, "arena_id"));
    const auto target_instance = whole(json_member(action, "target_instance_id"));
    const auto target_id = whole(json_member(action, "target_arena_id"));
    // Actor and target are judged apart, so an action by a protected token can still have its
    // target named, and the other way round.
    const bool actor_protected = unknown_token(action) || (arena_id && protection.arena_ids.contains(*arena_id));
    const bool target_protected = (target_instance && protection.instances.contains(*target_instance)) ||
                                  (target_id && protection.arena_ids.contains(*target_id));
    if (!actor_protected && missing_text(action, "card_name")) {
      const auto instance = whole(json_member(action, "instance_id"));
      const auto seen = instance ? instances.find(*instance) : instances.end();
      // The replay's identity wins over the action's own id, and id and name are written together
      // so they agree. An action with id 5 and instance 40 becomes id 7 and "X" if the replay last
      // showed instance 40 as id 7, "X". The basis is noted only on this path.
      if (seen != instances.end()) {
        action["arena_id"] = seen->second.arena_id;
        action["card_name"] = seen->second.card_name;
        action["identity_basis"] = "replay_instance_cross_reference";
      } else if (auto name = lookup_name(lookup, arena_id)) {
        action["card_name"] = *name;
      }
    }
    if (!target_protected && missing_text(action, "target_name")) {
      // Same order of preference as for the actor: the replay's instance first, then the lookup by
      // the target's id.
      const auto seen = target_instance ? instances.find(*target_instance) : instances.end();
      if (seen != instances.end()) {
        action["target_arena_id"] = seen->second.arena_id;
        action["target_name"] = seen->second.card_name;
      } else if (auto name = lookup_name(lookup, target_id)) {
        action["target_name"] = *name;
      }
    }
  }
}

// The number inside an "Unresolved <n>" label is collected here because add_name throws such
// labels away.
void add_unresolved_ids(const Json& label, std::set<long long>& ids) {
  if (!label.is_string()) return;
  for (const UnresolvedMention& mention : unresolved_mentions(label.get_ref<const std::string&>()))
    ids.insert(mention.arena_id);
}

void add_whole(const Json& value, std::set<long long>& ids) {
  if (const auto id = whole(value)) ids.insert(*id);
}

// The search resumes at the spot of the erased mark, because the text behind it has moved up; two
// marks in a row are both removed.
std::string without_linked_object(std::string name) {
  for (std::size_t at = name.find(LINKED_OBJECT); at != std::string::npos; at = name.find(LINKED_OBJECT, at))
    name.erase(at, LINKED_OBJECT.size());
  return strip_white_space(name);
}

// The spelling is kept, so names that differ only in case stay separate here; they meet again when
// definitions are keyed by folded name.
void add_name(std::string name, std::set<std::string>& names) {
  name = strip_white_space(name);
  if (name.empty() || lower(name).starts_with("unresolved ")) return;
  names.insert(std::move(name));
}

// The richest exact-name match's facts laid over a record: the values that
// say something (not null, empty text, an empty list or map).
Json overlaid(const Json& record, const CardLookup& lookup) {
  Json card = record;
  const std::string name = member_text_or_empty(record, "name");
  // A nameless record is not searched for, and without a match the plain copy of the record is
  // returned.
  const auto match = name.empty() ? std::nullopt : lookup.find_exact_name(name);
  if (!match || !match->second->is_object()) return card;
  for (const auto& [key, value] : match->second->items()) {
    // Only null and empty values are held back; false and 0 count as facts and replace what the
    // record had.
    const bool empty = value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty()) ||
                       ((value.is_array() || value.is_object()) && value.empty());
    if (!empty) card[key] = value;
  }
  return card;
}

// A nameless card is keyed by the digits of its id. With an empty key, all nameless cards would
// overwrite one another.
std::string definition_key(const Json& record, long long arena_id) {
  const std::string name = case_folded(strip_white_space(member_text_or_empty(record, "name")));
  return name.empty() ? std::to_string(arena_id) : name;
}

}  // namespace

// Statuses other than "unknown" and "verified" have no effect on either set.
TokenProtection token_protection(const Json& actions) {
  TokenProtection protection;
  std::set<long long> verified;
  if (!actions.is_array()) return protection;
  for (const Json& action : actions) {
    if (!action.is_object() || !is_true(json_member(action, "is_token"))) continue;
    const std::string status = member_text_or_empty(action, "official_identity_status");
    if (status == "unknown") {
      add_whole(json_member(action, "instance_id"), protection.instances);
      add_whole(json_member(action, "arena_id"), protection.arena_ids);
    } else if (status == "verified") {
      add_whole(json_member(action, "arena_id"), verified);
    }
  }
  // Done after the whole list is read, so the order of actions does not matter. If id 90 is
  // "unknown" in one action and "verified" in another, 90 leaves the id set, but the instance of
  // the unknown one stays protected.
  for (const long long id : verified) protection.arena_ids.erase(id);
  return protection;
}

ResolvedIdentities resolve_package_identities(const Json& deck_context, const Json& games, const CardLookup* lookup) {
  ResolvedIdentities resolved{deck_context, games};
  if (lookup == nullptr) return resolved;
  resolve_deck_context(resolved.deck_context, lookup);
  if (resolved.games.is_array())
    for (Json& game : resolved.games) resolve_game(game, lookup);
  return resolved;
}

namespace {

// The commanders' ids are taken without asking the protection sets; those apply to actions and
// replay objects.
void add_game_card_ids(const Json& game, std::set<long long>& ids) {
  const TokenProtection protection = token_protection(json_member(game, "actions"));
  add_whole(json_member(game, "local_commander_arena_id"), ids);
  add_whole(json_member(game, "opponent_commander_arena_id"), ids);
  add_unresolved_ids(json_member(game, "local_commander"), ids);
  add_unresolved_ids(json_member(game, "opponent_commander"), ids);
  each_record(json_member(game, "actions"), [&](const Json& action) {
    const bool token = unknown_token(action);
    // Actor, target and source are each checked with their own id and instance, so one protected
    // role does not hold back the other two.
    for (const auto& [id_key, instance_key] :
         {std::pair{"arena_id", "instance_id"}, std::pair{"target_arena_id", "target_instance_id"},
          std::pair{"source_arena_id", "source_instance_id"}}) {
      const auto id = whole(json_member(action, id_key));
      const auto instance = whole(json_member(action, instance_key));
      if (!id || protection.arena_ids.contains(*id)) continue;
      if (instance && protection.instances.contains(*instance)) continue;
      // An unknown token's flag speaks for the acting card alone, so its target and source ids can
      // still be collected.
      if (token && std::string_view(id_key) == "arena_id") continue;
      ids.insert(*id);
    }
  });
  each_replay_object(game, false, [&](const Json& object, const std::string&) {
    const auto id = whole(json_member(object, "arena_id"));
    const auto instance = whole(json_member(object, "instance_id"));
    if (!id || *id <= 0 || protected_object(object, protection)) return;
    // protected_object looks at instances only for objects marked as tokens; this catches a
    // protected instance whose snapshot lacks the mark.
    if (instance && protection.instances.contains(*instance)) return;
    ids.insert(*id);
  });
}

void add_game_card_names(const Json& game, std::set<std::string>& names) {
  const TokenProtection protection = token_protection(json_member(game, "actions"));
  add_name(member_text_or_empty(game, "local_commander"), names);
  add_name(member_text_or_empty(game, "opponent_commander"), names);
  each_record(json_member(game, "actions"), [&](const Json& action) {
    const auto arena_id = whole(json_member(action, "arena_id"));
    const auto instance = whole(json_member(action, "instance_id"));
    const auto target_id = whole(json_member(action, "target_arena_id"));
    const auto target_instance = whole(json_member(action, "target_instance_id"));
    const bool actor_protected = unknown_token(action) || (arena_id && protection.arena_ids.contains(*arena_id)) ||
                                 (instance && protection.instances.contains(*instance));
    const bool target_protected = (target_id && protection.arena_ids.contains(*target_id)) ||
                                  (target_instance && protection.instances.contains(*target_instance));
    if (!actor_protected) add_name(without_linked_object(member_text_or_empty(action, "card_name")), names);
    if (!target_protected) add_name(without_linked_object(member_text_or_empty(action, "target_name")), names);
  });
  // Unlike the id pass, this one includes the library zone, so a card named only there still
  // becomes a candidate by name.
  each_replay_object(game, true, [&](const Json& object, const std::string&) {
    if (protected_object(object, protection)) return;
    const auto instance = whole(json_member(object, "instance_id"));
    if (instance && protection.instances.contains(*instance)) return;
    // A name on an object marked this way is not used as evidence that the card was seen.
    if (member_text_or_empty(object, "confidence") == "hidden_or_unresolved") return;
    add_name(member_text_or_empty(object, "card_name"), names);
  });
}

}  // namespace

std::set<long long> candidate_public_card_ids(const Json& games, const Json& deck_context) {
  std::set<long long> ids;
  each_record(games, [&ids](const Json& game) { add_game_card_ids(game, ids); });
  each_revision_card(deck_context, [&ids](const Json& card) { add_whole(json_member(card, "arena_id"), ids); });
  if (deck_context.is_object()) {
    add_unresolved_ids(json_member(deck_context, "commander"), ids);
    each_record(json_member(deck_context, "matchups"),
                [&ids](const Json& matchup) { add_unresolved_ids(json_member(matchup, "opponent_commander"), ids); });
  }
  return ids;
}

std::set<std::string> candidate_public_card_names(const Json& games, const Json& deck_context) {
  std::set<std::string> names;
  each_record(games, [&names](const Json& game) { add_game_card_names(game, names); });
  each_revision_card(deck_context, [&names](const Json& card) { add_name(member_text_or_empty(card, "name"), names); });
  return names;
}

// Covers the game alone. Cards mentioned by the deck context have to be gathered by the caller,
// for instance with the two candidate functions and an empty game list.
void add_public_card_candidates(const Json& game, PublicCardCandidates& candidates) {
  if (!game.is_object()) return;
  add_game_card_ids(game, candidates.arena_ids);
  add_game_card_names(game, candidates.names);
}

// std::set::merge moves nodes instead of copying them. Entries already present stay behind in
// `other`, which is this function's own value and ends with it.
void PublicCardCandidates::merge(PublicCardCandidates other) {
  arena_ids.merge(other.arena_ids);
  names.merge(other.names);
}

// Works in two passes: the ids fill the map first, then names the ids did not cover are searched
// for. A candidate unknown to the lookup is passed over without an error.
Json public_card_definitions(const PublicCardCandidates& candidates, const CardLookup& lookup) {
  std::map<std::string, Json> by_name;
  for (const long long arena_id : candidates.arena_ids) {
    const Json* record = lookup.get(arena_id);
    if (record == nullptr || !record->is_object()) continue;
    const Json card = overlaid(*record, lookup);
    // Ids come in ascending order and a later one overwrites, so if 100 and 250 carry the same
    // name, the definition is made for 250.
    by_name[definition_key(*record, arena_id)] = project_card_definition(arena_id, card, lookup.metadata());
  }
  std::vector<std::pair<std::string, std::string>> names;
  // Sorting by folded name and then by spelling fixes which spelling is tried first: "Bolt" comes
  // before "bolt", and the second is looked up only if the first found nothing.
  for (const std::string& name : candidates.names) names.emplace_back(case_folded(name), name);
  std::sort(names.begin(), names.end());
  for (const auto& [folded, name] : names) {
    if (by_name.contains(folded)) continue;
    const auto match = lookup.find_exact_name(name);
    if (!match || !match->second->is_object()) continue;
    by_name[folded] = project_card_definition(match->first, *match->second, lookup.metadata());
  }
  // The keys are the case-folded names, so the map's order is the order
  // of the definitions.
  Json definitions = Json::array();
  for (auto& [key, definition] : by_name) definitions.push_back(std::move(definition));
  return definitions;
}

Json public_card_definitions(const Json& games, const CardLookup& lookup, const Json& deck_context) {
  return public_card_definitions(PublicCardCandidates{candidate_public_card_ids(games, deck_context),
                                                      candidate_public_card_names(games, deck_context)},
                                 lookup);
}

std::optional<CardLookup> load_definition_lookup(const std::filesystem::path& lookup_file) {
  try {
    // A definition and the richest-name choice read no record's other
    // printings, so they are never converted.
    return CardLookup::load(lookup_file, {"candidates"});
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Sharing needs both the index's records and their hash; if either is absent, the file is read by
// the other overload.
std::optional<CardLookup> load_definition_lookup(const std::filesystem::path& lookup_file, const CardIndex& cards) {
  // The index leaves out the same other printings.
  if (!cards.lookup() || cards.lookup_sha256().empty()) return load_definition_lookup(lookup_file);
  // A failure here ends in no definitions; the file is not tried a second time.
  try {
    return CardLookup::over(lookup_file, cards.lookup(), cards.lookup_sha256());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace tovrin
