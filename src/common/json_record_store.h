// The records of a large JSON object document (the card lookup) kept
// packed and deflated in small blocks, each converted to a Json value the
// first time it is read.  A parse names a few hundred of the lookup's tens
// of thousands of cards, so converting them all (about 2 KB of Json for
// each) would hold some 50 MB for nothing.  The text is read a piece at a time and never
// held whole: each record is checked and packed as it goes by, its member
// names kept once for the whole store.  Read once by the card index and
// shared, read-only, with the card lookup of the coaching exports.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_document.h"

namespace tovrin {

// Where the store reads a document's text from.
struct JsonTextSource {
  // Fills `out` with the text's next bytes, up to `capacity`, and gives
  // how many; 0 once the text has ended.
  std::function<std::size_t(char* out, std::size_t capacity)> read;
  // The whole text, for a text the record scanner cannot split; called at
  // most once, after `read`.
  std::function<std::string()> whole;
};

class JsonRecordStore {
 public:
  // Reads the document as parse_json_record_document does, with the same
  // errors and the same values: the members other than `records_key`
  // become members(), the object under `records_key` the records, without
  // the members named in `omitted_record_keys`.  A text the record scanner
  // cannot split is read whole and its records kept converted.  What the
  // source throws goes through unchanged.
  static std::shared_ptr<const JsonRecordStore> read(const JsonTextSource& source, std::string_view records_key,
                                                     const std::vector<std::string_view>& omitted_record_keys = {},
                                                     int max_depth = 64);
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
  // Whether the records are kept packed, each converted when first read;
  // false when the text was read whole and its records converted at once.
  bool packed() const { return packed_; }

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
  class Builder;

  // A record's key and its packed form: while the store is read, both in
  // bytes_; once it is sealed, the key in keys_ and the packed form at
  // `offset` in its inflated block.  The packed form is a tag byte, then
  // for an object each kept member's name number and value, or for any
  // other value its text.
  struct Entry {
    std::uint32_t key_offset = 0;
    std::uint32_t key_size = 0;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    std::uint32_t block = 0;
  };
  // Records in entry order, deflated together.
  struct Block {
    std::string deflated;
    std::uint32_t size = 0;  // inflated
  };
  std::string_view key_of(const Entry& entry) const { return {keys_.data() + entry.key_offset, entry.key_size}; }
  // Moves the keys into keys_ and the packed records into blocks.
  void seal();
  // The record's packed form, valid on the calling thread until it asks
  // for a record of another block.
  std::string_view packed_form(const Entry& entry) const;
  // The record's compact text: its kept members' names and values as the
  // document spelt them.
  void append_text(std::string& out, std::string_view packed) const;
  // The index of the entry under `key`, or entries_.size().
  std::size_t position_of(std::string_view key) const;
  const Json* convert(std::size_t index) const;
  // Each record with only `members`, or whole when `members` is null.
  void visit_records(const std::vector<std::string_view>* members,
                     const std::function<void(std::string_view, const Json&)>& visit) const;

  Json members_ = Json::object();
  bool has_records_ = false;
  // Whether the records are the packed ones below rather than whole_.
  bool packed_ = false;
  // The records as they are read, until seal().
  std::string bytes_;
  std::string keys_;
  std::vector<Block> blocks_;
  // Names this store's blocks in the threads' inflated copies.
  std::uint64_t id_ = 0;
  std::vector<Entry> entries_;
  // The quoted text of each member name, by its number, and the name.
  std::vector<std::string> name_texts_;
  std::vector<std::string> names_;
  // Open addressing over entries_: each slot 0 or an entry's index + 1.
  std::vector<std::uint32_t> slots_;
  // The converted records by entry, filled as they are read.
  std::unique_ptr<std::atomic<const Json*>[]> converted_;
  // Records read whole when the scanner could not split the text.
  JsonRecordMap whole_;
};

}  // namespace tovrin
