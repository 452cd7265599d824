/*
 * Copies text with its letters lowered or its outer blanks dropped, handing each byte to the C
 * character calls as unsigned.
 */
#include "common/text.h"

#include <algorithm>
#include <cctype>

namespace tovrin {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string trimmed(std::string_view text) {
  auto not_space = [](unsigned char c) { return !std::isspace(c); };
  const auto first = std::find_if(text.begin(), text.end(), not_space);
  const auto last = std::find_if(text.rbegin(), text.rend(), not_space).base();
  // All-blank text leaves `first` at the end and `last` at the beginning.
  return first < last ? std::string(first, last) : std::string();
}

}  // namespace tovrin
