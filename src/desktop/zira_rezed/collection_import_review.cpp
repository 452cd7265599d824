/*
 * Turns a collection CSV into a preview in one or two passes, then words that preview for the
 * player. The first pass uses the card lookup loaded from disk. Arena ids it leaves unresolved go
 * to the augmenter, and only a positive resolved count leads to a second pass over the same CSV
 * with the merged cards. The text functions read the resulting Json through small readers that
 * turn a value of the wrong type into an empty string or "0".
 */
#include "desktop/zira_rezed/collection_import_review.h"

#include "carddata/card_lookup.h"
#include "deckworks/collection/collection_csv_import.h"
#include "deckworks/collection/collection_export.h"
#include "deckworks/collection/deckworks_presentation.h"

namespace tovrin {
namespace {

// A stored version as the preview records it: a number as its digits, an
// empty or absent value as none.
std::optional<std::string> version_text(const Json& value) {
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
  }
  // dump() writes a number as its JSON digits, so 42 becomes "42"; booleans, null, arrays and
  // objects fall through to none.
  if (value.is_number()) return value.dump();
  return std::nullopt;
}

// Returns a reference rather than a copy, so `preview` has to outlive its use.
const Json& summary_member(const Json& preview, const char* key) {
  return json_member(json_member(preview, "normalization_summary"), key);
}

// Only an integer is formatted; text or a fractional number gives "0", so the line still shows a
// figure.
std::string count_text(const Json& value) {
  return value.is_number_integer() ? with_thousands_separators(value.get<long long>()) : std::string("0");
}

std::string source_file_name(const Json& preview) {
  const Json& name = json_member(json_member(preview, "source_artifact"), "filename");
  return name.is_string() ? name.get<std::string>() : std::string();
}

}  // namespace

Json review_collection_csv(const std::filesystem::path& csv, const std::string& profile_id,
                           const std::filesystem::path& lookup_path,
                           const std::optional<std::string>& replaced_snapshot_id, const ArenaCardAugmenter& augment) {
  const CardLookup lookup = CardLookup::load(lookup_path);
  CollectionCsvOptions options;
  options.card_database_version = version_text(json_member(lookup.metadata(), "source_sha256"));
  options.card_definition_source = lookup.metadata();
  options.replaces_snapshot_id = replaced_snapshot_id;
  Json preview = preview_collection_csv(csv, profile_id, collection_definitions(lookup), options);

  std::vector<long long> unresolved;
  const Json& holdings = json_member(preview, "holdings");
  if (holdings.is_array()) {
    for (const Json& holding : holdings) {
      const Json& card_ref = json_member(holding, "card_ref");
      // Arena's database is asked by id, so an unresolved holding without an integer arena_id
      // stays as the first pass left it.
      if (json_member(card_ref, "identity_state") == "unresolved" &&
          json_member(card_ref, "arena_id").is_number_integer())
        unresolved.push_back(json_member(card_ref, "arena_id").get<long long>());
    }
  }
  if (unresolved.empty()) return preview;

  // An empty std::function tests false, which is how the default nullptr selects
  // augment_cards_from_arena.
  const AugmentedCards augmented =
      augment ? augment(lookup.cards(), unresolved) : augment_cards_from_arena(lookup.cards(), unresolved);
  const Json& resolved = json_member(augmented.metadata, "resolved_ids");
  // With nothing newly resolved a second pass would gain no cards, so the first preview stands.
  if (!resolved.is_number_integer() || resolved.get<long long>() <= 0) return preview;

  // Assigning a string key to a Json array or scalar throws, so metadata that is no object is
  // replaced by an empty one first.
  Json metadata = lookup.metadata().is_object() ? lookup.metadata() : Json::object();
  metadata["arena_local_fallback"] = augmented.metadata;
  const CardLookup merged(augmented.cards, metadata, lookup.artifact_sha256());
  // Starting from the first options keeps the card database version and the replaced snapshot id.
  CollectionCsvOptions second = options;
  second.arena_data_version = version_text(json_member(augmented.metadata, "data_version"));
  second.card_definition_source = metadata;
  // Both passes describe one snapshot, so its time and id carry over; get throws if either is not
  // a string.
  second.created_at_utc = json_member(preview, "created_at_utc").get<std::string>();
  second.snapshot_id = json_member(preview, "snapshot_id").get<std::string>();
  return preview_collection_csv(csv, profile_id, collection_definitions(merged), second);
}

std::string preview_source_sha256(const Json& preview) {
  const Json& sha = json_member(json_member(preview, "source_artifact"), "sha256");
  return sha.is_string() ? sha.get<std::string>() : std::string();
}

std::string collection_review_text(const std::string& profile_label, const Json& preview) {
  return "Profile: " + profile_label + "\nFile: " + source_file_name(preview) +
         "\nUsable: " + count_text(summary_member(preview, "usable_copies")) + " copies across " +
         count_text(summary_member(preview, "usable_ids")) +
         " IDs\nUnresolved: " + count_text(summary_member(preview, "unresolved_records")) +
         "\nSource SHA-256: " + preview_source_sha256(preview);
}

std::string collection_confirm_question(const std::string& profile_label, const Json& preview) {
  return "Import this exact collection snapshot?\n\nProfile: " + profile_label +
         "\nUsable copies: " + count_text(summary_member(preview, "usable_copies")) +
         "\nUnresolved IDs: " + count_text(summary_member(preview, "unresolved_records")) + "\nSource SHA-256:\n" +
         preview_source_sha256(preview) + "\n\nThe prior confirmed snapshot will remain preserved.";
}

}  // namespace tovrin
