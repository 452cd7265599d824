// HTML character references decode as the HTML5 rules (and python3's
// html.unescape) decode them.
#include "common/html_text.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

TEST(HtmlText, DecodesCharacterReferencesByTheHtml5Rules) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"&amp;", "&"},
      {"&amp", "&"},  // a legacy name needs no ";"
      {"&ampx", "&x"},
      {"&AMP;", "&"},
      {"&mdash;", "\u2014"},
      {"&#8212;", "\u2014"},
      {"&#x2014;", "\u2014"},
      {"&#X2014", "\u2014"},
      {"&#99999999;", "\uFFFD"},
      {"&#x110000;", "\uFFFD"},
      {"&#xD800;", "\uFFFD"},
      {"&#0;", "\uFFFD"},
      {"&#128;", "\u20AC"},  // the Windows-1252 meaning
      {"&#x81;", "\u0081"},
      {"&#13;", "\r"},
      {"&#1;", ""},  // a control a reference never produces
      {"&#65", "A"},
      {"&#", "&#"},
      {"&#x;", "&#x;"},
      {"&;", "&;"},
      {"& amp;", "& amp;"},
      {"&notin;", "\u2209"},
      {"&notit;", "\u00ACit;"},  // the longest known prefix, the rest kept
      {"&noti", "\u00ACi"},
      {"&unknown;", "&unknown;"},
      {"a&lt;b&gt;c", "a<b>c"},
      {"&amp;amp;", "&amp;"},
      {"&NotNestedGreaterGreater;", "\u2AA2\u0338"},
      {"&ampé", "&é"},
      {"plain Straße", "plain Straße"},
      {"", ""},
  };
  for (const auto& [text, decoded] : cases) EXPECT_EQ(decode_html_character_references(text), decoded) << text;
}

}  // namespace
}  // namespace tovrin
