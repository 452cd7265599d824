// Basic lands known by name when the card lookup has no type lines.
#include "carddata/basic_lands.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// The match is on the whole name and its exact case: lower-case "forest", the longer "Swamp
// Mosquito" and a snow prefix before a name that is no basic all give an empty text. Wastes have
// no subtype, so their line ends without a dash.
TEST(BasicLands, EveryBasicNameHasItsTypeLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"Plains", "Basic Land \u2014 Plains"},
      {"Island", "Basic Land \u2014 Island"},
      {"Swamp", "Basic Land \u2014 Swamp"},
      {"Mountain", "Basic Land \u2014 Mountain"},
      {"Forest", "Basic Land \u2014 Forest"},
      {"Wastes", "Basic Land"},
      {"Snow-Covered Forest", "Basic Snow Land \u2014 Forest"},
      {"Snow-Covered Wastes", "Basic Snow Land"},
      {"forest", ""},
      {"Snow-Covered Goblin", ""},
      {"Swamp Mosquito", ""},
      {"", ""},
  };
  for (const auto& [name, type_line] : cases) EXPECT_EQ(basic_land_type_line(name), type_line) << name;
}

// A type line in the record wins even where it disagrees with the name; a null one counts as
// absent.
TEST(BasicLands, ARecordsOwnTypeLineComesFirst) {
  EXPECT_EQ(known_type_line(Json{{"name", "Swamp"}, {"type_line", "Land"}}), "Land");
  EXPECT_EQ(known_type_line(Json{{"name", "Swamp"}}), "Basic Land \u2014 Swamp");
  EXPECT_EQ(known_type_line(Json{{"name", "Swamp"}, {"type_line", nullptr}}), "Basic Land \u2014 Swamp");
  EXPECT_EQ(known_type_line(Json{{"name", "Shock"}}), "");
  // No record at all: the name given decides.
  EXPECT_EQ(known_type_line(Json(), "Island"), "Basic Land \u2014 Island");
  // A fallback name that is no basic gives an empty text.
  EXPECT_EQ(known_type_line(Json(), "Shock"), "");
}

}  // namespace
}  // namespace tovrin
