// The card lookup: every Arena card id with its card record, in the file
// format "mtga-card-lookup-v2".  build_card_lookup writes it from a bulk
// file of Scryfall card objects (JSON Lines) and the override table; load
// reads it back into the immutable CardLookup, verified against the
// source_manifest.json that lies beside the program's own copy.  Called by
// the build command, the card-data updater, the AI Analysis Package and the
// collection and deck windows; the parse reads the same file through the
// reconstruction's card index.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/json_record_store.h"

namespace tovrin {

inline constexpr std::string_view CARD_LOOKUP_FORMAT = "mtga-card-lookup-v2";
inline constexpr std::string_view CARD_LOOKUP_MANIFEST_NAME = "source_manifest.json";

// A bulk file or override table the build cannot use; nothing is written.
class CardLookupBuildError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// A lookup file that cannot be loaded.
class CardLookupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CardLookup {
 public:
  using Cards = JsonRecordMap;

  CardLookup() : metadata_(Json::object()) {}
  CardLookup(Cards cards, Json metadata, std::optional<std::string> artifact_sha256 = std::nullopt);

  // Reads a lookup file (gzip when its name ends in ".gz").  A file of the
  // v2 format is checked against a source_manifest.json beside it; any other
  // JSON object is itself the cards map (metadata "legacy-flat-index").
  // Throws CardLookupError.  Keys of each record named in
  // `omitted_record_keys` are never converted, for callers that read only
  // some of a record (a record's other printings are nearly half the file).
  static CardLookup load(const std::filesystem::path& path,
                         const std::vector<std::string_view>& omitted_record_keys = {});
  // The lookup over records another reader of the file at `path` already
  // holds (the parse's card index), checked as load checks them; its
  // records are converted as they are asked for, not copied.
  // `artifact_sha256` is the hash of the file's bytes as they were read.
  static CardLookup over(const std::filesystem::path& path, std::shared_ptr<const JsonRecordStore> records,
                         std::string artifact_sha256);

  // The record of an Arena id, or nullptr.  A text id must be plain decimal
  // digits ("042" finds 42); a sign, blank, fraction, exponent or a number
  // past the integer range finds nothing.
  const Json* get(long long arena_id) const;
  const Json* get(std::string_view id_text) const;

  // The richest record whose trimmed, case-folded name equals the trimmed,
  // case-folded `name`, with its id; ties go to the lowest id.  Answered
  // from a name index built with the lookup, so a package that looks up
  // hundreds of names never walks the whole card map per name.
  std::optional<std::pair<long long, const Json*>> find_exact_name(std::string_view name) const;

  // Every record; a lookup over shared records converts them all the
  // first time.
  const Cards& cards() const;
  const Json& metadata() const { return metadata_; }
  const std::optional<std::string>& artifact_sha256() const { return artifact_sha256_; }

 private:
  CardLookup(std::shared_ptr<const JsonRecordStore> records, Json metadata, std::string artifact_sha256);
  void index_names(const std::function<void(const std::function<void(std::string_view, const Json&)>&)>& each);

  Cards cards_;
  // When set, the records instead of cards_, and cards() converted once.
  std::shared_ptr<const JsonRecordStore> shared_;
  struct AllCards {
    std::once_flag once;
    Cards cards;
  };
  std::shared_ptr<AllCards> all_;
  Json metadata_;
  std::optional<std::string> artifact_sha256_;
  // Folded name -> the key of its richest record, both spelt in
  // name_texts_, sorted by name.  Keys, not pointers, so a copied lookup
  // finds its own records.  Tens of thousands of names: one text and a
  // flat list hold them in a fraction of what a map of strings takes.
  struct NamedKey {
    std::uint32_t offset = 0;  // the name, then the key
    std::uint32_t name_size = 0;
    std::uint32_t key_size = 0;
  };
  std::string name_texts_;
  std::vector<NamedKey> richest_by_name_;
  std::string_view name_of(const NamedKey& named) const { return {name_texts_.data() + named.offset, named.name_size}; }
  std::string_view key_of(const NamedKey& named) const {
    return {name_texts_.data() + named.offset + named.name_size, named.key_size};
  }
};

// The value of plain decimal digits that fits a long long, else nullopt.
std::optional<long long> plain_arena_id(std::string_view text);

// The override table the build command and the card-data updater apply:
// Arena id text -> override entry (a map or a plain name).
Json default_card_overrides();

// A Scryfall card object in the card record's shape, without `aliases`,
// `candidate_count`, `candidates` and `source`.  Throws
// CardLookupBuildError when `arena_id` is present but no whole number.
Json normalize_scryfall_card(const Json& card);

// Builds the lookup from the bulk file (JSON Lines, gzip when ".gz") and
// writes it to `output` through a temporary sibling and one rename, so a
// failed build leaves an existing file as it was.  Returns the payload
// (format, metadata, cards).  Throws CardLookupBuildError naming the line of
// a bad record, or the override key that is no Arena id.
Json build_card_lookup(const std::filesystem::path& bulk, const std::filesystem::path& output,
                       const Json& overrides = default_card_overrides());

}  // namespace tovrin
