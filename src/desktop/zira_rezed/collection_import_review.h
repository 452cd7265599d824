// The Zira Rezed hub's collection CSV review: the two passes that read a
// chosen CSV into an unsaved collection preview (the bundled card lookup
// first; then, only when Arena's installed card database resolves some of
// the ids the lookup lacks, a second pass with those cards that keeps the
// first pass's snapshot id and time), and the texts of the review and of
// its confirmation question.  Reads the CSV, the card lookup and Arena's
// card database; writes nothing.  Called by the hub's "Deliberate
// Collection CSV Import" frame, which confirms through the snapshot store.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "carddata/arena_card_database.h"
#include "common/json.h"

namespace tovrin {

// Arena-local card records for the ids `cards` lacks (augment_cards_from_arena
// unless a test gives its own).
using ArenaCardAugmenter =
    std::function<AugmentedCards(const JsonRecordMap& cards, const std::vector<long long>& arena_ids)>;

// The preview of the CSV at `csv` for `profile_id`, to replace
// `replaced_snapshot_id`.  Throws what the lookup load, the preview or
// Arena's database read throws (input/output and invalid-value errors),
// each with a sentence for the player.
Json review_collection_csv(const std::filesystem::path& csv, const std::string& profile_id,
                           const std::filesystem::path& lookup_path,
                           const std::optional<std::string>& replaced_snapshot_id,
                           const ArenaCardAugmenter& augment = nullptr);

// The five lines the frame shows for a preview: profile, file, usable
// copies and ids, unresolved records and the source SHA-256.
std::string collection_review_text(const std::string& profile_label, const Json& preview);

// The "Confirm Collection Import" question.
std::string collection_confirm_question(const std::string& profile_label, const Json& preview);

// The preview's source SHA-256 (what the confirmation passes back).
std::string preview_source_sha256(const Json& preview);

}  // namespace tovrin
