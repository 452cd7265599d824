#include "common/json_record_store.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "common/json_record_reader.h"
#include "common/simdjson_value.h"

namespace tovrin {

namespace {

bool is_named(std::string_view key, const std::vector<std::string_view>& names) {
  return std::find(names.begin(), names.end(), key) != names.end();
}

// The record's text without the members named in `omitted`: the other
// members' key and value texts as they stand, so that reading the compact
// text gives the very values the whole record would.  `record` is the
// parsed record, which shows the text is sound.
std::optional<std::string> compact_record_text(std::string_view text, simdjson::dom::object record,
                                               const std::vector<std::string_view>& omitted, int max_depth) {
  bool any_omitted = false;
  for (const auto field : record) any_omitted = any_omitted || is_named(field.key, omitted);
  if (!any_omitted) return std::string(text);
  std::vector<std::string_view> keys;
  keys.reserve(record.size());
  for (const auto field : record) keys.push_back(field.key);
  detail::RecordReader reader(text, max_depth);
  std::string out = "{";
  if (!reader.take('{')) return std::nullopt;
  // The parsed record gives the members' unescaped keys in text order.
  for (std::size_t i = 0; !reader.take('}'); ++i) {
    if (i > 0 && !reader.take(',')) return std::nullopt;
    const auto key_text = reader.value_text();
    if (!key_text || i >= keys.size() || !reader.take(':')) return std::nullopt;
    const auto value_text = reader.value_text();
    if (!value_text) return std::nullopt;
    if (is_named(keys[i], omitted)) continue;
    if (out.size() > 1) out += ',';
    out.append(*key_text).append(":").append(*value_text);
  }
  out += '}';
  return out;
}

}  // namespace

JsonRecordStore::~JsonRecordStore() {
  if (!converted_) return;
  for (std::size_t i = 0; i < entries_.size(); ++i) delete converted_[i].load(std::memory_order_acquire);
}

std::shared_ptr<const JsonRecordStore> JsonRecordStore::of(JsonRecordMap records) {
  std::shared_ptr<JsonRecordStore> store(new JsonRecordStore());
  store->whole_ = std::move(records);
  return store;
}

std::shared_ptr<const JsonRecordStore> JsonRecordStore::read(std::string text, std::string_view records_key,
                                                             const std::vector<std::string_view>& omitted_record_keys,
                                                             int max_depth) {
  std::shared_ptr<JsonRecordStore> store(new JsonRecordStore());
  // The scanner's path; on anything it does not expect, the whole reader
  // below decides, as parse_json_record_document does.
  const auto scanned = [&]() -> bool {
    if (text.size() >= std::numeric_limits<std::uint32_t>::max()) return false;
    // Every id and compact record is a piece of the text, so the buffer
    // never moves while the ids' views are taken into it.
    store->texts_.reserve(text.size());
    detail::RecordReader reader(text, max_depth);
    if (!reader.take('{')) return false;
    std::vector<std::pair<std::string, Json>> others;
    bool first = true;
    while (!reader.take('}')) {
      if (!first && !reader.take(',')) return false;
      first = false;
      auto key = reader.key();
      if (!key || !reader.take(':')) return false;
      if (*key == records_key && reader.peek('{')) {
        store->has_records_ = true;
        reader.take('{');
        bool first_record = true;
        while (!reader.take('}')) {
          if (!first_record && !reader.take(',')) return false;
          first_record = false;
          auto id = reader.key();
          if (!id || !reader.take(':')) return false;
          const auto record_text = reader.value_text();
          if (!record_text) return false;
          const auto record = reader.parse(*record_text, 2);
          if (!record) return false;
          std::optional<std::string> compact =
              record->is_object()
                  ? compact_record_text(*record_text, simdjson::dom::object(*record), omitted_record_keys, max_depth)
                  : std::optional<std::string>(std::string(*record_text));
          if (!compact) return false;
          Entry entry;
          entry.key_offset = static_cast<std::uint32_t>(store->texts_.size());
          entry.key_size = static_cast<std::uint32_t>(id->size());
          store->texts_ += *id;
          entry.text_offset = static_cast<std::uint32_t>(store->texts_.size());
          entry.text_size = static_cast<std::uint32_t>(compact->size());
          store->texts_ += *compact;
          // A repeated id keeps its first place with its last record.
          const auto [found, inserted] =
              store->positions_.emplace(store->key_of(entry), static_cast<std::uint32_t>(store->entries_.size()));
          if (inserted) store->entries_.push_back(entry);
          else store->entries_[found->second] = entry;
        }
        continue;
      }
      const auto value_text = reader.value_text();
      if (!value_text) return false;
      const auto value = reader.parse(*value_text, 1);
      if (!value) return false;
      others.emplace_back(std::move(*key), simdjson_to_json(*value));
    }
    if (!reader.at_end()) return false;
    auto& members = store->members_.get_ref<Json::object_t&>();
    for (auto& [key, value] : others) {
      if (store->has_records_ && key == records_key) continue;
      detail::set_member(members, std::move(key), std::move(value));
    }
    return true;
  }();
  if (!scanned) {
    store.reset(new JsonRecordStore());
    JsonRecordDocument document =
        parse_json_record_document(std::move(text), records_key, omitted_record_keys, max_depth);
    store->members_ = std::move(document.members);
    store->has_records_ = document.has_records;
    store->whole_ = std::move(document.records);
    return store;
  }
  text = std::string();
  // The buffer is trimmed to what it holds, so the ids' views are taken
  // anew.
  store->texts_.shrink_to_fit();
  store->positions_.clear();
  store->positions_.reserve(store->entries_.size());
  for (std::size_t i = 0; i < store->entries_.size(); ++i) {
    store->positions_.emplace(store->key_of(store->entries_[i]), static_cast<std::uint32_t>(i));
  }
  store->entries_.shrink_to_fit();
  store->converted_ = std::make_unique<std::atomic<const Json*>[]>(store->entries_.size());
  return store;
}

std::size_t JsonRecordStore::size() const { return converted_ ? entries_.size() : whole_.size(); }

bool JsonRecordStore::contains(std::string_view key) const {
  return converted_ ? positions_.contains(key) : whole_.contains(key);
}

const Json* JsonRecordStore::convert(std::size_t index) const {
  std::atomic<const Json*>& slot = converted_[index];
  if (const Json* done = slot.load(std::memory_order_acquire)) return done;
  thread_local simdjson::dom::parser parser;
  const std::string_view text = text_of(entries_[index]);
  // The text was read once already, within the document's depth.
  simdjson::dom::element root;
  if (parser.parse(text.data(), text.size(), true).get(root) != simdjson::SUCCESS) {
    throw JsonError("A stored record could not be read again.");
  }
  auto value = std::make_unique<Json>(simdjson_to_json(root));
  const Json* expected = nullptr;
  // Another thread may have converted it meanwhile: its value stands.
  if (slot.compare_exchange_strong(expected, value.get(), std::memory_order_acq_rel)) return value.release();
  return expected;
}

const Json* JsonRecordStore::find(std::string_view key) const {
  if (!converted_) {
    const auto found = whole_.find(key);
    return found == whole_.end() ? nullptr : &found->second;
  }
  const auto found = positions_.find(key);
  return found == positions_.end() ? nullptr : convert(found->second);
}

void JsonRecordStore::for_each_partial(const std::vector<std::string_view>& members,
                                       const std::function<void(std::string_view, const Json&)>& visit) const {
  visit_records(&members, visit);
}

void JsonRecordStore::for_each(const std::function<void(std::string_view, const Json&)>& visit) const {
  visit_records(nullptr, visit);
}

void JsonRecordStore::visit_records(const std::vector<std::string_view>* members,
                                    const std::function<void(std::string_view, const Json&)>& visit) const {
  const auto visit_converted = [&](std::string_view key, const Json& record) {
    if (members == nullptr || !record.is_object()) {
      visit(key, record);
      return;
    }
    Json partial = Json::object();
    for (const auto& [name, value] : record.items()) {
      if (is_named(name, *members)) partial[name] = value;
    }
    visit(key, partial);
  };
  if (!converted_) {
    for (const auto& [key, record] : whole_) visit_converted(key, record);
    return;
  }
  simdjson::dom::parser parser;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (const Json* done = converted_[i].load(std::memory_order_acquire)) {
      visit_converted(key_of(entries_[i]), *done);
      continue;
    }
    const std::string_view text = text_of(entries_[i]);
    simdjson::dom::element root;
    if (parser.parse(text.data(), text.size(), true).get(root) != simdjson::SUCCESS) {
      throw JsonError("A stored record could not be read again.");
    }
    if (members == nullptr || !root.is_object()) {
      visit(key_of(entries_[i]), simdjson_to_json(root));
      continue;
    }
    Json partial = Json::object();
    auto& kept = partial.get_ref<Json::object_t&>();
    for (const auto field : simdjson::dom::object(root)) {
      if (is_named(field.key, *members)) detail::set_member(kept, std::string(field.key), simdjson_to_json(field.value));
    }
    visit(key_of(entries_[i]), partial);
  }
}

}  // namespace tovrin
