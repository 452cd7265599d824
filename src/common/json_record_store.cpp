#include "common/json_record_store.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include <zlib.h>

#include "common/json_record_reader.h"
#include "common/json_record_scan.h"
#include "common/simdjson_value.h"
#include "common/task_queue.h"

namespace tovrin {

namespace {

using json_record_scan::RANGE_THREADS;
using json_record_scan::RangeCutter;
using json_record_scan::TextRange;
using json_record_scan::TextWindow;
using json_record_scan::WindowScanner;

// Value texts the packed form spells with one number.
constexpr std::string_view LITERALS[] = {"null", "false", "true", "[]", "{}", "\"\""};
constexpr std::size_t LITERAL_COUNT = std::size(LITERALS);

constexpr char OBJECT_RECORD = 0;
constexpr char OTHER_RECORD = 1;

bool is_named(std::string_view key, const std::vector<std::string_view>& names) {
  return std::find(names.begin(), names.end(), key) != names.end();
}

void put_number(std::string& out, std::size_t value) {
  while (value >= 0x80) {
    out += static_cast<char>(0x80 | (value & 0x7f));
    value >>= 7;
  }
  out += static_cast<char>(value);
}

std::size_t take_number(const char*& p) {
  std::size_t value = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(*p++);
    value |= static_cast<std::size_t>(byte & 0x7f) << shift;
    if (byte < 0x80) return value;
  }
}

// One member of a packed record: its name number and its value's text.
bool next_member(const char*& p, const char* end, std::size_t& name, std::string_view& value) {
  if (p == end) return false;
  name = take_number(p);
  const std::size_t code = take_number(p);
  if (code < LITERAL_COUNT) {
    value = LITERALS[code];
  } else {
    value = {p, code - LITERAL_COUNT};
    p += value.size();
  }
  return true;
}

// The value of a text read once already, so sound: the texts most records
// hold (literals, plain strings) without the parser.
Json value_of(std::string_view text, simdjson::dom::parser& parser) {
  if (text == "null") return nullptr;
  if (text == "true") return true;
  if (text == "false") return false;
  if (text == "[]") return Json::array();
  if (text == "{}") return Json::object();
  if (text.size() >= 2 && text.front() == '"' && text.find('\\') == std::string_view::npos) {
    return std::string(text.substr(1, text.size() - 2));
  }
  simdjson::dom::element root;
  if (parser.parse(text.data(), text.size(), true).get(root) != simdjson::SUCCESS) {
    throw JsonError("A stored record could not be read again.");
  }
  return simdjson_to_json(root);
}

}  // namespace

// Packs the records as the scanner finds them.
class JsonRecordStore::Builder {
 public:
  Builder(JsonRecordStore& store, const std::vector<std::string_view>& omitted) : store_(store), omitted_(omitted) {}

