/*
 * Turns a Scryfall bulk file of one card object a line into a lookup keyed by Arena id, and reads
 * such a lookup back to answer queries by id or by name. The build normalizes the records that
 * carry an Arena id, groups them by id, picks the best printing as the record, lays the manual
 * overrides on top and writes the result in one replacement. Loading hashes the stored bytes,
 * parses the text and compares a current-format file with the manifest beside it before a
 * CardLookup exists. A CardLookup either owns its records or reads them from a shared store, and
 * both constructors pass through the same name index. That index joins folded names and keys in
 * one string and refers to them by offset, so its entries make sense only together with that
 * string.
 */
#include "carddata/card_lookup.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "common/archive.h"
#include "common/files.h"
#include "common/hashing.h"
#include "common/text_lines.h"
#include "common/unicode_text.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;

// The length test comes first because size() - 3 on a shorter name would wrap round to a huge
// position and make compare throw. The match is case-sensitive, so "cards.GZ" is read and written
// as plain text.
bool ends_with_gz(const fs::path& path) {
  const std::string name = path.filename().string();
  return name.size() >= 3 && name.compare(name.size() - 3, 3, ".gz") == 0;
}

// The file's bytes as stored (what its hash covers) and its text, gunzipped
// when the name ends in ".gz"; Error names the file when either fails.
template <typename Error>
std::pair<std::string, std::string> read_stored_text(const fs::path& path, const std::string& what) {
  // Reading and decompression share one try block, so a missing file and a damaged gzip both
  // surface as the caller's own error type. For a plain file the text is a second copy, which
  // leaves the caller free to drop either string.
  try {
    std::string stored = read_file(path);
    std::string text = ends_with_gz(path) ? gzip_decompress(stored) : stored;
    return {std::move(stored), std::move(text)};
  } catch (const std::exception& e) {
    throw Error(what + path.string() + " could not be read: " + e.what());
  }
}

// A value of the wrong type is treated like a missing one: a name given as 5 becomes null. Readers
// of a normalized record therefore meet a string or null under these keys.
Json text_or_null(const Json& card, std::string_view key) {
  const Json& value = json_member(card, key);
  return value.is_string() ? value : Json(nullptr);
}

Json number_or_null(const Json& card, std::string_view key) {
  const Json& value = json_member(card, key);
  return value.is_number() ? value : Json(nullptr);
}

Json map_or_empty(const Json& card, std::string_view key) {
  const Json& value = json_member(card, key);
  return value.is_object() ? value : Json::object();
}

// Drops the items that are not strings and keeps the order of the rest, so ["W", 1, "U"] becomes
// ["W", "U"]. A value that is no array gives an empty one, not null.
Json texts_or_empty(const Json& card, std::string_view key) {
  Json out = Json::array();
  const Json& value = json_member(card, key);
  if (!value.is_array()) return out;
  for (const Json& item : value) {
    if (item.is_string()) out.push_back(item);
  }
  return out;
}

Json normalize_face(const Json& face) {
  Json out = Json::object();
  for (const char* key : {"name", "mana_cost", "type_line", "oracle_text"}) out[key] = text_or_null(face, key);
  out["colors"] = texts_or_empty(face, "colors");
  for (const char* key : {"power", "toughness", "loyalty", "defense"}) out[key] = text_or_null(face, key);
  out["image_uris"] = map_or_empty(face, "image_uris");
  return out;
}

// Best first: Arena-only printings, then digital ones, then the newest, with
// set, collector number and Scryfall id deciding the rest, each descending.
auto candidate_rank(const Json& record) {
  // The tuple is compared from left to right, so a later member matters only when all earlier ones
  // tie. The text members compare character by character: "2024-01-10" beats "2023-11-17" as
  // wanted for dates, while collector number "9" ranks above "10".
  const Json& games = json_member(record, "games");
  const bool arena_only = games.is_array() && games.size() == 1 && games[0] == "arena";
  const bool digital = json_member(record, "digital") == true;
  return std::make_tuple(arena_only, digital, member_text_or_empty(record, "released_at"),
                         member_text_or_empty(record, "set"), member_text_or_empty(record, "collector_number"),
                         member_text_or_empty(record, "scryfall_id"));
}

