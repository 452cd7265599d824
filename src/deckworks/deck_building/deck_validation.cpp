#include "deckworks/deck_building/deck_validation.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <limits>
#include <map>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/clock.h"
#include "common/hashing.h"
#include "common/text.h"
#include "common/unicode_text.h"
#include "deckworks/deck_building/card_key.h"
#include "state/app_paths.h"
#include "state/record_contracts.h"

namespace tovrin {

namespace {

constexpr std::int64_t INT64_LIMIT = std::numeric_limits<std::int64_t>::max();
// The copy limit of a card when the rules say nothing of it.
constexpr std::int64_t DEFAULT_COPY_LIMIT = 4;

[[noreturn]] void refuse_validation(const std::string& message) { throw DeckLocalValidationError(message); }

bool is_text(const Json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

// The texts of a list, or none when `value` is no list.  Elements that are
// not texts name no card and are left out.
std::optional<std::unordered_set<std::string>> text_set(const Json& value) {
  if (!value.is_array()) return std::nullopt;
  std::unordered_set<std::string> texts;
  for (const Json& element : value) {
    if (element.is_string()) texts.insert(element.get<std::string>());
  }
  return texts;
}

// How a claimed value reads in a sentence: a text as written, anything
// else as its JSON.
std::string claim_text(const Json& value) {
  return value.is_string() ? value.get<std::string>() : plain_json(value, false);
}

struct ProposedCard {
  std::string key;
  const Json* card_ref;  // the first reference met for the key
  std::string name;
  std::int64_t required = 0;
};

// The cards of the four zones, each key once in the order first met, with
// the per-zone counts.  Every running total is checked, so a quantity that
// 64 bits cannot add up refuses its entry instead of wrapping around.
struct ProposedDeck {
  std::vector<ProposedCard> cards;
  std::unordered_map<std::string, std::size_t> index_of;
  std::array<std::int64_t, DECK_ZONES.size()> zone_counts{};
  std::vector<std::size_t> companion_entries;  // card index per companion entry
  std::optional<std::size_t> first_commander;

  bool has_key(const std::string& key) const { return index_of.count(key) != 0; }
};

ProposedDeck read_proposed_deck(const Json& zones) {
  ProposedDeck deck;
  std::int64_t total = 0;
  for (std::size_t zone_index = 0; zone_index < DECK_ZONES.size(); ++zone_index) {
    const std::string_view zone = DECK_ZONES[zone_index];
    const Json& entries = json_member(zones, zone);
    if (!entries.is_array()) refuse_validation("Proposal zone " + std::string(zone) + " must be an array.");
    const std::string invalid_entry = "Proposal zone " + std::string(zone) + " contains an invalid entry.";
    for (const Json& entry : entries) {
      const Json& card_ref = json_member(entry, "card_ref");
      const std::optional<std::int64_t> quantity = positive_quantity(json_member(entry, "quantity"));
      if (!card_ref.is_object() || !quantity) refuse_validation(invalid_entry);

      std::string key = card_key(card_ref).value_or("unresolved:" + std::to_string(deck.cards.size()));
      auto found = deck.index_of.find(key);
      const std::int64_t already = found == deck.index_of.end() ? 0 : deck.cards[found->second].required;
      std::int64_t required = 0;
      std::int64_t zone_count = 0;
      if (__builtin_add_overflow(already, *quantity, &required) ||
          __builtin_add_overflow(deck.zone_counts[zone_index], *quantity, &zone_count) ||
          __builtin_add_overflow(total, *quantity, &total)) {
        refuse_validation(invalid_entry);
      }
      if (found == deck.index_of.end()) {
        const Json& name = json_member(card_ref, "canonical_name");
        const bool named = name.is_string() && has_visible_text(name.get_ref<const std::string&>());
        ProposedCard card{key, &card_ref, named ? name.get<std::string>() : key, 0};
        found = deck.index_of.emplace(std::move(key), deck.cards.size()).first;
        deck.cards.push_back(std::move(card));
      }
      deck.cards[found->second].required = required;
      deck.zone_counts[zone_index] = zone_count;
      if (zone == "companions") deck.companion_entries.push_back(found->second);
      if (zone == "commanders" && !deck.first_commander) deck.first_commander = found->second;
    }
  }
  return deck;
}

// Copies usable per card key.  The totals of one key can pass 64 bits only
// in a snapshot nobody could own; they stop at the largest number instead.
std::unordered_map<std::string, std::int64_t> availability(const Json& snapshot, const Json& rules, bool limited) {
  std::unordered_map<std::string, std::int64_t> available;
  if (limited) {
    const Json& quantities = json_member(rules, "available_card_quantities");
    if (!quantities.is_object()) refuse_validation("Limited validation requires exact imported-pool quantities.");
    for (const auto& [key, value] : quantities.items()) {
      const std::optional<std::int64_t> quantity = positive_quantity(value);
      if (!quantity) refuse_validation("Limited validation received an invalid imported-pool quantity.");
      available[key] = *quantity;
    }
    return available;
  }
  for (const Json& holding : json_member(snapshot, "holdings")) {
    const Json& action = json_member(holding, "normalization_action");
    if (!is_text(action, "pool") && !is_text(action, "include")) continue;
    const std::optional<std::string> key = holding_card_key(holding);
    if (!key) continue;
    const std::int64_t quantity = json_integer(json_member(holding, "logical_usable_quantity")).value_or(0);
    std::int64_t& sum = available[*key];
    if (__builtin_add_overflow(sum, std::max<std::int64_t>(quantity, 0), &sum)) sum = INT64_LIMIT;
  }
  return available;
}

// The findings of one validation, numbered across both lists in the order
// they arise.
class Findings {
 public:
  explicit Findings(std::string proposal_id) : proposal_id_(std::move(proposal_id)) {}

  void blocking_unknown(const std::string& statement) { blocking_.push_back(fact(statement, true)); }
  void non_blocking_unknown(const std::string& statement) { non_blocking_.push_back(fact(statement, true)); }
  void blocking_calculated(const std::string& statement) { blocking_.push_back(fact(statement, false)); }

  Json take_blocking() { return std::move(blocking_); }
  Json take_non_blocking() { return std::move(non_blocking_); }

 private:
  Json fact(const std::string& statement, bool unknown) {
    Json out = Json::object();
    out["fact_id"] = "validation-finding-" + std::to_string(++count_);
    out["label"] = unknown ? "unknown" : "calculated";
    out["statement"] = statement;
    out["source_refs"] = Json::array({proposal_id_});
    out["confidence"] = unknown ? "unknown" : "high";
    out["unknown_reason"] = unknown ? Json(statement) : Json(nullptr);
    return out;
  }

  std::string proposal_id_;
  std::size_t count_ = 0;
  Json blocking_ = Json::array();
  Json non_blocking_ = Json::array();
};

// The card fact of `key`, or null.
const Json* validation_fact_of(const Json& card_facts, const std::string& key) {
  if (!card_facts.is_object()) return nullptr;
  const auto found = card_facts.find(key);
  return found == card_facts.end() ? nullptr : &*found;
}

// "" without facts, "none" for a null rarity, else the rarity in lower case.
std::string rarity_of(const Json* fact) {
  if (!fact) return "";
  const Json& rarity = json_member(*fact, "rarity");
  if (rarity.is_null()) return "none";
  return rarity.is_string() ? lower(rarity.get_ref<const std::string&>()) : "";
}

// The colour identity a card must stay within.  The rules may supply it;
// a one-commander format that does not takes it from the commander's facts,
// since a Brawl deck is bound by its commander's colours.
struct ColorIdentityRule {
  std::optional<std::unordered_set<std::string>> allowed;
  std::optional<std::string> undetermined_key;  // a commander whose facts give no identity list
};

ColorIdentityRule color_identity_rule(const Json& rules, const ProposedDeck& deck, const Json& card_facts) {
  ColorIdentityRule rule;
  rule.allowed = text_set(json_member(rules, "allowed_color_identity"));
  if (rule.allowed || json_integer(json_member(rules, "commander_count")) != 1 || !deck.first_commander) return rule;
  const ProposedCard& commander = deck.cards[*deck.first_commander];
  const Json* fact = validation_fact_of(card_facts, commander.key);
  if (!fact) return rule;  // its definition is unknown, which is reported with the card
  rule.allowed = text_set(json_member(*fact, "color_identity"));
  if (!rule.allowed) rule.undetermined_key = commander.key;
  return rule;
}

// Whether `fact`'s colour identity lies within `allowed`; none when the
// fact holds no list of colour letters.
std::optional<bool> within_color_identity(const Json& fact, const std::unordered_set<std::string>& allowed) {
  const Json& identity = json_member(fact, "color_identity");
  if (!identity.is_array()) return std::nullopt;
  for (const Json& color : identity) {
    if (!color.is_string()) return std::nullopt;
    if (!allowed.count(color.get<std::string>())) return false;
  }
  return true;
}

// The first condition a structured substitution claim fails, or none.
std::optional<std::string_view> substitution_fault(const Json& claim, const Json& card_facts,
                                                   const ProposedDeck& deck) {
  const Json& value = json_member(claim, "value");
  if (!value.is_object()) return "is not a structured substitution claim";
  const auto supported_key = [&](std::string_view field) -> std::optional<std::string> {
    std::optional<std::string> key = card_key(json_member(value, field));
    if (key && !validation_fact_of(card_facts, *key)) key.reset();
    return key;
  };
  if (!supported_key("original_card_ref")) return "has no supported original-card identity";
  const std::optional<std::string> replacement = supported_key("replacement_card_ref");
  if (!replacement) return "has no supported replacement-card identity";
  if (!deck.has_key(*replacement)) return "names a replacement absent from the proposed deck";
  if (!positive_quantity(json_member(value, "quantity"))) return "has no positive exact quantity";
  return std::nullopt;
}

struct BriefingCheck {
  std::string state = "not_evaluated";
  std::vector<std::string> findings;
  std::vector<std::string> referenced_keys;  // sorted
};

// The briefing draft keeps the AI's own card references, so their keys are
// compared as the AI wrote them.
BriefingCheck check_briefing_references(const Json& proposal, const ProposedDeck& deck) {
  BriefingCheck check;
  const Json& draft = json_member(proposal, "briefing_draft");
  if (draft.is_null()) return check;
  if (!draft.is_object()) {
    check.findings.push_back("Briefing draft is not an object.");
  } else if (draft.contains("plan_items")) {
    const Json& items = draft["plan_items"];
    std::vector<std::string> keys;
    if (!items.is_array()) check.findings.push_back("Briefing plan_items is not an array.");
    for (std::size_t p = 1; items.is_array() && p <= items.size(); ++p) {
      const Json& related = json_member(items[p - 1], "related_card_refs");
      if (!related.is_array()) {
        check.findings.push_back("Briefing plan item " + std::to_string(p) + " has invalid related_card_refs.");
        continue;
      }
      for (const Json& card_ref : related) {
        std::optional<std::string> key = card_ref.is_object() ? card_key(card_ref) : std::nullopt;
        if (!key) {
          check.findings.push_back("Briefing plan item " + std::to_string(p) +
                                   " contains an unresolved card reference.");
        } else {
          keys.push_back(std::move(*key));
        }
      }
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    for (const std::string& key : keys) {
      if (!deck.has_key(key)) {
        check.findings.push_back("Briefing references " + key + ", which is absent from the proposed revision.");
      }
    }
    check.referenced_keys = std::move(keys);
  }
  check.state = check.findings.empty() ? "valid" : "invalid";
  return check;
}

Json validation_text_array(const std::vector<std::string>& texts) {
  Json out = Json::array();
  for (const std::string& text : texts) out.push_back(text);
  return out;
}

// What the validation checks a proposal against, read once from the
// request and the format rules.
struct ValidationSubject {
  std::string proposal_id;
  std::string format_id;
  const Json* zones = nullptr;
};

// The request must answer the snapshot, the IDs must be UUIDs and the rules
// must be the requested format's, or the inputs form no one decision.
ValidationSubject read_validation_subject(const Json& proposal, const std::string& proposal_set_id,
                                          const Json& snapshot, const Json& request, const Json& format_rules) {
  validate_contract(snapshot, SCHEMA_ID_COLLECTION_SNAPSHOT);
  validate_contract(request, SCHEMA_ID_DECK_BUILD_REQUEST);
  if (json_member(request, "snapshot_id") != json_member(snapshot, "snapshot_id") ||
      json_member(request, "profile_id") != json_member(snapshot, "profile_id")) {
    refuse_validation("Request and collection snapshot do not share exact profile lineage.");
  }
  const Json& proposal_id_value = json_member(proposal, "proposal_id");
  if (!proposal_id_value.is_string() || !is_canonical_uuid(proposal_id_value.get_ref<const std::string&>()) ||
      !is_canonical_uuid(proposal_set_id)) {
    refuse_validation("Proposal and proposal-set IDs must be UUIDs.");
  }
  ValidationSubject subject;
  subject.proposal_id = proposal_id_value.get_ref<const std::string&>();
  subject.zones = &json_member(proposal, "zones");
  if (!subject.zones->is_object()) refuse_validation("Proposal zones are required for local validation.");
  subject.format_id = request["format_id"].get_ref<const std::string&>();
  if (!is_text(json_member(format_rules, "format_id"), subject.format_id)) {
    refuse_validation("Format rules do not match the requested format.");
  }
  return subject;
}

// The legality verdict as it gathers: the reasons a card or the deck is
// illegal, and the reasons legality cannot be decided, each in the order met.
struct LegalityEvidence {
  std::vector<std::string> illegal;
  std::vector<std::string> unknown_reasons;
};

// The card sets of the format rules.  A missing legal set leaves legality
// open; missing basic or banned sets are empty.
struct FormatCardSets {
  bool limited = false;
  std::optional<std::unordered_set<std::string>> legal_keys;
  std::unordered_set<std::string> basic_keys;
  std::unordered_set<std::string> banned_keys;
};

FormatCardSets read_format_card_sets(const Json& format_rules) {
  FormatCardSets sets;
  sets.limited = is_text(json_member(format_rules, "availability_scope"), "limited_pool");
  sets.legal_keys = text_set(json_member(format_rules, "legal_card_keys"));
  sets.basic_keys = text_set(json_member(format_rules, "basic_land_keys")).value_or(std::unordered_set<std::string>{});
  sets.banned_keys =
      text_set(json_member(format_rules, "banned_card_keys")).value_or(std::unordered_set<std::string>{});
  return sets;
}

// What the cards establish one by one: their identity, the copies owned
// and missing, and the wildcard crafts the missing copies need.
struct CardResults {
  bool all_exact = true;
  Json identity_rows = Json::array();
  Json ownership_rows = Json::array();
  std::int64_t total_missing = 0;
  std::map<std::string, std::int64_t, std::less<>> crafts_by_rarity;
  Json craft_rows = Json::array();
  Json unknown_card_keys = Json::array();
};

// Everything one card decides, in the order its findings are numbered:
// identity, then ownership and crafts, then legality.
class CardChecker {
 public:
  CardChecker(const FormatCardSets& sets, const std::unordered_map<std::string, std::int64_t>& available,
              const Json& card_facts, const ColorIdentityRule& color_rule, const std::string& format_id,
              Findings& findings, LegalityEvidence& legality)
      : sets_(sets),
        available_(available),
        card_facts_(card_facts),
        color_rule_(color_rule),
        format_id_(format_id),
        findings_(findings),
        legality_(legality) {}

  void check(const ProposedCard& card) {
    const bool exact = check_identity(card);
    const Json* fact = validation_fact_of(card_facts_, card.key);
    check_ownership(card, fact);
    check_legality(card, fact, exact);
  }

  CardResults take_results() { return std::move(results_); }

 private:
  bool check_identity(const ProposedCard& card) {
    const bool exact = is_text(json_member(*card.card_ref, "identity_state"), "exact");
    if (!exact) {
      results_.all_exact = false;
      findings_.blocking_unknown(card.name + " has unresolved card identity.");
      legality_.unknown_reasons.push_back("identity:" + card.key);
    }
    Json identity_row = Json::object();
    identity_row["card_key"] = card.key;
    identity_row["name"] = card.name;
    identity_row["state"] = exact ? "exact" : "unresolved";
    results_.identity_rows.push_back(std::move(identity_row));
    return exact;
  }

  void check_ownership(const ProposedCard& card, const Json* fact) {
    const auto found = available_.find(card.key);
    std::int64_t usable = found == available_.end() ? 0 : found->second;
    if (sets_.basic_keys.count(card.key)) usable = std::max(usable, card.required);
    const std::int64_t missing = std::max<std::int64_t>(card.required - usable, 0);
    // Every requirement fits 64 bits and their sum does too, so no missing
    // count, nor any sum of them, can overflow.
    results_.total_missing += missing;
    Json ownership_row = Json::object();
    ownership_row["card_key"] = card.key;
    ownership_row["name"] = card.name;
    ownership_row["required"] = card.required;
    ownership_row["owned"] = usable;
    ownership_row["missing"] = missing;
    results_.ownership_rows.push_back(std::move(ownership_row));
    if (missing > 0) check_missing_copies(card, fact, usable, missing);
  }

  // A limited pool cannot craft, so a missing copy there is illegal;
  // elsewhere it is a craft of the card's rarity.
  void check_missing_copies(const ProposedCard& card, const Json* fact, std::int64_t usable, std::int64_t missing) {
    const std::string rarity = rarity_of(fact);
    if (sets_.limited) {
      legality_.illegal.push_back(card.name + " requires " + std::to_string(card.required) +
                                  " copy/copies; the supplied pool provides " + std::to_string(usable) + ".");
    } else if (std::find(WILDCARD_RARITIES.begin(), WILDCARD_RARITIES.end(), rarity) != WILDCARD_RARITIES.end()) {
      results_.crafts_by_rarity[rarity] += missing;
      Json craft = Json::object();
      craft["card_key"] = card.key;
      craft["name"] = card.name;
      craft["quantity"] = missing;
      craft["rarity"] = rarity;
      results_.craft_rows.push_back(std::move(craft));
    } else {
      results_.unknown_card_keys.push_back(card.key);
      findings_.blocking_unknown("Wildcard rarity is unknown for " + card.name + ".");
      legality_.unknown_reasons.push_back("rarity:" + card.key);
    }
  }

  void check_legality(const ProposedCard& card, const Json* fact, bool exact) {
    if (exact && sets_.banned_keys.count(card.key)) {
      legality_.illegal.push_back(card.name + " is banned in " + format_id_ + ".");
    }
    if (exact && sets_.legal_keys && !sets_.legal_keys->count(card.key)) {
      legality_.illegal.push_back(card.name + " is not in the supplied legal card set.");
    }
    if (!fact) {
      legality_.unknown_reasons.push_back("definition:" + card.key);
    } else if (color_rule_.undetermined_key == card.key) {
      legality_.unknown_reasons.push_back("color_identity:" + card.key);
    } else if (color_rule_.allowed) {
      const std::optional<bool> within = within_color_identity(*fact, *color_rule_.allowed);
      if (!within) {
        legality_.unknown_reasons.push_back("color_identity:" + card.key);
      } else if (!*within) {
        legality_.illegal.push_back(card.name + " is outside the permitted color identity.");
      }
    }
  }

  const FormatCardSets& sets_;
  const std::unordered_map<std::string, std::int64_t>& available_;
  const Json& card_facts_;
  const ColorIdentityRule& color_rule_;
  const std::string& format_id_;
  Findings& findings_;
  LegalityEvidence& legality_;
  CardResults results_;
};

// A structured substitution claim the local facts cannot support is noted,
// never accepted: the AI's claim is not a fact.
void check_substitution_claims(const Json& proposal, const Json& card_facts, const ProposedDeck& deck,
                               Findings& findings) {
  const Json& claims = json_member(proposal, "substitution_claims");
  for (std::size_t k = 1; claims.is_array() && k <= claims.size(); ++k) {
    if (const auto fault = substitution_fault(claims[k - 1], card_facts, deck)) {
      findings.non_blocking_unknown("AI substitution claim " + std::to_string(k) + " " + std::string(*fault) +
                                    "; it was not accepted as local fact.");
    }
  }
}

// The zone sizes against the format's bounds.
void check_zone_sizes(const ProposedDeck& deck, const Json& format_rules, std::vector<std::string>& construction) {
  const auto rule_number = [&](std::string_view key) { return json_integer(json_member(format_rules, key)); };
  const std::int64_t commanders = deck.zone_counts[0];
  const std::int64_t companions = deck.zone_counts[1];
  const std::int64_t mainboard = deck.zone_counts[2];
  const std::int64_t sideboard = deck.zone_counts[3];
  const std::int64_t mainboard_min = rule_number("mainboard_min").value_or(0);
  if (mainboard < mainboard_min) {
    construction.push_back("Mainboard has " + std::to_string(mainboard) + "; minimum is " +
                           std::to_string(mainboard_min) + ".");
  }
  if (const auto max = rule_number("mainboard_max"); max && mainboard > *max) {
    construction.push_back("Mainboard has " + std::to_string(mainboard) + "; maximum is " + std::to_string(*max) + ".");
  }
  if (const auto max = rule_number("sideboard_max"); max && sideboard > *max) {
    construction.push_back("Sideboard has " + std::to_string(sideboard) + "; maximum is " + std::to_string(*max) + ".");
  }
  if (const auto required = rule_number("commander_count"); required && commanders != *required) {
    construction.push_back("Commander count is " + std::to_string(commanders) + "; required count is " +
                           std::to_string(*required) + ".");
  }
  if (const auto max = rule_number("companion_max"); max && companions > *max) {
    construction.push_back("Companion count is " + std::to_string(companions) + "; maximum is " + std::to_string(*max) +
                           ".");
  }
}

// A companion must be one the format permits as a companion.
void check_companions(const ProposedDeck& deck, const Json& format_rules, LegalityEvidence& legality) {
  if (deck.companion_entries.empty()) return;
  const auto companion_keys = text_set(json_member(format_rules, "companion_legal_keys"));
  if (!companion_keys) legality.unknown_reasons.push_back("companion_scope");
  for (const std::size_t index : deck.companion_entries) {
    const ProposedCard& card = deck.cards[index];
    if (companion_keys && !companion_keys->count(card.key)) {
      legality.illegal.push_back(card.name + " is not permitted as a companion.");
    }
  }
}

// The format's copy limit: one in a singleton format, else the rules'
// own (none when they state no number), else the usual four.
std::optional<std::int64_t> format_copy_limit_of(const Json& format_rules) {
  const Json& singleton = json_member(format_rules, "singleton");
  if (singleton.is_boolean() && singleton.get<bool>()) return 1;
  if (format_rules.is_object() && format_rules.contains("copy_limit")) return json_integer(format_rules["copy_limit"]);
  return DEFAULT_COPY_LIMIT;
}

// The copies of each card against its limit: its own fact's limit first,
// else the format's (one in a singleton format); basic lands have none.
void check_copy_limits(const ProposedDeck& deck, const Json& format_rules, const FormatCardSets& sets,
                       const Json& card_facts, std::vector<std::string>& construction) {
  const std::optional<std::int64_t> format_copy_limit = format_copy_limit_of(format_rules);
  for (const ProposedCard& card : deck.cards) {
    if (sets.basic_keys.count(card.key)) continue;
    std::optional<std::int64_t> limit = format_copy_limit;
    if (const Json* fact = validation_fact_of(card_facts, card.key)) {
      if (const auto own = positive_quantity(json_member(*fact, "copy_limit"))) limit = own;
    }
    if (limit && card.required > *limit) {
      construction.push_back(card.name + " has " + std::to_string(card.required) + " copies; limit is " +
                             std::to_string(*limit) + ".");
    }
  }
}

// "legal", "illegal" or "unknown": a legality source that is not current
// decides nothing.
std::string legality_state(const Json& source_state, LegalityEvidence& legality, Findings& findings) {
  if (!is_text(source_state, "current")) {
    findings.blocking_unknown("Legality source is stale or unavailable.");
    legality.unknown_reasons.push_back("legality_source");
    return "unknown";
  }
  if (!legality.illegal.empty()) return "illegal";
  if (!legality.unknown_reasons.empty()) return "unknown";
  return "legal";
}

// The crafts per rarity against the request's wildcard budget.
struct BudgetResult {
  Json by_rarity = Json::object();
  bool any_crafts = false;
  bool budget_unknown = false;
  bool over_budget = false;
};

BudgetResult check_budget(const Json& request,
                          const std::map<std::string, std::int64_t, std::less<>>& crafts_by_rarity) {
  const Json& budget = json_member(request, "wildcard_budget");
  BudgetResult result;
  for (const std::string_view rarity : WILDCARD_RARITIES) {
    const auto crafts = crafts_by_rarity.find(rarity);
    const std::int64_t required = crafts == crafts_by_rarity.end() ? 0 : crafts->second;
    const std::optional<std::int64_t> maximum = json_integer(json_member(budget, rarity));
    std::string state = "unknown";
    if (maximum) state = required <= *maximum ? "within_budget" : "over_budget";
    result.any_crafts = result.any_crafts || required > 0;
    result.budget_unknown = result.budget_unknown || (required > 0 && !maximum);
    result.over_budget = result.over_budget || state == "over_budget";
    Json row = Json::object();
    row["required"] = required;
    row["maximum"] = optional_json(maximum);
    row["state"] = state;
    result.by_rarity[std::string(rarity)] = std::move(row);
  }
  return result;
}

// The one verdict: a broken deck first, then illegality, then anything
// unknown, then what building it costs.
std::string overall_result(bool construction_valid, const std::string& legality, const CardResults& cards,
                           const BudgetResult& budget) {
  if (!construction_valid) return "invalid";
  if (legality == "illegal") return "illegal";
  if (legality == "unknown" || !cards.unknown_card_keys.empty()) return "unknown";
  if (!budget.any_crafts) return "pass_buildable_now";
  if (budget.budget_unknown) return "unknown";
  if (budget.over_budget) return "over_budget";
  return "pass_within_budget";
}

// The record's envelope and subject, up to its format.
Json validation_record_head(const ValidationSubject& subject, const std::string& proposal_set_id, const Json& snapshot,
                            const std::string& overall, const std::optional<std::string>& validation_id,
                            const std::optional<std::string>& created_at_utc) {
  const std::string id = validation_id.value_or(new_uuid4());
  Json record = Json::object();
  record["schema_id"] = SCHEMA_ID_DECK_VALIDATION_RESULT;
  record["schema_version"] = SCHEMA_VERSION;
  record["record_id"] = id;
  record["created_at_utc"] = created_at_utc.value_or(utc_iso_z(std::chrono::system_clock::now()));
  record["tovrin_version"] = VERSION;
  record["profile_id"] = snapshot["profile_id"];
  record["source_record_ids"] = Json::array({subject.proposal_id, snapshot["snapshot_id"]});
  Json provenance = Json::object();
  provenance["producer"] = "deterministic_local_deck_validator";
  provenance["proposal_set_id"] = proposal_set_id;
  record["provenance"] = std::move(provenance);
  record["validation_state"] = overall == "unknown" ? "valid_with_warnings" : "valid";
  record["validation_messages"] = Json::array();
  record["validation_id"] = id;
  record["subject_type"] = "ai_proposal";
  record["subject_id"] = subject.proposal_id;
  record["snapshot_id"] = snapshot["snapshot_id"];
  record["format_id"] = subject.format_id;
  return record;
}

// The sources the validation stood on: the legality source as the rules
// name it, and the card definitions of the snapshot.
void add_source_results(Json& record, const Json& format_rules, const Json& snapshot, const Json& card_facts) {
  const Json& source_state = json_member(format_rules, "source_state");
  Json legality_source = Json::object();
  const bool stated = source_state.is_string() && !source_state.get_ref<const std::string&>().empty();
  legality_source["state"] = stated ? source_state : Json("unknown");
  for (const std::string_view key : {"source_id", "version", "effective_at"}) {
    legality_source[std::string(key)] = json_member(format_rules, key);
  }
  record["legality_source"] = std::move(legality_source);

  Json definitions = Json::object();
  definitions["version"] = snapshot["card_database_version"];
  definitions["supplied_fact_count"] = card_facts.is_object() ? card_facts.size() : 0;
  record["card_definition_source"] = std::move(definitions);
}

void add_card_results(Json& record, CardResults cards, BudgetResult budget) {
  Json identity = Json::object();
  identity["state"] = cards.all_exact ? "exact" : "unknown";
  identity["cards"] = std::move(cards.identity_rows);
  record["identity_result"] = std::move(identity);

  Json ownership = Json::object();
  ownership["cards"] = std::move(cards.ownership_rows);
  ownership["total_missing"] = cards.total_missing;
  record["ownership_result"] = std::move(ownership);

  Json wildcards = Json::object();
  wildcards["by_rarity"] = std::move(budget.by_rarity);
  wildcards["crafts"] = std::move(cards.craft_rows);
  wildcards["unknown_card_keys"] = std::move(cards.unknown_card_keys);
  record["wildcard_result"] = std::move(wildcards);
}

void add_deck_results(Json& record, const ProposedDeck& deck, const std::vector<std::string>& construction,
                      const std::string& legality, const LegalityEvidence& evidence, const BriefingCheck& briefing) {
  Json construction_result = Json::object();
  construction_result["state"] = construction.empty() ? "valid" : "invalid";
  construction_result["mainboard_count"] = deck.zone_counts[2];
  construction_result["sideboard_count"] = deck.zone_counts[3];
  construction_result["commander_count"] = deck.zone_counts[0];
  construction_result["companion_count"] = deck.zone_counts[1];
  construction_result["findings"] = validation_text_array(construction);
  record["construction_result"] = std::move(construction_result);

  Json legality_result = Json::object();
  legality_result["state"] = legality;
  legality_result["findings"] = validation_text_array(evidence.illegal);
  legality_result["unknown_reasons"] = validation_text_array(evidence.unknown_reasons);
  record["legality_result"] = std::move(legality_result);

  Json briefing_result = Json::object();
  briefing_result["state"] = briefing.state;
  briefing_result["findings"] = validation_text_array(briefing.findings);
  briefing_result["referenced_card_keys"] = validation_text_array(briefing.referenced_keys);
  record["briefing_consistency_result"] = std::move(briefing_result);
}

}  // namespace

std::optional<std::int64_t> positive_quantity(const Json& value) {
  const std::optional<std::int64_t> number = json_integer(value);
  if (!number || *number < 1) return std::nullopt;
  return number;
}

// The findings are numbered in the order they arise, so the steps run in
// a fixed order: the cards one by one, the substitution claims, the
// construction, legality and briefing findings, then the legality source.
Json validate_deck_proposal_locally(const Json& proposal, const std::string& proposal_set_id, const Json& snapshot,
                                    const Json& request, const Json& card_facts, const Json& format_rules,
                                    const std::optional<std::string>& validation_id,
                                    const std::optional<std::string>& created_at_utc) {
  const ValidationSubject subject = read_validation_subject(proposal, proposal_set_id, snapshot, request, format_rules);
  const FormatCardSets sets = read_format_card_sets(format_rules);
  const std::unordered_map<std::string, std::int64_t> available = availability(snapshot, format_rules, sets.limited);
  const ProposedDeck deck = read_proposed_deck(*subject.zones);

  LegalityEvidence evidence;
  if (!sets.legal_keys) evidence.unknown_reasons.push_back("legality_scope");
  const Json& claim = json_member(proposal, "format_claim");
  if (!claim.is_null() && !is_text(claim, subject.format_id)) {
    evidence.illegal.push_back("Proposal claims format " + claim_text(claim) + "; requested format is " +
                               subject.format_id + ".");
  }
  const ColorIdentityRule color_rule = color_identity_rule(format_rules, deck, card_facts);

  Findings findings(subject.proposal_id);
  CardChecker checker(sets, available, card_facts, color_rule, subject.format_id, findings, evidence);
  for (const ProposedCard& card : deck.cards) checker.check(card);
  CardResults cards = checker.take_results();
  check_substitution_claims(proposal, card_facts, deck, findings);

  std::vector<std::string> construction;
  check_zone_sizes(deck, format_rules, construction);
  check_companions(deck, format_rules, evidence);
  check_copy_limits(deck, format_rules, sets, card_facts, construction);

  const BriefingCheck briefing = check_briefing_references(proposal, deck);
  for (const std::string& finding : construction) findings.blocking_calculated(finding);
  for (const std::string& reason : evidence.illegal) findings.blocking_calculated(reason);
  for (const std::string& finding : briefing.findings) findings.blocking_calculated(finding);
  const std::string legality = legality_state(json_member(format_rules, "source_state"), evidence, findings);

  BudgetResult budget = check_budget(request, cards.crafts_by_rarity);
  const bool construction_valid = construction.empty() && briefing.findings.empty();
  const std::string overall = overall_result(construction_valid, legality, cards, budget);

  Json record = validation_record_head(subject, proposal_set_id, snapshot, overall, validation_id, created_at_utc);
  add_source_results(record, format_rules, snapshot, card_facts);
  add_card_results(record, std::move(cards), std::move(budget));
  add_deck_results(record, deck, construction, legality, evidence, briefing);
  record["overall_result"] = overall;
  record["blocking_findings"] = findings.take_blocking();
  record["non_blocking_findings"] = findings.take_non_blocking();
  validate_contract(record, SCHEMA_ID_DECK_VALIDATION_RESULT);
  return record;
}

}  // namespace tovrin
