/*
 * Splits a shortcut text at plus signs, turns every part but the last into modifier bits by table
 * lookup, and takes the last as the key. For example, "ctrl + alt+m" gives bits 2 | 1 = 3 and key
 * code 77.
 */
#include "desktop/shortcut_grammar.h"

#include <array>
#include <vector>

#include "common/text.h"
#include "platform/hotkey_grab.h"

namespace tovrin {

namespace {

struct ModifierName {
  std::string_view name;
  unsigned bit;
};

// Names are in upper case because the parts are upper-cased before they are compared.
constexpr std::array<ModifierName, 5> MODIFIERS{{
    {"ALT", platform::HOTKEY_ALT},
    {"CTRL", platform::HOTKEY_CONTROL},
    {"CONTROL", platform::HOTKEY_CONTROL},
    {"SHIFT", platform::HOTKEY_SHIFT},
    {"WIN", platform::HOTKEY_WIN},
}};

std::string ascii_upper_text(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

bool is_ascii_letter_or_digit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

ParsedShortcut parse_shortcut(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The comparison includes the end position so that the text after a final plus is still read, as
  // an empty part. The last part sets start to size + 1, which ends the loop.
  while (start <= text.size()) {
    std::size_t plus = text.find('+', start);
    if (plus == std::string_view::npos) plus = text.size();
    std::string part = ascii_upper_text(trimmed(text.substr(start, plus - start)));
    if (!part.empty()) parts.push_back(std::move(part));
    start = plus + 1;
  }
  if (parts.size() < 2) throw ShortcutError("Use a shortcut such as Ctrl+Alt+M.");
  unsigned bits = 0;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    bool known = false;
    for (const ModifierName& modifier : MODIFIERS) {
      if (parts[i] == modifier.name) {
        // Combining with OR makes repeats harmless: "Ctrl+Control+M" still gives 2.
        bits |= modifier.bit;
        known = true;
      }
    }
    if (!known) throw ShortcutError("Unsupported modifier: " + parts[i]);
  }
  // Only ASCII keys map to one key on every layout and to the same code
  // as a Windows virtual key; "É" or "F1" is refused like any other word.
  const std::string& last = parts.back();
  if (last.size() != 1 || !is_ascii_letter_or_digit(last[0])) {
    throw ShortcutError("The final shortcut key must be one letter or number.");
  }
  return {bits, static_cast<unsigned char>(last[0])};
}

}  // namespace tovrin