// Builds a complete record from an override instead of merging it with Scryfall's. Members the
// override leaves out get the fallbacks given here, even if a bulk record for the same id has
// them. Apart from the provenance, values are taken over without a type check. The caller has
// already made sure that the entry is an object or a string.
Json override_record(long long arena_id, const Json& entry) {
  // The short form of an override is just a name: "Opt" is handled exactly like {"name": "Opt"}.
  const Json source_entry = entry.is_string() ? Json{{"name", entry}} : entry;
  const auto take = [&](const char* key, Json fallback) {
    const auto found = source_entry.find(key);
    return found == source_entry.end() ? fallback : *found;
  };
  Json record = Json::object();
  record["arena_id"] = arena_id;
  for (const char* key : {"name", "set", "collector_number"}) record[key] = take(key, nullptr);
  record["layout"] = take("layout", "normal");
  for (const char* key : {"type_line", "oracle_text", "mana_cost", "cmc", "rarity"}) record[key] = take(key, nullptr);
  record["legalities"] = take("legalities", Json::object());
  for (const char* key : {"colors", "color_identity", "keywords", "faces", "produced_tokens", "aliases"}) {
    record[key] = take(key, Json::array());
  }
  // The count of zero and the empty list mark that no bulk printing stands behind this record,
  // whatever the bulk file held for the id.
  record["candidate_count"] = 0;
  record["candidates"] = Json::array();
  record["source"] = "manual_override";
  const Json provenance = take("provenance", nullptr);
  record["provenance"] = provenance.is_string() ? provenance : Json(nullptr);
  return record;
}

// A source_manifest.json beside a v2 lookup must name this very file.
void check_manifest(const fs::path& path, const std::string& artifact_sha256, const Json& metadata) {
  const fs::path manifest_path = path.parent_path() / CARD_LOOKUP_MANIFEST_NAME;
  std::error_code ignored;
  // The manifest is optional: a lookup in a folder without one is accepted as it is.
  if (!fs::exists(manifest_path, ignored)) return;
  Json manifest;
  try {
    manifest = read_json_file(manifest_path.string());
  } catch (const std::exception& e) {
    throw CardLookupError(std::string("Bundled card-data manifest is unreadable: ") + e.what());
  }
  if (!manifest.is_object()) {
    throw CardLookupError("Bundled card-data manifest is unreadable: it is not a JSON object.");
  }
  // The lookup hash covers the file as stored, so for a ".gz" lookup it is the hash of the
  // compressed bytes. The source hash must be a string because two nulls compare equal, and a
  // manifest and metadata both holding null there would otherwise pass as a match.
  if (json_member(manifest, "lookup_format") != CARD_LOOKUP_FORMAT ||
      json_member(manifest, "lookup_sha256") != artifact_sha256 ||
      !json_member(manifest, "source_sha256").is_string() ||
      json_member(manifest, "source_sha256") != json_member(metadata, "source_sha256")) {
    throw CardLookupError("Bundled card lookup does not match its source manifest.");
  }
}

// The name of the output decides its form, by the same test that reading uses, so a file written
// here is unpacked correctly when it is loaded. A bare file name has no parent path, and
// create_directories is skipped for it because it would be handed an empty path.
void write_lookup_file(const fs::path& output, const Json& payload) {
  JsonWriteOptions options;
  options.compact = true;
  const std::string text = write_json(payload, options);
  if (output.has_parent_path()) fs::create_directories(output.parent_path());
  atomic_replace(output, ends_with_gz(output) ? gzip_compress(text) : text);
}

}  // namespace

