/*
 * Finds card records by decimal id text in two layers: a shared, read-only store read from the
 * lookup file, and a map of records set on top, which is asked first. Loading reads the file's
 * bytes, hashes them as stored, then feeds them, inflated when gzipped, to the record store.
 * Overrides are read into one normalised object and laid on by copying a store record into the
 * upper map before changing it, so the shared store stays as it was read.
 */
#include "reconstruction/card_index.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "common/archive.h"
#include "common/files.h"
#include "common/hashing.h"
#include "common/worker_pool.h"

namespace tovrin {
namespace {

constexpr std::string_view LOOKUP_FORMAT = "mtga-card-lookup-v2";

bool ends_with_gz(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  return name.size() >= 3 && name.compare(name.size() - 3, 3, ".gz") == 0;
}

// The decimal text of a whole-number key, or nullopt.  Blanks around the
// digits and a sign are allowed, as a hand-edited file may hold them.
std::optional<long long> key_number(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // std::from_chars takes a minus sign but not a plus, so the plus goes first: " +42 " becomes 42.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number with text after it ("42a") stops before the end, and one too large for long long sets
  // ec; both are refused rather than cut short.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

const Json* CardIndex::find(std::string_view id_text) const {
  if (const auto it = own_.find(id_text); it != own_.end()) return &it->second;
  return lookup_ ? lookup_->find(id_text) : nullptr;
}

// The number is written without leading zeros, so 42 finds the key "42" but not "042".
const Json* CardIndex::find(long long arena_id) const { return find(std::to_string(arena_id)); }

std::string CardIndex::name_of(long long arena_id) const {
  const Json* record = find(arena_id);
  if (record == nullptr || !record->is_object()) return {};
  const auto it = record->find("name");
  if (it == record->end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// Scans both layers and compares ids as numbers, because as text "10" would come before "9". The
// winning key is kept as it was spelled, so that the last lookup finds that record.
const Json* CardIndex::find_lowest_named(std::string_view name) const {
  std::optional<long long> best_id;
  std::string best_key;
  const auto consider = [&](std::string_view key, const Json& record) {
    const Json& record_name = json_member(record, "name");
    if (!record_name.is_string() || record_name.get_ref<const std::string&>() != name) return;
    long long id = 0;
    try {
      id = std::stoll(std::string(key));
    } catch (const std::exception&) {
      return;
    }
    if (best_id && id >= *best_id) return;
    best_id = id;
    best_key = std::string(key);
  };
  for (const auto& [key, record] : own_) consider(key, record);
  // Only the names are read: the lookup's records are not all converted.
  if (lookup_) {
    lookup_->for_each_partial({"name"}, [&](std::string_view key, const Json& record) {
      // A record set in own_ hides the lookup's, so a card renamed there must not still be found
      // by its old name.
      if (!own_.contains(key)) consider(key, record);
    });
  }
  // The scan of the lookup gave records with only the name, so the full one is fetched by its key.
  return best_id ? find(best_key) : nullptr;
}

std::size_t CardIndex::size() const {
  std::size_t count = lookup_ ? lookup_->size() : 0;
  // Only ids the lookup lacks add to the count: 3 lookup records and 2 own ones, one of them under
  // a shared id, make 4.
  for (const auto& [key, record] : own_) count += !(lookup_ && lookup_->contains(key));
  return count;
}

CardIndex::Map CardIndex::all_records() const {
  Map records = own_;
  // emplace leaves a key that is already there, so the records copied from own_ win over the
  // lookup's.
  if (lookup_)
    lookup_->for_each([&records](std::string_view key, const Json& record) { records.emplace(key, record); });
  return records;
}

Json& CardIndex::record_to_change(const std::string& id_text) {
  const auto [it, inserted] = own_.try_emplace(id_text);
  if (inserted) {
    const Json* read = lookup_ ? lookup_->find(id_text) : nullptr;
    it->second = read != nullptr ? *read : Json::object();
  }
  return it->second;
}

CardIndex load_card_index(const std::filesystem::path& lookup_path) {
  const auto unreadable = [&lookup_path](const std::exception& e) {
    return CardIndexError("Could not read the card lookup " + lookup_path.string() + ": " + e.what());
  };
  std::string stored;
  try {
    stored = read_file(lookup_path);
  } catch (const std::exception& e) {
    throw unreadable(e);
  }
  // The text is inflated a piece at a time as the records are read, so it
  // is never held whole beside them; with workers to spare, on a thread of
  // its own a few pieces ahead of them (from here, beside the hash).
  const bool packed = ends_with_gz(lookup_path);
  const bool ahead = packed && worker_count() > 1;
  std::optional<GzipReadAhead> gzip_ahead;
  std::optional<GzipReader> gzip;
  if (ahead) {
    gzip_ahead.emplace(stored);
  } else if (packed) {
    gzip.emplace(stored);
  }
  std::string sha256;
  try {
    // Taken over the bytes as stored, before inflation, and before source.whole can move them
    // away.
    sha256 = sha256_hex(stored);
  } catch (const std::exception& e) {
    throw unreadable(e);
  }
  std::size_t offset = 0;
  JsonTextSource source;
  source.read = [&](char* out, std::size_t capacity) -> std::size_t {
    if (!packed) {
      // Gives 0 once the plain text is used up: 10 bytes read with a capacity of 4 come as 4, 4,
      // 2, then 0.
      const std::size_t size = std::min(capacity, stored.size() - offset);
      std::copy_n(stored.data() + offset, size, out);
      offset += size;
      return size;
    }
    try {
      return ahead ? gzip_ahead->read(out, capacity) : gzip->read(out, capacity);
    } catch (const std::exception& e) {
      throw unreadable(e);
    }
  };
  source.whole = [&]() -> std::string {
    // The plain text is moved out, so it can be taken just once; the gzip bytes stay and are
    // inflated again from their start, however far read has got.
    if (!packed) return std::move(stored);
    try {
      return gzip_decompress(stored);
    } catch (const std::exception& e) {
      throw unreadable(e);
    }
  };
  // No stage reads a record's other printings (`candidates`), which are
  // nearly half of a built lookup: they are never kept.
  std::shared_ptr<const JsonRecordStore> store;
  try {
    store = JsonRecordStore::read(source, "cards", {"candidates"});
  } catch (const JsonError& e) {
    throw CardIndexError("The card lookup " + lookup_path.string() + " is not valid JSON: " + e.what());
  }
  if (!store->members().is_object()) {
    throw CardIndexError("The card lookup " + lookup_path.string() + " must contain a JSON object.");
  }
  if (json_member(store->members(), "format") == LOOKUP_FORMAT) {
    if (!store->has_records()) {
      throw CardIndexError("The card lookup " + lookup_path.string() + " has no cards map.");
    }
    return CardIndex(std::move(store), std::move(sha256));
  }
  // Any other object is the index itself (a member "cards" is no Arena id).
  Json members = store->members();
  return CardIndex(JsonRecordStore::of(take_record_map(members)));
}

CardOverrides load_overrides(const std::filesystem::path& overrides_path) {
  CardOverrides overrides = Json::object();
  std::error_code ec;
  // With an error code given, a check that fails returns false too, so a path that cannot be
  // examined counts as having no overrides.
  if (!std::filesystem::exists(overrides_path, ec)) return overrides;
  Json raw;
  try {
    raw = Json::parse(read_file(overrides_path));
  } catch (const std::exception& e) {
    throw CardIndexError("Could not read the card overrides " + overrides_path.string() + ": " + e.what());
  }
  if (!raw.is_object()) throw CardIndexError("card_overrides.json must contain an object");
  for (auto& [key, value] : raw.items()) {
    const auto id = key_number(key);
    if (!id) {
      throw CardIndexError("card_overrides.json has the key \"" + key + "\", which is not a whole-number Arena id.");
    }
    Json entry;
    if (value.is_object()) {
      entry = value;
      // A missing or null name becomes empty text, because apply_overrides_to_card_index reads the
      // name as a string.
      const auto name = value.find("name");
      entry["name"] = (name == value.end() || name->is_null()) ? std::string() : report_text(*name);
    } else {
      entry = Json::object();
      entry["name"] = report_text(value);
    }
    // A later key naming the same card (say "042" after "42") wins, as the
    // last entry of a map does.
    overrides[std::to_string(*id)] = std::move(entry);
  }
  return overrides;
}

CardIndex& apply_overrides_to_card_index(CardIndex& index, const CardOverrides& overrides) {
  for (const auto& [id_text, entry] : overrides.items()) {
    Json& record = index.record_to_change(id_text);
    // Setting a member by key on a list or a text would throw, so a record of another kind is
    // replaced by an empty object.
    if (!record.is_object()) record = Json::object();
    // std::stoll counts on the normalised keys from load_overrides; text that is no number would
    // throw.
    record["arena_id"] = std::stoll(id_text);
    record["name"] = entry.value("name", std::string());
    record["identity_source"] = "verified_mapping";
    record["identity_confidence"] = "High";
    const auto role = entry.find("card_role");
    // Set to null when the override has no role, which also replaces a role the lookup record had.
    record["card_role"] = role == entry.end() ? Json() : *role;
    const auto status = entry.find("identity_status");
    record["identity_status"] = (status == entry.end() || status->is_null()) ? Json("verified") : *status;
  }
  return index;
}

CardIndex& apply_overrides_to_card_index(CardIndex& index, const std::filesystem::path& overrides_path) {
  return apply_overrides_to_card_index(index, load_overrides(overrides_path));
}

}  // namespace tovrin