  // Reads the records from the scanner's place, just inside the records
  // object, on in ranges packed on the workers and joined in order; leaves
  // the scanner reading on from the first record a range could not read
  // (the records' end, unless a cut fell within a record or the text is
  // not what the scanner expects), which the caller's own loop then reads
  // as it would have from the start.  Gives whether no record was read
  // before that place; nullopt when the records cannot be packed.
  std::optional<bool> read_in_ranges(WindowScanner& scanner, const std::function<std::size_t(char*, std::size_t)>& read,
                                     int max_depth) {
    RangeCutter cutter(scanner.rest(), read);
    // The ranges cut so far; a range's text goes once its records are
    // joined, and the text from the first record not read on stays for the
    // scan on its own.  A deque, so that a range stays where it is while
    // more are cut.
    std::deque<TextRange> ranges;
    std::vector<bool> scanned;
    std::size_t joined = 0;
    bool stopped = false;   // a range was not read whole: no more are cut or joined
    bool overflow = false;  // the records cannot be packed
    bool none_read = true;
    std::mutex mutex;
    TaskQueue tasks;
    // Each cut queues its range's scan and then the next cut behind it, so
    // that one thread alone scans each range before it cuts another, and
    // more threads scan while the text is still being read.
    std::function<void()> cut = [&] {
      {
        const std::lock_guard<std::mutex> lock(mutex);
        if (stopped) return;
      }
      std::vector<TextRange> next = cutter.next(1);
      if (next.empty()) return;
      std::size_t index = 0;
      {
        const std::lock_guard<std::mutex> lock(mutex);
        index = ranges.size();
        ranges.push_back(std::move(next.front()));
        scanned.push_back(false);
      }
      tasks.add([&, index] {
        TextRange* range = nullptr;
        {
          const std::lock_guard<std::mutex> lock(mutex);
          range = &ranges[index];
        }
        scan(*range, max_depth);
        // Whoever finishes the range the joins wait for joins it and those
        // after it that are done: the records go in in the text's order.
        const std::lock_guard<std::mutex> lock(mutex);
        scanned[index] = true;
        while (!stopped && joined < ranges.size() && scanned[joined]) {
          TextRange& done = ranges[joined];
          if (!join(done)) {
            overflow = stopped = true;
            break;
          }
          none_read = none_read && done.records == 0;
          if (!done.whole) {
            stopped = true;
            break;
          }
          done = TextRange();
          ++joined;
        }
      });
      tasks.add(cut);
    };
    tasks.add(cut);
    tasks.run(RANGE_THREADS);
    if (overflow) return std::nullopt;
    struct Queued {
      std::deque<std::string> texts;
      std::size_t taken = 0;
      std::exception_ptr failure;
      bool ended = false;
    };
    auto queued = std::make_shared<Queued>();
    // The scan on its own goes on from the first record not read.
    for (std::size_t i = joined; i < ranges.size(); ++i) {
      const TextRange& range = ranges[i];
      const std::size_t from = i == joined ? range.read : 0;
      queued->texts.emplace_back(range.text.data() + from, range.size - from);
    }
    ranges.clear();
    queued->texts.push_back(std::move(cutter.carry()));
    queued->failure = cutter.failure();
    queued->ended = cutter.ended();
    scanner.read_from([queued, &read](char* out, std::size_t capacity) -> std::size_t {
      Queued& q = *queued;
      while (!q.texts.empty() && q.taken == q.texts.front().size()) {
        q.texts.pop_front();
        q.taken = 0;
      }
      if (!q.texts.empty()) {
        const std::string& text = q.texts.front();
        const std::size_t size = std::min(capacity, text.size() - q.taken);
        std::memcpy(out, text.data() + q.taken, size);
        q.taken += size;
        return size;
      }
      if (q.failure) std::rethrow_exception(q.failure);
      return q.ended ? 0 : read(out, capacity);
    });
    return none_read;
  }

  // False when the record cannot be packed (the store would pass 4 GB).
  bool add(const std::string& id, std::string_view text, const std::vector<WindowScanner::Member>& members,
           WindowScanner& scanner) {
    std::string& bytes = store_.bytes_;
    Entry entry;
    entry.key_offset = static_cast<std::uint32_t>(bytes.size());
    entry.key_size = static_cast<std::uint32_t>(id.size());
    bytes += id;
    entry.offset = static_cast<std::uint32_t>(bytes.size());
    if (text.front() != '{') {
      bytes += OTHER_RECORD;
      bytes += text;
    } else {
      bytes += OBJECT_RECORD;
      for (std::size_t i = 0; i < members.size(); ++i) {
        const auto name = name_number(i, members[i].name, scanner);
        if (!name) return false;
        if (omitted_names_[*name]) continue;
        put_number(bytes, *name);
        const std::string_view value = members[i].value;
        const auto literal = std::find(std::begin(LITERALS), std::end(LITERALS), value);
        if (literal != std::end(LITERALS)) {
          put_number(bytes, static_cast<std::size_t>(literal - std::begin(LITERALS)));
        } else {
          put_number(bytes, LITERAL_COUNT + value.size());
          bytes += value;
        }
      }
    }
    if (bytes.size() >= std::numeric_limits<std::uint32_t>::max()) return false;
    entry.size = static_cast<std::uint32_t>(bytes.size() - entry.offset);
    store_.entries_.push_back(entry);
    return true;
  }

