// Hiding opponents in a package: every opponent display name becomes the
// label of its game ("Opponent 2").  Identity fields (opponent_name,
// actor_name, target_name, a replay object's controller and owner, the
// game summary's opponent) are replaced when they hold exactly a name.
// In every other text a name goes wherever it stands as written, inside
// other words too ("xxZedrickyy", "Zedrick_alt", "太郎が" with no space
// before the particle), and as a whole word in any letter case, so a note
// that says "zedrick" loses it too while the word "local" survives an
// opponent called "Al".  Each text is rewritten in one pass, longest name
// first, and an inserted label is never scanned again.
//
// Pure; called by build_package for games, notes and the deck context.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"

namespace tovrin {

// Names with their labels; the longest names are tried first.
class OpponentNames {
 public:
  // Later entries of the same name replace earlier ones; blank names are
  // ignored.
  void add(const std::string& name, const std::string& label);
  bool empty() const { return names_.empty(); }

  // The label when `text` is exactly one of the names.
  const std::string* exact(std::string_view text) const;
  // `text` with every occurrence of a name replaced.
  std::string in_free_text(std::string_view text) const;
  // A copy of `value` with every text replaced, at any depth; keys,
  // numbers, booleans and null stay.
  Json in_value(const Json& value) const;

 private:
  struct Name {
    std::string text;
    std::u32string points;
    std::u32string folded;
    std::string label;
  };
  std::vector<Name> names_;  // longest first
};

}  // namespace tovrin
