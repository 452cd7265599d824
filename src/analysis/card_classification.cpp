/*
 * Sorts a rules text into interaction types by running a fixed set of ICU regular expressions over
 * it. classify_card takes the text from the card record and passes it to classify_rules_text,
 * which flattens line breaks, tests the patterns and adds a type for each test that holds. The
 * patterns are compiled together on first use and shared by later calls, while each search makes a
 * matcher of its own. The two text helpers also serve the card roles of the performance report.
 */
#include "analysis/card_classification.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <stdexcept>

namespace tovrin {

const std::vector<std::string> INTERACTION_TYPES = {"targeted_removal", "damage_spell", "sacrifice_effect",
                                                    "counterspell",     "bounce",       "exile",
                                                    "mass_removal",     "board_wipe"};

struct RulesTextPattern::Compiled {
  std::unique_ptr<icu::RegexPattern> pattern;
};

RulesTextPattern::RulesTextPattern(std::string_view pattern) : compiled_(std::make_unique<Compiled>()) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError where{};
  const icu::UnicodeString source =
      icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
  compiled_->pattern.reset(icu::RegexPattern::compile(source, UREGEX_CASE_INSENSITIVE | UREGEX_DOTALL, where, status));
  if (U_FAILURE(status) || !compiled_->pattern) {
    // The patterns are the program's own; a bad one is a programming fault.
    throw std::logic_error("A rules-text pattern could not be compiled: " + std::string(pattern));
  }
}

// Defined here because the unique_ptr member can delete Compiled only where that struct is
// complete.
RulesTextPattern::~RulesTextPattern() = default;

bool RulesTextPattern::found_in(std::string_view text) const {
  // The matcher refers to this string instead of copying it, so the string has to be a named local
  // that outlives the search.
  const icu::UnicodeString subject =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(subject, status));
  // A matcher that cannot be made, or a search that ends in an ICU error, counts as no match, so
  // the card lacks that type and the caller sees no error.
  if (U_FAILURE(status) || !matcher) return false;
  const bool found = matcher->find(status);
  return U_SUCCESS(status) && found;
}

std::string rules_text_of(const Json& card) {
  if (!card.is_object()) return {};
  auto found = card.find("oracle_text");
  if (found == card.end() || !found->is_string()) return {};
  return found->get<std::string>();
}

std::string lower_text(std::string_view text) {
  icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  unicode.toLower();
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

namespace {

// The damage phrase needs text between the verb and "damage": a bare
// "deals damage" is how creatures describe combat, not a damage spell.
constexpr const char* DAMAGE_PHRASE = "deals? .* damage";
constexpr const char* RETURN_PHRASE = "return .* to .* hand";

struct Patterns {
  RulesTextPattern counterspell{"\\bcounter target (?:spell|activated ability|triggered ability)"};
  RulesTextPattern damage{DAMAGE_PHRASE};
  RulesTextPattern sacrifice{"\\bsacrifices?\\b"};
  RulesTextPattern bounce{RETURN_PHRASE};
  RulesTextPattern exile{"\\bexile\\b"};
  RulesTextPattern target{"\\btarget\\b"};
  RulesTextPattern destroy{"\\bdestroy\\b"};
  // The mass-removal phrases.
  RulesTextPattern wipe{
      "destroy all"
      "|exile all"
      "|all creatures get -[0-9]+/-[0-9]+"
      "|deals? .* damage to each creature"
      "|each creature.*(?:destroy|exile)"
      "|each player sacrifices? (?:all|\\w+ creatures?)"};
};

const Patterns& patterns() {
  static const Patterns compiled;
  return compiled;
}

void add_type(std::vector<std::string>& types, const char* type) {
  if (std::find(types.begin(), types.end(), type) == types.end()) types.emplace_back(type);
}

}  // namespace

std::vector<std::string> classify_rules_text(std::string_view rules_text) {
  std::vector<std::string> types;
  if (rules_text.empty()) return types;
  std::string text(rules_text);
  // The patterns write the gaps inside their phrases as plain spaces, so "destroy" and "all" on
  // two lines would not match "destroy all" without this.
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  const Patterns& p = patterns();
  // Kept in variables because each result is used twice: for its own type and for targeted removal
  // below.
  const bool damage = p.damage.found_in(text);
  const bool returns = p.bounce.found_in(text);
  const bool exile = p.exile.found_in(text);
  if (p.counterspell.found_in(text)) add_type(types, "counterspell");
  if (damage) add_type(types, "damage_spell");
  if (p.sacrifice.found_in(text)) add_type(types, "sacrifice_effect");
  if (returns) add_type(types, "bounce");
  if (exile) add_type(types, "exile");
  // The words may stand anywhere in the text. "Destroy target creature." gives targeted_removal
  // alone, as destroying has no type of its own; "Exile target creature." gives exile and then
  // targeted_removal.
  if (p.target.found_in(text) && (p.destroy.found_in(text) || exile || damage || returns)) {
    add_type(types, "targeted_removal");
  }
  if (p.wipe.found_in(text)) {
    add_type(types, "mass_removal");
    const std::string lower = lower_text(text);
    // A plain substring search, so plurals count: "Destroy all creatures." gives mass_removal and
    // board_wipe, while "Destroy all lands." stops at mass_removal.
    for (const char* word : {"creature", "permanent", "artifact", "enchantment", "planeswalker"}) {
      if (lower.find(word) != std::string::npos) {
        add_type(types, "board_wipe");
        break;
      }
    }
  }
  return types;
}

std::vector<std::string> classify_card(const Json& card) { return classify_rules_text(rules_text_of(card)); }

}  // namespace tovrin
