/*
 * Turns one action map into words. The functions read the map through action_field and
 * action_text, which answer null or empty text for what the action lacks, so no key has to be
 * tested first. descriptive_identity settles what the card is called and action_actor who acted;
 * action_sentence calls both and fits the results into the pattern chosen by `action_type`.
 * Nothing but a constant null is kept between calls, so they may run in any order.
 */
#include "reconstruction/action_sentences.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string_view>
#include <vector>

#include "common/text.h"

namespace tovrin {

namespace {

// An amount printed as stored: a whole number as its digits; absent or
// null as `missing`.
std::string stored_amount(const Json& amount, const std::string& missing) {
  if (amount.is_null()) return missing;
  // Text goes out bare, since dump would wrap it in quotation marks.
  if (amount.is_string()) return amount.get<std::string>();
  return amount.dump();
}

std::string spaced(std::string text) {
  std::replace(text.begin(), text.end(), '_', ' ');
  return text;
}

std::string joined(const std::vector<std::string>& parts, const char* separator) {
  std::string out;
  // The separator goes before each part but the first: "Elf" and "Warrior" with a space give "Elf
  // Warrior", and an empty list gives "".
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? separator : "") + parts[i];
  return out;
}

void erase_all(std::string& text, std::string_view piece) {
  // The search starts over after each removal, so a piece formed by the closing gap goes too.
  // `piece` must not be empty: an empty piece is found at once every time and the loop would not
  // end.
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece)) text.erase(at, piece.size());
}

// Labels as a stored record may still carry them raw: both prefixes go
// before underscores become spaces, so "CardType_Creature" in either list
// reads "Creature".
std::vector<std::string> cleaned_labels(const Json& labels) {
  std::vector<std::string> out;
  if (!labels.is_array()) return out;
  for (const Json& label : labels) {
    if (!label.is_string()) continue;
    std::string text = label.get<std::string>();
    erase_all(text, "SubType_");
    erase_all(text, "CardType_");
    std::replace(text.begin(), text.end(), '_', ' ');
    text = trimmed(std::move(text));
    // Compared after cleaning, so "CardType_Creature" followed by "Creature" leaves one entry.
    if (!text.empty() && std::find(out.begin(), out.end(), text) == out.end()) out.push_back(std::move(text));
  }
  return out;
}

// Only a number can be zero here; the text "0" is not.
bool is_zero(const Json& value) { return value.is_number() && value.get<double>() == 0.0; }

}  // namespace

// The result points into `action` or at the lasting null, so it must not outlive the action it was
// read from.
const Json& action_field(const Json& action, const char* key) {
  static const Json null_value = nullptr;
  if (!action.is_object()) return null_value;
  auto found = action.find(key);
  return found == action.end() ? null_value : *found;
}

std::string action_text(const Json& action, const char* key) {
  const Json& value = action_field(action, key);
  if (value.is_string()) return value.get<std::string>();
  // Numbers count as text too, 7 giving "7"; null, booleans, lists and maps end as "".
  if (value.is_number()) return value.dump();
  return {};
}

std::optional<std::string> general_number_text(const Json& value) {
  if (!value.is_number()) return std::nullopt;
  char buffer[64];
  // At six significant digits 2.5 stays "2.5", while 1234567 becomes "1.23457e+06".
  std::snprintf(buffer, sizeof buffer, "%g", value.get<double>());
  return std::string(buffer);
}

Json descriptive_identity(const Json& action) {
  std::string name;
  std::string source = "unresolved";
  std::string status = "unknown";
  // A card name outranks the token flag: when it is present, the observed labels are not looked
  // at.
  if (!action_text(action, "card_name").empty()) {
    name = action_text(action, "card_name");
    source = "card_database_lookup";
    status = "verified";
  } else if (action_field(action, "is_token") == true) {
    const auto subtypes = cleaned_labels(action_field(action, "observed_subtypes"));
    const auto card_types = cleaned_labels(action_field(action, "observed_card_types"));
    // Subtypes tell more than card types, so they go first and keep their capitals: "Elf Warrior
    // token". With card types alone the text is lowered: "artifact creature token".
    if (!subtypes.empty()) {
      name = joined(subtypes, " ") + " token";
    } else if (card_types == std::vector<std::string>{"Creature"}) {
      name = "creature token";
    } else if (!card_types.empty()) {
      name = lower(joined(card_types, " ")) + " token";
    } else {
      name = "unresolved token";
    }
    auto power = general_number_text(action_field(action, "observed_power"));
    auto toughness = general_number_text(action_field(action, "observed_toughness"));
    // The size is added only for an observed creature with both numbers, as in "Elf token observed
    // as 1/1"; with one of them absent it is left out whole.
    if (std::find(card_types.begin(), card_types.end(), "Creature") != card_types.end() && power && toughness) {
      name += " observed as " + *power + "/" + *toughness;
    }
    // The status stays "unknown" here: a description from observed labels is not a verified card
    // name.
    source = "arena_observed_token_metadata";
  } else {
    name = "an unknown object";
  }
  Json record = Json::object();
  record["display_name"] = name;
  record["display_identity_source"] = source;
  record["official_identity_status"] = status;
  return record;
}

