// One valid record of each deck-building kind, forming one consistent
// chain under one profile: snapshot <- build request <- proposal set <-
// validation result <- selected revision <-> briefing <- debrief, and a
// reference deck beside them.  The request's sharing preview is an outside
// record (SHARING_PREVIEW_ID).  Tests copy a record and change one thing.
#pragma once

#include <string>

#include "common/hashing.h"
#include "common/json.h"

namespace tovrin::contract_fixtures {

inline const std::string PROFILE_ID = "profile-main";
inline const std::string SNAPSHOT_ID = "11111111-1111-4111-8111-111111111111";
inline const std::string REQUEST_ID = "22222222-2222-4222-8222-222222222222";
inline const std::string REFERENCE_DECK_ID = "33333333-3333-4333-8333-333333333333";
inline const std::string PROPOSAL_SET_ID = "44444444-4444-4444-8444-444444444444";
inline const std::string PROPOSAL_ID = "44444444-4444-4444-8444-4444444444a1";
inline const std::string VALIDATION_ID = "55555555-5555-4555-8555-555555555555";
inline const std::string REVISION_ID = "66666666-6666-4666-8666-666666666666";
inline const std::string BRIEFING_ID = "77777777-7777-4777-8777-777777777777";
inline const std::string DEBRIEF_ID = "88888888-8888-4888-8888-888888888888";
inline const std::string DECK_ID = "99999999-9999-4999-8999-999999999999";
inline const std::string SHARING_PREVIEW_ID = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
inline const std::string OTHER_ID = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";

Json envelope(const std::string& schema_id, const std::string& record_id, Json sources);

Json card_ref(int arena_id, const std::string& printing_id);

Json deck_zones();

Json hash_of(const std::string& text);

Json evidence_fact(const std::string& fact_id);

Json plan_item(const std::string& plan_item_id);

Json collection_snapshot();

Json deck_build_request();

Json reference_deck();

Json ai_deck_proposal();

Json deck_validation_result();

Json selected_deck_revision();

inline const std::string BRIEFING_MARKDOWN = "# Plan\n\nAttack early; keep burn for blockers.\n";
inline const std::string QUICK_MARKDOWN = "Keep two lands and a one-drop.";

Json deck_briefing();

Json plan_aware_debrief();

}  // namespace tovrin::contract_fixtures
