// Potential interaction of a card, read from its rules text: whether it can
// counter, deal damage, force a sacrifice, bounce, exile, remove a chosen
// permanent or sweep the board.  Words are matched whole and in any letter
// case, with Unicode word boundaries, so "destroyed" or "targets" never
// pass for "destroy" or "target".
//
// Read by the interaction analysis (every cast spell) and the gameplay
// insights (rules-text phrases); both hand in card records of the card
// index, whose `oracle_text` holds the rules text.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace tovrin {

// The interaction types in report order.
extern const std::vector<std::string> INTERACTION_TYPES;

// The potential interaction types of a card record, in test order, each
// once; empty for a record without rules text.
std::vector<std::string> classify_card(const Json& card);
// The same for a rules text.
std::vector<std::string> classify_rules_text(std::string_view rules_text);

// A card record's rules text (`oracle_text`), or empty when it has none.
std::string rules_text_of(const Json& card);
// A text in lower case by Unicode rules (UTF-8 in and out).
std::string lower_text(std::string_view text);

// A case-insensitive pattern over rules text, compiled once.  `.` matches
// every character, line breaks included; `\b` is a boundary between a
// Unicode word character and anything else.
class RulesTextPattern {
 public:
  explicit RulesTextPattern(std::string_view pattern);
  ~RulesTextPattern();
  RulesTextPattern(const RulesTextPattern&) = delete;
  RulesTextPattern& operator=(const RulesTextPattern&) = delete;

  // True when the pattern matches somewhere in the UTF-8 text.
  bool found_in(std::string_view text) const;

 private:
  struct Compiled;
  std::unique_ptr<Compiled> compiled_;
};

}  // namespace tovrin
