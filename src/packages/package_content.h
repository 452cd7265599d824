// The content of an AI Analysis Package before any file exists: the deck
// context of the selection, the selected games resolved and cleaned (the
// allow-listed keys only, opponents hidden on request, timelines, replay
// and unresolved objects as the content switches say), the Player Notes
// that may enter, and the deck section with its scoped record.
//
// Reads the stored dashboard data, the notes store (list only, never a
// change) and, through the runtime card lookup, the card lookup file and
// Arena's card database.  Called by build_package.
#pragma once

#include <set>
#include <string>

#include "carddata/card_lookup.h"
#include "common/json.h"
#include "packages/opponent_names.h"
#include "packages/package_record_steps.h"
#include "packages/package_selection.h"
#include "packages/runtime_card_lookup.h"
#include "state/note_store.h"

namespace tovrin {

struct PreparedPackage {
  Json deck;            // the resolved deck context
  Json selected_games;  // the selected games, resolved
  Json games;           // the cleaned games with their exported notes
  Json notes;           // the exported notes, in timestamp order
  Json unassigned_notes;
  std::set<std::string> excluded_note_ids;
  OpponentNames opponent_names;
  CardLookup lookup;
};

// Every preparation step; raises PackageAssociationError when a chosen
// note does not fit the selection.
PreparedPackage prepare_package(const Json& data, const NoteStore& notes, const AnalysisPackageRequest& request,
                                const RuntimeCardLookupSource& cards, const PackageRecordSteps& steps);

// The privacy notice of the manifest and the README.
std::string privacy_notice(bool opponents_anonymized);

// The deck section: the deck context scoped to the selected games (whole-
// deck analytics only for the complete history of a deck), opponents
// hidden on request, projected by the deck allow-list.
Json package_deck_section(const Json& data, const PreparedPackage& prepared, const AnalysisPackageRequest& request,
                          const PackageRecordSteps& steps);

}  // namespace tovrin
