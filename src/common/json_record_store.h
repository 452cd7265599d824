// The records of a large JSON object document (the card lookup) kept as
// their compact texts in one buffer, each converted to a Json value the
// first time it is read.  A parse names a few hundred of the lookup's tens
// of thousands of cards, so converting them all (about 2 KB of Json for
// each) would hold some 50 MB for nothing.  Read once by the card index and
// shared, read-only, with the card lookup of the coaching exports.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json_document.h"

namespace tovrin {

class JsonRecordStore {
 public:
  // Reads the document as parse_json_record_document does, with the same
  // errors and the same values: the members other than `records_key`
  // become members(), the object under `records_key` the records, without
  // the members named in `omitted_record_keys`.  A text the record scanner
  // cannot split is read whole and its records kept converted.
  static std::shared_ptr<const JsonRecordStore> read(std::string text, std::string_view records_key,
                                                     const std::vector<std::string_view>& omitted_record_keys = {},
                                                     int max_depth = 64);
  // A store of records already converted (a flat file of records).
  static std::shared_ptr<const JsonRecordStore> of(JsonRecordMap records);

  JsonRecordStore(const JsonRecordStore&) = delete;
  JsonRecordStore& operator=(const JsonRecordStore&) = delete;
  ~JsonRecordStore();

  // Null when the text is no JSON object.
  const Json& members() const { return members_; }
  // The records member exists and is an object.
  bool has_records() const { return has_records_; }
  std::size_t size() const;
  bool contains(std::string_view key) const;

  // The record under `key`, or nullptr.  Converted on the first call and
  // kept; any thread may call it.
  const Json* find(std::string_view key) const;

  // Calls `visit` with each record's key and the record with only the
  // members named in `members` (a record that is no object as it is), in
  // no fixed order.  Nothing converted here is kept.
  void for_each_partial(const std::vector<std::string_view>& members,
                        const std::function<void(std::string_view key, const Json& record)>& visit) const;
  // The same with whole records.
  void for_each(const std::function<void(std::string_view key, const Json& record)>& visit) const;

 private:
  JsonRecordStore() = default;

  struct Entry {
    std::uint32_t key_offset = 0;
    std::uint32_t key_size = 0;
    std::uint32_t text_offset = 0;
    std::uint32_t text_size = 0;
  };
  std::string_view key_of(const Entry& entry) const { return {texts_.data() + entry.key_offset, entry.key_size}; }
  std::string_view text_of(const Entry& entry) const { return {texts_.data() + entry.text_offset, entry.text_size}; }
  const Json* convert(std::size_t index) const;
  // Each record with only `members`, or whole when `members` is null.
  void visit_records(const std::vector<std::string_view>* members,
                     const std::function<void(std::string_view, const Json&)>& visit) const;

  Json members_ = Json::object();
  bool has_records_ = false;
  // Every record's key and compact text, one after another.
  std::string texts_;
  std::vector<Entry> entries_;
  std::unordered_map<std::string_view, std::uint32_t, JsonRecordHash, std::equal_to<>> positions_;
  // The converted records by entry, filled as they are read.
  std::unique_ptr<std::atomic<const Json*>[]> converted_;
  // Records read whole when the scanner could not split the text.
  JsonRecordMap whole_;
};

}  // namespace tovrin