std::string action_actor(const Json& action, const std::optional<std::string>& player_name) {
  std::string actor = action_text(action, "actor_name");
  if (actor.empty() && action_text(action, "action_type") == "card_drawn") {
    actor = action_text(action, "active_player");
  }
  // An empty `player_name` must not match, or an action without an actor would read "You".
  if (player_name && !player_name->empty() && actor == *player_name) return "You";
  return actor.empty() ? "Unknown player" : actor;
}

std::string action_sentence(const Json& action, const std::optional<std::string>& player_name) {
  const std::string type = action_text(action, "action_type");
  const std::string actor = action_actor(action, player_name);
  const std::string card = descriptive_identity(action)["display_name"].get<std::string>();
  std::string target = action_text(action, "target_name");
  if (target.empty()) target = "Unknown target";
  const Json& amount = action_field(action, "amount");
  const std::string detail = action_text(action, "detail");

  if (type == "card_drawn") {
    // Tests the card name itself, not the display name, so an unnamed draw reads "an unknown card"
    // rather than "an unknown object".
    if (action_text(action, "card_name").empty()) return actor + " drew an unknown card.";
    return actor + " drew " + card + ".";
  }
  if (type == "land_played") return actor + " played " + card + ".";
  if (type == "spell_cast") return actor + " cast " + card + ".";
  if (type == "spell_countered") return card + " countered " + target + ".";
  if (type == "counter_added" || type == "counter_removed") {
    // A counter action without an amount, or with zero, is told as one counter. Amount 2 with
    // detail "+1/+1" on Bear gives "Bear gained 2 +1/+1 counter(s)."
    const std::string count = amount.is_null() || is_zero(amount) ? "1" : stored_amount(amount, "1");
    return target + (type == "counter_added" ? " gained " : " lost ") + count + " " +
           (detail.empty() ? "named" : detail) + " counter(s).";
  }
  if (type == "characteristics_modified") {
    return card + " modified " + target + " to " + (detail.empty() ? "new observed characteristics" : detail) + ".";
  }
  if (type == "ability_activated") return actor + " activated an ability of " + card + ".";
  if (type == "attacker_declared") return actor + " attacked with " + card + ".";
  if (type == "blocker_declared") return actor + " blocked with " + card + " against " + target + ".";
  // Unlike with counters, a zero amount is printed as it is; only an absent one reads "Unknown".
  if (type == "damage") return card + " dealt " + stored_amount(amount, "Unknown") + " damage to " + target + ".";
  if (type == "life_change")
    return target + " life changed by " + stored_amount(amount, "Unknown") + " from " + card + ".";
  if (type == "card_moved_to_command_zone") return card + " moved to the command zone.";
  if (type == "permanent_sacrificed") return card + " was sacrificed.";
  if (type == "permanent_destroyed") return card + " was destroyed.";
  if (type == "card_exiled") return card + " was exiled.";
  if (type == "card_discarded") return card + " was discarded.";
  if (type == "card_returned") return card + " was returned.";
  if (type == "card_conjured") return card + " was conjured.";
  // Catches each type not handled above, underscores made spaces, so a new action type still gets
  // a full sentence before it has a pattern of its own.
  return actor + " performed " + (type.empty() ? std::string("Unknown action") : spaced(type)) + " involving " + card +
         ".";
}

Json evidence_reference(const Json& action) {
  Json reference = Json::object();
  // Both keys are written even when the action lacks them, then with null.
  reference["sequence"] = action_field(action, "sequence");
  reference["line"] = action_field(action, "line");
  return reference;
}

}  // namespace tovrin
