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
// text gives the very values the whole record would.  The record was read
// whole once already, so its text is sound.
void append_compact_record(std::string& out, std::string_view text, const std::vector<std::string_view>& omitted,
                           int max_depth) {
  detail::RecordReader reader(text, max_depth);
  out += '{';
  const std::size_t start = out.size();
  reader.take('{');
  for (bool first = true; !reader.take('}'); first = false) {
    if (!first) reader.take(',');
    const std::string_view key_text = reader.value_text().value_or("\"\"");
    reader.take(':');
    const std::string_view value_text = reader.value_text().value_or("null");
    // Only a key with an escape needs reading to be compared.
    const std::string key = key_text.find('\\') == std::string_view::npos
                                ? std::string(key_text.substr(1, key_text.size() - 2))
                                : reader.key_of(key_text).value_or(std::string());
    if (is_named(key, omitted)) continue;
    if (out.size() > start) out += ',';
    out.append(key_text).append(":").append(value_text);
  }
  out += '}';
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
  struct ReadRecord {
    std::string id;
    std::size_t offset;
    std::size_t size;
    bool any_omitted;
  };
  std::vector<ReadRecord> read_records;
  // The scanner's path; on anything it does not expect, the whole reader
  // below decides, as parse_json_record_document does.
  const auto scanned = [&]() -> bool {
    if (text.size() >= std::numeric_limits<std::uint32_t>::max()) return false;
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
          bool any_omitted = false;
          if (record->is_object()) {
            for (const auto field : simdjson::dom::object(*record)) {
              any_omitted = any_omitted || is_named(field.key, omitted_record_keys);
            }
          }
          const auto offset = static_cast<std::size_t>(record_text->data() - text.data());
          read_records.push_back(ReadRecord{std::move(*id), offset, record_text->size(), any_omitted});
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
  // Each id and compact record goes back into the text where the reader
  // has been already: neither is longer than what it came from, so the
  // text becomes the buffer without a second copy.
  std::size_t written = 0;
  std::string compact;
  store->entries_.reserve(read_records.size());
  for (const ReadRecord& record : read_records) {
    Entry entry;
    entry.key_offset = static_cast<std::uint32_t>(written);
    entry.key_size = static_cast<std::uint32_t>(record.id.size());
    std::copy(record.id.begin(), record.id.end(), text.begin() + static_cast<std::ptrdiff_t>(written));
    written += record.id.size();
    const std::string_view raw(text.data() + record.offset, record.size);
    entry.text_offset = static_cast<std::uint32_t>(written);
    if (record.any_omitted) {
      compact.clear();
      append_compact_record(compact, raw, omitted_record_keys, max_depth);
      std::copy(compact.begin(), compact.end(), text.begin() + static_cast<std::ptrdiff_t>(written));
      entry.text_size = static_cast<std::uint32_t>(compact.size());
    } else {
      std::copy(raw.begin(), raw.end(), text.begin() + static_cast<std::ptrdiff_t>(written));
      entry.text_size = static_cast<std::uint32_t>(raw.size());
    }
    written += entry.text_size;
    store->entries_.push_back(entry);
  }
  read_records = {};
  text.resize(written);
  text.shrink_to_fit();
  store->texts_ = std::move(text);
  // A repeated id keeps its first place with its last record.
  std::vector<Entry> entries;
  entries.reserve(store->entries_.size());
  store->positions_.reserve(store->entries_.size());
  for (const Entry& entry : store->entries_) {
    const auto [found, inserted] =
        store->positions_.emplace(store->key_of(entry), static_cast<std::uint32_t>(entries.size()));
    if (inserted) entries.push_back(entry);
    else entries[found->second] = entry;
  }
  store->entries_ = std::move(entries);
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
