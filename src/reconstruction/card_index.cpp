#include "reconstruction/card_index.h"

#include <charconv>

#include "common/archive.h"
#include "common/files.h"

namespace tovrin {
namespace {

constexpr std::string_view LOOKUP_FORMAT = "mtga-card-lookup-v2";

bool ends_with_gz(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  return name.size() >= 3 && name.compare(name.size() - 3, 3, ".gz") == 0;
}

// The decimal text of a whole-number key, or nullopt.  Blanks around the
// digits and a sign are allowed, as a hand-edited file may hold them.
std::optional<long long> whole_number(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

const Json* CardIndex::find(std::string_view id_text) const {
  const auto it = cards_.find(id_text);
  return it == cards_.end() ? nullptr : &it->second;
}

const Json* CardIndex::find(long long arena_id) const { return find(std::to_string(arena_id)); }

std::string CardIndex::name_of(long long arena_id) const {
  const Json* record = find(arena_id);
  if (record == nullptr || !record->is_object()) return {};
  const auto it = record->find("name");
  if (it == record->end() || !it->is_string()) return {};
  return it->get<std::string>();
}

CardIndex load_card_index(const std::filesystem::path& lookup_path) {
  std::string text;
  try {
    text = ends_with_gz(lookup_path) ? read_gzip_file(lookup_path) : read_file(lookup_path);
  } catch (const std::exception& e) {
    throw CardIndexError("Could not read the card lookup " + lookup_path.string() + ": " + e.what());
  }
  // No stage reads a record's other printings (`candidates`), which are
  // nearly half of a built lookup: they are never converted.
  JsonRecordDocument document;
  try {
    document = parse_json_record_document(std::move(text), "cards", {"candidates"});
  } catch (const JsonError& e) {
    throw CardIndexError("The card lookup " + lookup_path.string() + " is not valid JSON: " + e.what());
  }
  if (!document.members.is_object()) {
    throw CardIndexError("The card lookup " + lookup_path.string() + " must contain a JSON object.");
  }
  CardIndex index;
  if (json_member(document.members, "format") == LOOKUP_FORMAT) {
    if (!document.has_records) {
      throw CardIndexError("The card lookup " + lookup_path.string() + " has no cards map.");
    }
    index.cards() = std::move(document.records);
    return index;
  }
  // Any other object is the index itself (a member "cards" is no Arena id).
  index.cards() = take_record_map(document.members);
  return index;
}

std::string override_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "None";
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  return write_json(value, JsonWriteOptions{});
}

CardOverrides load_overrides(const std::filesystem::path& overrides_path) {
  CardOverrides overrides = Json::object();
  std::error_code ec;
  if (!std::filesystem::exists(overrides_path, ec)) return overrides;
  Json raw;
  try {
    raw = Json::parse(read_file(overrides_path));
  } catch (const std::exception& e) {
    throw CardIndexError("Could not read the card overrides " + overrides_path.string() + ": " + e.what());
  }
  if (!raw.is_object()) throw CardIndexError("card_overrides.json must contain an object");
  for (auto& [key, value] : raw.items()) {
    const auto id = whole_number(key);
    if (!id) {
      throw CardIndexError("card_overrides.json has the key \"" + key + "\", which is not a whole-number Arena id.");
    }
    Json entry;
    if (value.is_object()) {
      entry = value;
      const auto name = value.find("name");
      entry["name"] = (name == value.end() || name->is_null()) ? std::string() : override_text(*name);
    } else {
      entry = Json::object();
      entry["name"] = override_text(value);
    }
    // A later key naming the same card (say "042" after "42") wins, as the
    // last entry of a map does.
    overrides[std::to_string(*id)] = std::move(entry);
  }
  return overrides;
}

CardIndex& apply_overrides_to_card_index(CardIndex& index, const CardOverrides& overrides) {
  for (const auto& [id_text, entry] : overrides.items()) {
    Json& record = index.cards()[id_text];
    if (!record.is_object()) record = Json::object();
    record["arena_id"] = std::stoll(id_text);
    record["name"] = entry.value("name", std::string());
    record["identity_source"] = "verified_mapping";
    record["identity_confidence"] = "High";
    const auto role = entry.find("card_role");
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
