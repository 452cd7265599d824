/*
 * Escapes byte by byte in a single pass, so UTF-8 sequences pass through unchanged and already
 * escaped text is escaped again.
 */
#include "dashboard/html_text.h"

namespace tovrin {

std::string html_escaped(std::string_view text) {
  std::string out;
  // Only a minimum: every replacement lengthens the text.
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#x27;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace tovrin