// Accepts nothing but decimal digits that fit a long long. The loop is needed because from_chars
// alone would take a leading minus sign. "007" gives 7, while "", "-5", "12a" and
// "9223372036854775808", one above the largest value, give no id.
std::optional<long long> plain_arena_id(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The table is keyed by Arena id as text, the form build_card_lookup expects for its overrides.
// When it is passed there, this entry wins over any bulk record with the same id.
Json default_card_overrides() {
  Json overrides = Json::object();
  Json entry = Json::object();
  entry["name"] = "Broadside Bombardiers";
  entry["set"] = "lcc";
  entry["collector_number"] = "86";
  entry["type_line"] = "Creature \u2014 Goblin Pirate";
  entry["provenance"] =
      "Inferred from the supplied deck export and embedded CourseDeck ordering; Scryfall Default Cards has no "
      "Arena ID for this printing.";
  overrides["100171"] = std::move(entry);
  return overrides;
}

// Reduces a Scryfall card to the members the lookup keeps. Missing or mistyped members become
// null, false or empty; only a bad arena_id is refused, since the record would have no usable key.
Json normalize_scryfall_card(const Json& card) {
  Json record = Json::object();
  record["scryfall_id"] = text_or_null(card, "id");
  record["oracle_id"] = text_or_null(card, "oracle_id");
  const Json& arena_id = json_member(card, "arena_id");
  // An unsigned number also counts as an integer here, so values above INT64_MAX need their own
  // test: 9223372036854775808 would otherwise turn negative in the conversion to long long below.
  // A fraction form such as 3.0 is refused as well.
  const bool whole =
      arena_id.is_number_integer() && !(arena_id.is_number_unsigned() && arena_id.get<std::uint64_t>() > INT64_MAX);
  if (!arena_id.is_null() && !whole) {
    throw CardLookupBuildError("The card's arena_id is not a whole number.");
  }
  record["arena_id"] = arena_id.is_null() ? Json(nullptr) : Json(arena_id.get<long long>());
  for (const char* key : {"name", "layout", "set", "set_name", "collector_number", "released_at", "rarity"}) {
    record[key] = text_or_null(card, key);
  }
  record["legalities"] = map_or_empty(card, "legalities");
  // Comparing with true makes a missing member, null or the text "true" count as not digital, so
  // candidate_rank gets a plain boolean.
  record["digital"] = json_member(card, "digital") == true;
  record["games"] = texts_or_empty(card, "games");
  record["mana_cost"] = text_or_null(card, "mana_cost");
  record["cmc"] = number_or_null(card, "cmc");
  record["type_line"] = text_or_null(card, "type_line");
  record["oracle_text"] = text_or_null(card, "oracle_text");
  for (const char* key : {"colors", "color_identity", "keywords"}) record[key] = texts_or_empty(card, key);
  for (const char* key : {"power", "toughness", "loyalty", "defense"}) record[key] = text_or_null(card, key);
  Json faces = Json::array();
  if (const Json& card_faces = json_member(card, "card_faces"); card_faces.is_array()) {
    for (const Json& face : card_faces) faces.push_back(normalize_face(face));
  }
  record["faces"] = std::move(faces);
  record["image_uris"] = map_or_empty(card, "image_uris");
  Json tokens = Json::array();
  if (const Json& parts = json_member(card, "all_parts"); parts.is_array()) {
    for (const Json& part : parts) {
      // all_parts lists related cards of several kinds; only the parts marked as tokens are
      // wanted.
      if (json_member(part, "component") != "token") continue;
      Json token = Json::object();
      token["scryfall_id"] = text_or_null(part, "id");
      token["name"] = text_or_null(part, "name");
      token["type_line"] = text_or_null(part, "type_line");
      tokens.push_back(std::move(token));
    }
  }
  record["produced_tokens"] = std::move(tokens);
  return record;
}

// Works entirely in memory and writes at the very end, so a bad line or override throws before the
// output is touched. The returned payload is the same object that was written.
Json build_card_lookup(const fs::path& bulk, const fs::path& output, const Json& overrides) {
  const std::string name = bulk.filename().string();
  auto [stored, text] = read_stored_text<CardLookupBuildError>(bulk, "The bulk file ");

  long long records_scanned = 0;
  long long arena_records_seen = 0;
  std::map<long long, std::vector<Json>> by_id;
  std::size_t line_number = 0;
  // The last line needs no newline: end then becomes text.size() and start moves one past it,
  // which ends the loop. Each line is a view into text, which must stay unchanged while the loop
  // runs.
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    start = end + 1;
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string where = "Line " + std::to_string(line_number) + " of " + name;
    if (!is_valid_utf8(line)) throw CardLookupBuildError(where + " is not valid UTF-8.");
    if (!has_visible_text(line)) continue;
    ++records_scanned;
    Json card;
    try {
      card = parse_json_document(line);
    } catch (const JsonError& e) {
      throw CardLookupBuildError(where + " is not valid JSON: " + e.what());
    }
    if (!card.is_object()) throw CardLookupBuildError(where + " is not a JSON object.");
    // Cards without an Arena id have already been counted as scanned and are left out from here
    // on, before the cost of normalizing them.
    if (json_member(card, "arena_id").is_null()) continue;
    Json record;
    try {
      record = normalize_scryfall_card(card);
    } catch (const CardLookupBuildError&) {
      // The inner error knows only the card, so it is replaced by one that names the line and the
      // file.
      throw CardLookupBuildError(where + " has an arena_id that is not a whole number.");
    }
    ++arena_records_seen;
    // The map keeps the ids in numeric order, which becomes the order of the cards below. Records
    // sharing an id collect in file order.
    by_id[record["arena_id"].get<long long>()].push_back(std::move(record));
  }

  Json payload = Json::object();
  payload["format"] = CARD_LOOKUP_FORMAT;
  Json metadata = Json::object();
  metadata["source_file"] = name;
  metadata["source_sha256"] = sha256_hex(stored);
  metadata["records_scanned"] = records_scanned;
  metadata["arena_records_seen"] = arena_records_seen;
  // Taken before the overrides are applied, so an id that exists only as an override is not
  // included.
  metadata["unique_arena_ids"] = by_id.size();
  long long duplicates = 0;

  Json cards = Json::object();
  // Appending straight to the object's storage does not look for an existing key. It relies on the
  // ids in by_id being distinct and on positions catching overrides of an id already present;
  // without that the same key could appear twice.
  auto& members = cards.get_ref<Json::object_t&>();
  members.reserve(by_id.size() + overrides.size());
  std::map<long long, std::size_t> positions;
  for (auto& [arena_id, candidates] : by_id) {
    // Counts ids, not surplus records: an id with three printings adds one.
    if (candidates.size() > 1) ++duplicates;
    // The sort is stable, so printings equal in every part of the rank keep their file order and
    // the same input gives the same choice.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Json& a, const Json& b) { return candidate_rank(a) > candidate_rank(b); });
    // This must be a copy, because the chosen printing also stays first in the candidates list
    // stored below.
    Json record = candidates.front();
    const Json& chosen_name = record["name"];
    // The set removes repeats and sorts the names. Candidates named A, B, B and C with A chosen
    // give the aliases B and C. chosen_name refers into record, so it must not be used once new
    // members are added to record below.
    std::set<std::string> aliases;
    for (const Json& candidate : candidates) {
      const Json& other = candidate["name"];
      if (other.is_string() && other != chosen_name) aliases.insert(other.get<std::string>());
    }
    record["aliases"] = aliases;
    // The size has to be read before the next statement moves the candidates away.
    record["candidate_count"] = candidates.size();
    record["candidates"] = std::move(candidates);
    record["source"] = "scryfall";
    // The size before the append is the index the new record will get; overrides use it to find
    // the record again.
    positions.emplace(arena_id, members.size());
    members.emplace_back(std::to_string(arena_id), std::move(record));
  }
  metadata["duplicate_arena_ids"] = duplicates;

  long long applied = 0;
  if (!overrides.is_null() && !overrides.is_object()) {
    throw CardLookupBuildError("The card override table must be a map from Arena id to override.");
  }
  if (overrides.is_object()) {
    for (const auto& [key, entry] : overrides.items()) {
      const auto arena_id = plain_arena_id(key);
      if (!arena_id) throw CardLookupBuildError("The card override key \"" + key + "\" is not an Arena id.");
      if (!entry.is_object() && !entry.is_string()) {
        throw CardLookupBuildError("The card override for " + key + " is neither a map nor a name.");
      }
      Json record = override_record(*arena_id, entry);
      // emplace leaves an existing entry alone and returns it, so one call tells a new id from a
      // known one. A new id is appended after the bulk cards; a known one has its record replaced
      // where it stands. Keys "7" and "007" mean the same id: the later one wins, yet both count
      // as applied.
      const auto [position, inserted] = positions.emplace(*arena_id, members.size());
      if (inserted) {
        members.emplace_back(std::to_string(*arena_id), std::move(record));
      } else {
        (members.begin() + static_cast<std::ptrdiff_t>(position->second))->second = std::move(record);
      }
      ++applied;
    }
  }
  metadata["manual_override_count"] = applied;
  payload["metadata"] = std::move(metadata);
  payload["cards"] = std::move(cards);
  write_lookup_file(output, payload);
  return payload;
}

