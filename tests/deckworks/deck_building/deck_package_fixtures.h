// Packages the deck-building tests build: a Standard request on the
// describe path over the fixture snapshot (with holdings that must never
// reach a package), and a Draft pool resolved from a pasted export.
#pragma once

#include <set>
#include <string>

#include "carddata/card_lookup.h"
#include "deckworks/deck_building/deck_build_package.h"
#include "deckworks/deck_building/deck_facts.h"
#include "deckworks/deck_building/deck_request_fixtures.h"
#include "deckworks/deck_building/limited_pool_import.h"

namespace tovrin::deck_package_fixtures {

using namespace deck_request_fixtures;

// The Draft package's ids differ from the Standard one's, so both can be
// saved side by side.
inline const std::vector<std::string> DRAFT_IDS = {"d4d4d4d4-aaaa-4aaa-8aaa-aaaaaaaaaaaa",
                                                   "d5d5d5d5-bbbb-4bbb-8bbb-bbbbbbbbbbbb",
                                                   "d6d6d6d6-cccc-4ccc-8ccc-cccccccccccc"};
inline const std::string GENERATED_AT = "2026-03-22T12:40:00Z";

CardLookup lookup();

// The fixture snapshot plus holdings that must never reach a package.
Json snapshot();

struct Built {
  DeckBuildRequestPreview request;
  DeckBuildPackageInput input;
};

Built standard_describe(IdFactory ids = fixed_ids());

Built draft_pool(const std::string& paste = "Deck\n2 Lightning Strike\nSideboard\n1 Shock\n3 Forest",
                 const std::string& format_id = "draft");

}  // namespace tovrin::deck_package_fixtures