 private:
  // Checks and packs the records of one range, on its own: its member
  // names numbered afresh, as if it were the first.
  void scan(TextRange& range, int max_depth) const {
    JsonRecordStore range_store;
    Builder builder(range_store, omitted_);
    WindowScanner scanner(TextWindow(std::move(range.text), range.size), max_depth);
    std::vector<WindowScanner::Member> members;
    for (bool first = range.first;; first = false) {
      if (scanner.at_end()) {
        range.whole = true;
        break;
      }
      if (!first && !scanner.take(',')) break;
      const std::optional<std::string> id = scanner.key();
      if (!id || !scanner.take(':')) break;
      const std::optional<std::string_view> record = scanner.record_text(members);
      if (!record || !scanner.parse(*record, 2)) break;
      const std::size_t kept = range_store.bytes_.size();
      if (!builder.add(*id, *record, members, scanner)) {
        range_store.bytes_.resize(kept);
        break;
      }
      range.read = scanner.position();
      ++range.records;
    }
    range.text = scanner.release_text();
    range.bytes = std::move(range_store.bytes_);
    range.entries.reserve(range_store.entries_.size() * 4);
    for (const Entry& entry : range_store.entries_) {
      range.entries.insert(range.entries.end(), {entry.key_offset, entry.key_size, entry.offset, entry.size});
    }
    range.name_texts = std::move(range_store.name_texts_);
    range.names = std::move(range_store.names_);
  }

  // Adds a range's records behind those read before it, its member names
  // numbered as they would have been had its records been read here.
  bool join(TextRange& range) {
    std::vector<std::size_t> numbers(range.names.size());
    bool same = true;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      numbers[i] = number_for(range.name_texts[i], range.names[i]);
      same = same && numbers[i] == i;
    }
    std::string& bytes = store_.bytes_;
    const std::size_t base = bytes.size();
    if (same && base + range.bytes.size() >= std::numeric_limits<std::uint32_t>::max()) return false;
    if (same) bytes += range.bytes;
    for (std::size_t i = 0; i < range.entries.size(); i += 4) {
      Entry entry{range.entries[i], range.entries[i + 1], range.entries[i + 2], range.entries[i + 3]};
      if (same) {
        entry.key_offset += static_cast<std::uint32_t>(base);
        entry.offset += static_cast<std::uint32_t>(base);
        store_.entries_.push_back(entry);
        continue;
      }
      Entry moved;
      moved.key_offset = static_cast<std::uint32_t>(bytes.size());
      moved.key_size = entry.key_size;
      bytes.append(range.bytes, entry.key_offset, entry.key_size);
      moved.offset = static_cast<std::uint32_t>(bytes.size());
      const char* p = range.bytes.data() + entry.offset;
      const char* const end = p + entry.size;
      const char tag = *p++;
      bytes += tag;
      if (tag == OTHER_RECORD) {
        bytes.append(p, end);
      } else {
        while (p < end) {
          put_number(bytes, numbers[take_number(p)]);
          const std::size_t code = take_number(p);
          put_number(bytes, code);
          if (code >= LITERAL_COUNT) {
            bytes.append(p, code - LITERAL_COUNT);
            p += code - LITERAL_COUNT;
          }
        }
      }
      if (bytes.size() >= std::numeric_limits<std::uint32_t>::max()) return false;
      moved.size = static_cast<std::uint32_t>(bytes.size() - moved.offset);
      store_.entries_.push_back(moved);
    }
    return true;
  }

  // The number of the member name spelt `quoted`, the `index`th of its
  // record.  Records mostly list the same names in the same order, so the
  // name the last record had there is tried first.
  std::optional<std::size_t> name_number(std::size_t index, std::string_view quoted, WindowScanner& scanner) {
    if (index < last_names_.size() && store_.name_texts_[last_names_[index]] == quoted) return last_names_[index];
    std::size_t number = 0;
    if (const auto found = numbers_.find(quoted); found != numbers_.end()) {
      number = found->second;
    } else {
      const auto name = scanner.key_of(quoted);
      if (!name) return std::nullopt;
      number = number_for(quoted, *name);
    }
    if (index >= last_names_.size()) last_names_.resize(index + 1);
    last_names_[index] = number;
    return number;
  }

  // The number of the member name spelt `quoted`, which reads `name`: the
  // next one when it is new.
  std::size_t number_for(std::string_view quoted, const std::string& name) {
    if (const auto found = numbers_.find(quoted); found != numbers_.end()) return found->second;
    const std::size_t number = store_.name_texts_.size();
    numbers_.emplace(std::string(quoted), number);
    store_.name_texts_.emplace_back(quoted);
    store_.names_.push_back(name);
    omitted_names_.push_back(is_named(name, omitted_));
    return number;
  }

  JsonRecordStore& store_;
  const std::vector<std::string_view>& omitted_;
  std::unordered_map<std::string, std::size_t, JsonRecordHash, std::equal_to<>> numbers_;
  std::vector<bool> omitted_names_;
  std::vector<std::size_t> last_names_;
};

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
  std::size_t offset = 0;
  JsonTextSource source;
  source.read = [&](char* out, std::size_t capacity) {
    const std::size_t size = std::min(capacity, text.size() - offset);
    std::memcpy(out, text.data() + offset, size);
    offset += size;
    return size;
  };
  source.whole = [&] { return std::move(text); };
  return read(source, records_key, omitted_record_keys, max_depth);
}