// Accepts both the current format and a flat map from id to card. File, JSON and structure
// problems detected here are reported as CardLookupError.
CardLookup CardLookup::load(const fs::path& path, const std::vector<std::string_view>& omitted_record_keys) {
  auto [stored, text] = read_stored_text<CardLookupError>(path, "The card lookup ");
  std::string artifact_sha256 = sha256_hex(stored);
  // The hash is all that is still needed of the stored bytes, so they are released before parsing,
  // when memory use grows again. The hash must be taken first.
  stored = std::string();
  JsonRecordDocument document;
  try {
    document = parse_json_record_document(std::move(text), "cards", omitted_record_keys);
  } catch (const JsonError& e) {
    throw CardLookupError("The card lookup " + path.string() + " is not valid JSON: " + e.what());
  }
  if (!document.members.is_object()) {
    throw CardLookupError("The card lookup " + path.string() + " must contain a JSON object.");
  }
  if (json_member(document.members, "format") != CARD_LOOKUP_FORMAT) {
    // A flat map: the whole object is the cards map (a member "cards" is
    // no Arena id).
    Json metadata = Json::object();
    metadata["format"] = "legacy-flat-index";
    return CardLookup(take_record_map(document.members), std::move(metadata), std::move(artifact_sha256));
  }
  const Json& stored_metadata = json_member(document.members, "metadata");
  Json metadata = stored_metadata.is_object() ? stored_metadata : Json::object();
  // Checked only for the current format, as a flat map has no metadata to compare. It comes before
  // the test for the cards map, so a file that fails both is reported as a manifest mismatch.
  check_manifest(path, artifact_sha256, metadata);
  if (!document.has_records) throw CardLookupError("The card lookup " + path.string() + " has no cards map.");
  return CardLookup(std::move(document.records), std::move(metadata), std::move(artifact_sha256));
}

