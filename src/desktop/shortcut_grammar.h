// The grammar of the Player Notes shortcut text ("Ctrl+Alt+M"): modifier
// names joined by "+" and one final ASCII letter or digit.  Read by
// GlobalHotkey at start-up and by the settings window before it saves a
// shortcut; it touches nothing else.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace tovrin {

// A shortcut text the grammar refuses; the message is the player's sentence.
class ShortcutError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// (modifier bits, key code): ALT 1, CTRL and CONTROL 2, SHIFT 4, WIN 8 (the
// platform's HOTKEY_* bits); the key code is the upper-cased character's
// code, as Windows' virtual-key codes have it for A-Z and 0-9.
using ParsedShortcut = std::pair<unsigned, unsigned>;

// Parts are split at "+", trimmed of ASCII blanks and upper-cased; empty
// parts are dropped.  Throws ShortcutError for any text outside the
// grammar, whatever its bytes.
ParsedShortcut parse_shortcut(std::string_view text);

}  // namespace tovrin
