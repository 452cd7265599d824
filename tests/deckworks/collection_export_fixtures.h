// A reviewed collection snapshot record with chosen holdings, for the
// collection export tests.
#pragma once

#include <optional>
#include <vector>
#include <string>

#include "common/json.h"
#include "state/contract_fixtures.h"

namespace tovrin::export_fixtures {

// The tests fill this by position, so a change in the order of the fields would change what their
// lists mean. A missing Arena id makes the holding unresolved.
struct Holding {
  std::optional<long long> arena_id;
  std::string name;
  std::optional<std::string> set_code;
  std::optional<std::string> collector_number;
  int usable = 1;
};

inline Json holding(const Holding& h) {
  // The printing id is built from the name and the collector number, such as Forest-281, and is
  // null when there is no number.
  Json card{{"arena_id", h.arena_id ? Json(*h.arena_id) : Json(nullptr)},
            {"canonical_name", h.name},
            {"logical_card_id", nullptr},
            {"printing_id", h.collector_number ? Json(h.name + "-" + *h.collector_number) : Json(nullptr)},
            {"set_code", h.set_code ? Json(*h.set_code) : Json(nullptr)},
            {"collector_number", h.collector_number ? Json(*h.collector_number) : Json(nullptr)},
            {"identity_state", h.arena_id ? "exact" : "unresolved"}};
  // Both quantities come from the same count, and a count of 0 also turns the action from include
  // to manual_review.
  return Json{{"card_ref", card},
              {"exact_printing_quantity", h.usable},
              {"logical_usable_quantity", h.usable},
              {"collectibility", "collectible"},
              {"normalization_action", h.usable > 0 ? "include" : "manual_review"},
              {"source_refs", {"row:2"}},
              {"evidence_label", "observed_locally"},
              {"warnings", Json::array()}};
}

// Everything but the holdings stays as the contract fixture has it, so a test can change one other
// field to spoil the record.
inline Json snapshot_with(const std::vector<Holding>& holdings) {
  Json record = contract_fixtures::collection_snapshot();
  record["holdings"] = Json::array();
  for (const Holding& h : holdings) record["holdings"].push_back(holding(h));
  return record;
}

}  // namespace tovrin::export_fixtures