// Builds a lookup on records that are already parsed, without reading the lookup file again. The
// caller supplies the hash, which must belong to the file the records came from, because
// check_manifest compares it. On the fallback to load, the given records and hash are dropped and
// the file is read and hashed anew.
CardLookup CardLookup::over(const fs::path& path, std::shared_ptr<const JsonRecordStore> records,
                            std::string artifact_sha256) {
  if (json_member(records->members(), "format") != CARD_LOOKUP_FORMAT) {
    // Only the records of a lookup file are shared; anything else is read
    // as load reads it.
    return load(path, {"candidates"});
  }
  const Json& stored_metadata = json_member(records->members(), "metadata");
  Json metadata = stored_metadata.is_object() ? stored_metadata : Json::object();
  check_manifest(path, artifact_sha256, metadata);
  if (!records->has_records()) throw CardLookupError("The card lookup " + path.string() + " has no cards map.");
  return CardLookup(std::move(records), std::move(metadata), std::move(artifact_sha256));
}

// Keys are compared as text, so the id is spelt in plain decimal first. A null result means that
// the lookup has no record under that spelling.
const Json* CardLookup::get(long long arena_id) const {
  if (shared_) return shared_->find(std::to_string(arena_id));
  const auto found = cards_.find(std::to_string(arena_id));
  return found == cards_.end() ? nullptr : &found->second;
}

// With a shared store the full map is built on the first call, by copying each record, and kept
// for later ones. call_once lets concurrent first callers wait for a single build. The get methods
// and find_exact_name work without it, so they are the cheaper way to single cards.
const CardLookup::Cards& CardLookup::cards() const {
  if (!shared_) return cards_;
  std::call_once(all_->once, [this] {
    all_->cards.reserve(shared_->size());
    shared_->for_each([this](std::string_view key, const Json& record) { all_->cards.emplace(key, record); });
  });
  return all_->cards;
}

// The text is parsed and spelt afresh, so "007" looks for the key "7". Text that is not an Arena
// id gives null rather than an error.
const Json* CardLookup::get(std::string_view id_text) const {
  const auto arena_id = plain_arena_id(id_text);
  return arena_id ? get(*arena_id) : nullptr;
}

namespace {

// Scores from 0 to 5, one point for each listed member that is not empty. A record with rules
// text, a type line and a mana cost but empty keywords and faces scores 3. The member list must
// stay in step with the one the shared-store constructor requests, or the two kinds of lookup
// could choose different records for a name.
int name_richness(const Json& record) {
  int richness = 0;
  for (const char* field : {"oracle_text", "type_line", "keywords", "mana_cost", "faces"}) {
    const Json& value = json_member(record, field);
    richness += value.is_string() ? !value.get_ref<const std::string&>().empty()
                                  : (value.is_array() || value.is_object()) && !value.empty();
  }
  return richness;
}

}  // namespace

CardLookup::CardLookup(Cards cards, Json metadata, std::optional<std::string> artifact_sha256)
    : cards_(std::move(cards)), metadata_(std::move(metadata)), artifact_sha256_(std::move(artifact_sha256)) {
  index_names([this](const std::function<void(std::string_view, const Json&)>& visit) {
    for (const auto& [key, record] : cards_) visit(key, record);
  });
}