std::shared_ptr<const JsonRecordStore> JsonRecordStore::read(const JsonTextSource& source, std::string_view records_key,
                                                             const std::vector<std::string_view>& omitted_record_keys,
                                                             int max_depth) {
  std::shared_ptr<JsonRecordStore> store(new JsonRecordStore());
  // The scanner's path; on anything it does not expect, the whole reader
  // below decides, as parse_json_record_document does.
  const auto scanned = [&]() -> bool {
    WindowScanner scanner(source.read, max_depth);
    Builder builder(*store, omitted_record_keys);
    if (!scanner.step([&] { return scanner.take('{'); })) return false;
    std::vector<std::pair<std::string, Json>> others;
    std::vector<WindowScanner::Member> members;
    bool first = true;
    while (true) {
      bool closed = false;
      bool records = false;
      std::optional<std::string> key;
      std::string_view value;
      const bool read_member = scanner.step([&] {
        closed = scanner.take('}');
        if (closed) return true;
        if (!first && !scanner.take(',')) return false;
        key = scanner.key();
        if (!key || !scanner.take(':')) return false;
        records = *key == records_key && scanner.peek('{');
        if (records) return scanner.take('{');
        const auto text = scanner.value_text();
        if (text) value = *text;
        return text.has_value();
      });
      if (!read_member) return false;
      if (closed) break;
      first = false;
      if (!records) {
        const auto parsed = scanner.parse(value, 1);
        if (!parsed) return false;
        others.emplace_back(std::move(*key), simdjson_to_json(*parsed));
        continue;
      }
      store->has_records_ = true;
      const std::optional<bool> none_read = builder.read_in_ranges(scanner, source.read, max_depth);
      if (!none_read) return false;
      for (bool first_record = *none_read;; first_record = false) {
        std::optional<std::string> id;
        std::optional<std::string_view> record;
        const bool read_record = scanner.step([&] {
          closed = scanner.take('}');
          if (closed) return true;
          if (!first_record && !scanner.take(',')) return false;
          id = scanner.key();
          if (!id || !scanner.take(':')) return false;
          record = scanner.record_text(members);
          return record.has_value();
        });
        if (!read_record) return false;
        if (closed) break;
        if (!scanner.parse(*record, 2) || !builder.add(*id, *record, members, scanner)) return false;
      }
    }
    if (!scanner.at_end()) return false;
    auto& kept = store->members_.get_ref<Json::object_t&>();
    for (auto& [key, value] : others) {
      if (store->has_records_ && key == records_key) continue;
      detail::set_member(kept, std::move(key), std::move(value));
    }
    return true;
  }();
  if (!scanned) {
    store.reset(new JsonRecordStore());
    JsonRecordDocument document =
        parse_json_record_document(source.whole(), records_key, omitted_record_keys, max_depth);
    store->members_ = std::move(document.members);
    store->has_records_ = document.has_records;
    store->whole_ = std::move(document.records);
    return store;
  }
  store->packed_ = true;
  store->seal();
  // A repeated id keeps its first place with its last record.
  std::vector<Entry> read_entries = std::move(store->entries_);
  store->entries_.clear();
  store->entries_.reserve(read_entries.size());
  store->slots_.assign(std::bit_ceil(std::max<std::size_t>(8, read_entries.size() * 2)), 0);
  const std::size_t mask = store->slots_.size() - 1;
  for (const Entry& entry : read_entries) {
    const std::string_view key = store->key_of(entry);
    std::size_t slot = JsonRecordHash{}(key)&mask;
    while (store->slots_[slot] != 0 && store->key_of(store->entries_[store->slots_[slot] - 1]) != key) {
      slot = (slot + 1) & mask;
    }
    if (store->slots_[slot] == 0) {
      store->entries_.push_back(entry);
      store->slots_[slot] = static_cast<std::uint32_t>(store->entries_.size());
    } else {
      store->entries_[store->slots_[slot] - 1] = entry;
    }
  }
  store->entries_.shrink_to_fit();
  store->converted_ = std::make_unique<std::atomic<const Json*>[]>(store->entries_.size());
  return store;
}

