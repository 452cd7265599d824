// What the deck-building tests start from: the contract fixtures' snapshot
// and revision, fixed ids, and the request input a test changes one field
// of.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/json.h"
#include "deckworks/deck_building/deck_build_request.h"
#include "state/contract_fixtures.h"

namespace tovrin::deck_request_fixtures {

using contract_fixtures::PROFILE_ID;
using contract_fixtures::REVISION_ID;
using contract_fixtures::SNAPSHOT_ID;
inline const std::string CREATED_AT = "2026-03-22T12:32:00Z";
inline const std::vector<std::string> DRAWN_IDS = {"d1d1d1d1-aaaa-4aaa-8aaa-aaaaaaaaaaaa",
                                                   "d2d2d2d2-bbbb-4bbb-8bbb-bbbbbbbbbbbb",
                                                   "d3d3d3d3-cccc-4ccc-8ccc-cccccccccccc"};

Json snapshot();

Json revision(const std::string& profile_id = PROFILE_ID);

// Hands out `ids` in order, then more fresh-looking ones.
IdFactory fixed_ids(std::vector<std::string> ids = DRAWN_IDS);

BuildRequestInput describe_input();

BuildRequestInput reference_input(const std::string& format_id, const std::string& text);

}  // namespace tovrin::deck_request_fixtures