CardLookup::CardLookup(std::shared_ptr<const JsonRecordStore> records, Json metadata, std::string artifact_sha256)
    : shared_(std::move(records)),
      all_(std::make_shared<AllCards>()),
      metadata_(std::move(metadata)),
      artifact_sha256_(std::move(artifact_sha256)) {
  // The names and their richness need only these members of each record.
  index_names([this](const std::function<void(std::string_view, const Json&)>& visit) {
    shared_->for_each_partial({"name", "oracle_text", "type_line", "keywords", "mana_cost", "faces"}, visit);
  });
}

// Takes the iteration as a function so that owned and shared records are indexed by the same code.
// Records without a name, with a blank name or under a key that is no Arena id are left out and
// cannot be found by name.
void CardLookup::index_names(
    const std::function<void(const std::function<void(std::string_view, const Json&)>&)>& each) {
  // Every record's folded name and key, spelt in name_texts_, then the
  // richest of each name.
  struct Named {
    NamedKey text;
    long long arena_id;
    int richness;
  };
  name_texts_.clear();
  std::vector<Named> named;
  each([&](std::string_view key, const Json& record) {
    const Json& record_name = json_member(record, "name");
    if (!record_name.is_string()) return;
    const auto arena_id = plain_arena_id(key);
    if (!arena_id) return;
    const std::string folded = case_folded(strip_white_space(record_name.get_ref<const std::string&>()));
    if (folded.empty()) return;
    // Offsets are stored instead of views because the append below may move the string's memory.
    // The key follows its name directly: "opt" with key "12345" at offset 0 has sizes 3 and 5, and
    // the next entry starts at 8.
    const NamedKey text{static_cast<std::uint32_t>(name_texts_.size()), static_cast<std::uint32_t>(folded.size()),
                        static_cast<std::uint32_t>(key.size())};
    name_texts_.append(folded).append(key);
    named.push_back({text, *arena_id, name_richness(record)});
  });
  // Within a name the richest first, then the lowest id.
  std::sort(named.begin(), named.end(), [this](const Named& a, const Named& b) {
    if (const auto order = name_of(a.text) <=> name_of(b.text); order != 0) return order < 0;
    if (a.richness != b.richness) return a.richness > b.richness;
    return a.arena_id < b.arena_id;
  });
  // Only the first of each name stays, in a text of its own.
  std::string kept;
  richest_by_name_.clear();
  for (std::size_t i = 0; i < named.size(); ++i) {
    const NamedKey& from = named[i].text;
    // The comparison reads the old name_texts_, so that string may be replaced only after the
    // loop. If ids 10, 20 and 30 share a name with richness 3, 5 and 5, the order is 20, 30, 10
    // and only 20 is kept.
    if (i > 0 && name_of(from) == name_of(named[i - 1].text)) continue;
    richest_by_name_.push_back({static_cast<std::uint32_t>(kept.size()), from.name_size, from.key_size});
    kept.append(name_texts_, from.offset, from.name_size + from.key_size);
  }
  name_texts_ = std::move(kept);
  name_texts_.shrink_to_fit();
  richest_by_name_.shrink_to_fit();
}

std::optional<std::pair<long long, const Json*>> CardLookup::find_exact_name(std::string_view name) const {
  // Must strip and fold exactly as index_names does, or names that are in the index would not be
  // found.
  const std::string wanted = case_folded(strip_white_space(name));
  if (wanted.empty()) return std::nullopt;
  const auto named =
      std::lower_bound(richest_by_name_.begin(), richest_by_name_.end(), std::string_view(wanted),
                       [this](const NamedKey& entry, std::string_view sought) { return name_of(entry) < sought; });
  // lower_bound gives the first name not below the wanted one, which may be a different name or
  // the end, so equality still has to be tested.
  if (named == richest_by_name_.end() || name_of(*named) != wanted) return std::nullopt;
  // The key is used as the file spells it, so a record of a flat map under "007" is found here.
  // The id can be dereferenced below without a test because index_names admits only keys that
  // plain_arena_id accepts.
  const std::string_view key = key_of(*named);
  const Json* record = nullptr;
  if (shared_) {
    record = shared_->find(key);
  } else if (const auto found = cards_.find(key); found != cards_.end()) {
    record = &found->second;
  }
  if (record == nullptr) return std::nullopt;
  return std::make_pair(*plain_arena_id(key), record);
}

}  // namespace tovrin