// A parse reads a few hundred records, one at a time: a block holds few
// enough that inflating one costs microseconds, and enough that the blocks
// deflate to about a sixth of the records.
constexpr std::size_t BLOCK_BYTES = 4096;

void JsonRecordStore::seal() {
  static std::atomic<std::uint64_t> next_id{1};
  id_ = next_id.fetch_add(1, std::memory_order_relaxed);
  keys_.clear();
  std::vector<std::string> raw;
  for (Entry& entry : entries_) {
    const std::uint32_t key_offset = static_cast<std::uint32_t>(keys_.size());
    keys_.append(bytes_, entry.key_offset, entry.key_size);
    entry.key_offset = key_offset;
    if (raw.empty() || raw.back().size() >= BLOCK_BYTES) raw.emplace_back();
    std::string& block = raw.back();
    const std::uint32_t offset = static_cast<std::uint32_t>(block.size());
    block.append(bytes_, entry.offset, entry.size);
    entry.offset = offset;
    entry.block = static_cast<std::uint32_t>(raw.size() - 1);
  }
  keys_.shrink_to_fit();
  std::string().swap(bytes_);
  blocks_.resize(raw.size());
  TaskQueue tasks;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    tasks.add([this, &raw, i] {
      std::string& deflated = blocks_[i].deflated;
      uLongf size = compressBound(static_cast<uLong>(raw[i].size()));
      deflated.resize(size);
      if (compress2(reinterpret_cast<Bytef*>(deflated.data()), &size, reinterpret_cast<const Bytef*>(raw[i].data()),
                    static_cast<uLong>(raw[i].size()), Z_BEST_SPEED) != Z_OK) {
        throw JsonError("The records could not be packed.");
      }
      deflated.resize(size);
      deflated.shrink_to_fit();
      blocks_[i].size = static_cast<std::uint32_t>(raw[i].size());
      std::string().swap(raw[i]);
    });
  }
  tasks.run(RANGE_THREADS);
}

std::string_view JsonRecordStore::packed_form(const Entry& entry) const {
  struct Inflated {
    std::uint64_t store = 0;
    std::uint32_t block = 0;
    std::string bytes;
  };
  thread_local Inflated inflated;
  if (inflated.store != id_ || inflated.block != entry.block) {
    const Block& block = blocks_[entry.block];
    inflated.store = 0;
    inflated.bytes.resize(block.size);
    uLongf size = block.size;
    if (uncompress(reinterpret_cast<Bytef*>(inflated.bytes.data()), &size,
                   reinterpret_cast<const Bytef*>(block.deflated.data()),
                   static_cast<uLong>(block.deflated.size())) != Z_OK ||
        size != block.size) {
      throw JsonError("A stored record could not be read again.");
    }
    inflated.store = id_;
    inflated.block = entry.block;
  }
  return {inflated.bytes.data() + entry.offset, entry.size};
}

std::size_t JsonRecordStore::position_of(std::string_view key) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = JsonRecordHash{}(key)&mask; slots_[slot] != 0; slot = (slot + 1) & mask) {
    const std::size_t index = slots_[slot] - 1;
    if (key_of(entries_[index]) == key) return index;
  }
  return entries_.size();
}

std::size_t JsonRecordStore::size() const { return packed_ ? entries_.size() : whole_.size(); }

bool JsonRecordStore::contains(std::string_view key) const {
  return packed_ ? position_of(key) < entries_.size() : whole_.contains(key);
}

void JsonRecordStore::append_text(std::string& out, std::string_view packed) const {
  const char* p = packed.data();
  const char* const end = p + packed.size();
  if (*p++ == OTHER_RECORD) {
    out.append(p, end);
    return;
  }
  out += '{';
  std::size_t name = 0;
  std::string_view value;
  for (bool first = true; next_member(p, end, name, value); first = false) {
    if (!first) out += ',';
    out.append(name_texts_[name]).append(":").append(value);
  }
  out += '}';
}

const Json* JsonRecordStore::convert(std::size_t index) const {
  std::atomic<const Json*>& slot = converted_[index];
  if (const Json* done = slot.load(std::memory_order_acquire)) return done;
  thread_local simdjson::dom::parser parser;
  thread_local std::string text;
  const ParserBuffersTrim trim(parser);
  text.clear();
  append_text(text, packed_form(entries_[index]));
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
  if (!packed_) {
    const auto found = whole_.find(key);
    return found == whole_.end() ? nullptr : &found->second;
  }
  const std::size_t index = position_of(key);
  return index < entries_.size() ? convert(index) : nullptr;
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
  if (!packed_) {
    for (const auto& [key, record] : whole_) visit_converted(key, record);
    return;
  }
  std::vector<bool> wanted(names_.size());
  if (members != nullptr) {
    for (std::size_t i = 0; i < names_.size(); ++i) wanted[i] = is_named(names_[i], *members);
  }
  simdjson::dom::parser parser;
  std::string text;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry& entry = entries_[i];
    if (const Json* done = converted_[i].load(std::memory_order_acquire)) {
      visit_converted(key_of(entry), *done);
      continue;
    }
    const std::string_view packed = packed_form(entry);
    const char* p = packed.data();
    if (members == nullptr || *p == OTHER_RECORD) {
      text.clear();
      append_text(text, packed);
      visit(key_of(entry), value_of(text, parser));
      continue;
    }
    // Only the named members are read.
    Json partial = Json::object();
    auto& kept = partial.get_ref<Json::object_t&>();
    std::size_t name = 0;
    std::string_view value;
    for (++p; next_member(p, packed.data() + packed.size(), name, value);) {
      if (wanted[name]) detail::set_member(kept, names_[name], value_of(value, parser));
    }
    visit(key_of(entry), partial);
  }
}

}  // namespace tovrin
