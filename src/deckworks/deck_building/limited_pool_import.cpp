/*
 * Turns the pasted text of an Arena export into zones of exact card references and a count of
 * copies for each arena id. Text goes line by line: a section heading switches the current zone,
 * and other non-blank lines are parsed into a quantity, a name and an optional edition, then
 * looked up in a name index built from the caller's cards. A row with an edition that the index
 * cannot place is tried against Arena's own card database, and what is found there joins the index
 * for later rows. One row that cannot be read or matched ends the whole import with an exception,
 * so no partial pool is returned. The result carries a new card lookup that includes the added
 * records.
 */
#include "deckworks/deck_building/limited_pool_import.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>
#include <vector>

#include "carddata/arena_card_database.h"
#include "common/text.h"
#include "common/text_lines.h"
#include "common/unicode_text.h"
#include "deckworks/deck_building/card_key.h"
#include "deckworks/deck_building/deck_build_request.h"
#include "state/record_contracts.h"

namespace tovrin {

namespace {

namespace fs = std::filesystem;

// Being marked as not returning, it lets callers dereference an optional or pointer right after
// the check that calls it.
[[noreturn]] void refuse_pool(const std::string& message) { throw ArenaLimitedPoolError(message); }

struct Section {
  std::string_view line;  // lower case
  // Key under which rows are stored, which can differ from the heading: "deck" fills "mainboard"
  // and "commander" fills "commanders".
  std::string_view zone;
};
constexpr std::array<Section, 4> SECTIONS = {
    {{"deck", "mainboard"}, {"sideboard", "sideboard"}, {"commander", "commanders"}, {"companion", "companions"}}};

// Limited to ASCII because the quantity is computed by subtracting '0'; digits of other scripts
// would give wrong numbers.
bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_set_code_character(char32_t c) {
  return is_ascii_digit(c) || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}

// The zone a section line switches to, or none.
std::optional<std::string_view> section_zone(std::string_view line) {
  // The longest headings have nine letters, so a longer line cannot match and is spared the
  // lower-case copy.
  if (line.size() > 9) return std::nullopt;
  const std::string folded = lower(line);
  for (const Section& section : SECTIONS) {
    if (folded == section.line) return section.zone;
  }
  return std::nullopt;
}

// The trimmed line as a message quotes it: a pasted line may run to
// megabytes, and the player needs only enough to find it.
std::string quoted_line(std::string_view line) {
  // Cutting by code points rather than bytes keeps a multi-byte character from being split in the
  // message.
  const std::u32string code_points = utf8_code_points(line);
  if (code_points.size() <= QUOTED_LINE_CODE_POINTS) return std::string(line);
  return utf8_text(std::u32string_view(code_points).substr(0, QUOTED_LINE_CODE_POINTS)) + "\u2026";
}

// Index keys and row names both pass through here; folding one side differently would make lookups
// miss.
std::string folded_name(std::string_view name) { return case_folded(strip_white_space(name)); }

// One card record a name may find.
struct Candidate {
  long long arena_id = 0;
  // Not owned: points into the caller's lookup or into the records added during the import, which
  // must stay in place while the index is used.
  const Json* record = nullptr;
  std::string logical_id;
  std::string set_code;          // folded
  std::string collector_number;  // folded
};

// What a name without an edition resolves to, worked out once per name.
struct NameEntry {
  std::vector<Candidate> candidates;
  // The outer optional is empty until the name is first asked for without an edition; the inner
  // one is empty when the name was found ambiguous.
  std::optional<std::optional<std::size_t>> plain_resolution;  // index into candidates, none: ambiguous
};

// The case-folded names, aliases and face names of every card, built once
// per resolution so each row costs one hash lookup, not a scan of the cards.
class NameIndex {
 public:
  explicit NameIndex(const CardLookup::Cards& cards) {
    by_name_.reserve(cards.size() * 2);
    for (const auto& [key, record] : cards) {
      // A card from which no arena id can be read is left out, so no row can match it through the
      // index.
      if (const auto id = record_arena_id(record, key)) add(*id, record);
    }
  }

  void add(long long arena_id, const Json& record) {
    if (visible_text_or_null(record, "name").is_null()) return;  // a card reference needs a name
    Candidate candidate{arena_id, &record, logical_card_id(record, arena_id),
                        case_folded(text_or_empty(json_member(record, "set"))),
                        case_folded(text_or_empty(json_member(record, "collector_number")))};
    std::vector<std::string> names = {folded_name(json_member(record, "name").get_ref<const std::string&>())};
    for (const Json& alias : list_of(json_member(record, "aliases"))) {
      if (alias.is_string()) names.push_back(folded_name(alias.get_ref<const std::string&>()));
    }
    for (const Json& face : list_of(json_member(record, "faces"))) {
      const Json& face_name = json_member(face, "name");
      if (face_name.is_string()) names.push_back(folded_name(face_name.get_ref<const std::string&>()));
    }
    // A card may repeat a name among its aliases and faces; removing duplicates lists it once
    // under each name.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    for (std::string& name : names) {
      if (name.empty()) continue;
      NameEntry& entry = by_name_[std::move(name)];
      entry.candidates.push_back(candidate);
      // The new candidate may make the name ambiguous or have a lower id, so a remembered answer
      // no longer holds.
      entry.plain_resolution.reset();
    }
  }

  // The one candidate of a row, or null.  Without an edition the name must
  // name one logical card; with one, the lowest matching id wins.
  const Candidate* resolve(const std::string& name, const ExportRow& row) {
    const auto found = by_name_.find(name);
    if (found == by_name_.end()) return nullptr;
    NameEntry& entry = found->second;
    if (!row.set_code) {
      if (!entry.plain_resolution) entry.plain_resolution = plain(entry.candidates);
      return *entry.plain_resolution ? &entry.candidates[**entry.plain_resolution] : nullptr;
    }
    const std::string set_code = case_folded(*row.set_code);
    // Safe to read without a check because the row parser sets the set code and collector number
    // together.
    const std::string number = case_folded(*row.collector_number);
    const Candidate* best = nullptr;
    for (const Candidate& candidate : entry.candidates) {
      if (candidate.set_code != set_code || candidate.collector_number != number) continue;
      if (!best || candidate.arena_id < best->arena_id) best = &candidate;
    }
    return best;
  }

 private:
  static const Json& list_of(const Json& value) {
    static const Json empty = Json::array();
    return value.is_array() ? value : empty;
  }

  // Several printings of one card are acceptable, different cards are not. Ids 70 and 45 with the
  // same logical id give index 1, the lower id; with differing logical ids the answer is none.
  static std::optional<std::size_t> plain(const std::vector<Candidate>& candidates) {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (candidates[i].logical_id != candidates.front().logical_id) return std::nullopt;
      if (!best || candidates[i].arena_id < candidates[*best].arena_id) best = i;
    }
    return best;
  }

  std::unordered_map<std::string, NameEntry> by_name_;
};

// Arena's card database, located when a row first needs it; a search that
// finds none is repeated for the next such row.
class ArenaDatabaseFallback {
 public:
  explicit ArenaDatabaseFallback(const LimitedPoolOptions& options) : path_(options.arena_card_database) {
    environment_ = options.environment ? options.environment : &platform::system_environment();
  }

  std::optional<Json> printing(const ExportRow& row) {
    // A path given in the options skips the search, and a path once found is kept for later rows.
    if (!path_) path_ = discover_arena_card_database(*environment_);
    if (!path_) return std::nullopt;
    // Needs a row with an edition, which the resolver checks before calling.
    return read_arena_export_printing(*path_, row.name, *row.set_code, *row.collector_number);
  }

 private:
  std::optional<fs::path> path_;
  const platform::Environment* environment_;
};

// Records the source line with each entry, so two rows of the same card stay two entries instead
// of being merged.
Json zone_entry(const Candidate& candidate, std::int64_t quantity, std::size_t line_number) {
  Json provenance = Json::object();
  provenance["label"] = "player_input";
  provenance["source"] = "arena_export";
  provenance["line_number"] = line_number;
  Json entry = Json::object();
  entry["card_ref"] = exact_card_ref(*candidate.record, candidate.arena_id);
  entry["quantity"] = quantity;
  entry["entry_provenance"] = std::move(provenance);
  return entry;
}

}  // namespace

// Expects a line without trailing blanks, since the collector number is read from the very end. "4
// Opt (ABC) 12" gives quantity 4, name "Opt", set "ABC" and number "12".
std::optional<ExportRow> parse_export_row(std::string_view line) {
  const std::u32string text = utf8_code_points(line);
  const std::size_t size = text.size();
  std::size_t at = 0;
  std::int64_t quantity = 0;
  while (at < size && is_ascii_digit(text[at])) {
    quantity = quantity * 10 + (text[at] - U'0');
    // Tested after each digit, so a long run of digits stops at the first value over the limit.
    if (quantity > MAX_LIMITED_ROW_QUANTITY) return std::nullopt;
    ++at;
  }
  // Refuses a missing or zero quantity, a bare number, and digits not followed by a blank, such as
  // "4x Opt".
  if (at == 0 || quantity < 1 || at == size || !is_white_space(text[at])) return std::nullopt;
  while (at < size && is_white_space(text[at])) ++at;
  if (at == size) return std::nullopt;
  const std::size_t name_start = at;

  ExportRow row;
  row.quantity = quantity;
  std::size_t name_end = size;
  // From the right: the collector number is the last run of non-blanks, and
  // the run before it must be exactly "(<letters and digits>)".
  std::size_t number_start = size;
  while (number_start > name_start && !is_white_space(text[number_start - 1])) --number_start;
  if (number_start > name_start) {
    std::size_t set_end = number_start;
    while (set_end > name_start && is_white_space(text[set_end - 1])) --set_end;
    std::size_t set_start = set_end;
    while (set_start > name_start && !is_white_space(text[set_start - 1])) --set_start;
    // The set must start after the name does, so a name always remains: in "4 (ABC) 12" the text
    // "(ABC) 12" is taken as the name. The length of three means both brackets and at least one
    // character between them.
    const bool edition = set_start > name_start && set_end - set_start >= 3 && text[set_start] == U'(' &&
                         text[set_end - 1] == U')' &&
                         std::all_of(text.begin() + static_cast<std::ptrdiff_t>(set_start + 1),
                                     text.begin() + static_cast<std::ptrdiff_t>(set_end - 1), is_set_code_character);
    if (edition) {
      // In "4 Opt (ABC) 12" the bracketed run spans positions 6 to 11, so three characters from
      // position 7 are taken.
      row.set_code = utf8_text(std::u32string_view(text).substr(set_start + 1, set_end - set_start - 2));
      row.collector_number = utf8_text(std::u32string_view(text).substr(number_start));
      name_end = set_start;
      while (name_end > name_start && is_white_space(text[name_end - 1])) --name_end;
    }
  }
  row.name = utf8_text(std::u32string_view(text).substr(name_start, name_end - name_start));
  return row;
}

LimitedPoolResolution resolve_limited_pool_export(const Json& reference_deck, const CardLookup& lookup,
                                                  const LimitedPoolOptions& options) {
  // Checked first because the code below reads the original text as a string without testing its
  // type.
  validate_contract(reference_deck, SCHEMA_ID_REFERENCE_DECK);
  const Json& claimed = json_member(reference_deck, "claimed_format_id");
  if (!claimed.is_string() || !is_limited_format(claimed.get_ref<const std::string&>())) {
    refuse_pool("Only Draft or Sealed requests can be resolved as a Limited pool.");
  }
  const std::string format_label = claimed == "draft" ? "Draft" : "Sealed";

  NameIndex index(lookup.cards());
  ArenaDatabaseFallback fallback(options);
  // Node-based, so the index may point into it while it grows.
  std::map<long long, Json> added;

  Json zones = Json::object();
  for (const std::string_view zone : DECK_ZONES) zones[std::string(zone)] = Json::array();
  // Rows before the first heading count as mainboard.
  std::string_view zone = "mainboard";
  std::map<long long, long long> pool;
  std::size_t rows = 0;

  for_each_line(json_member(reference_deck, "original_text").get_ref<const std::string&>(), [&](std::string_view raw,
                                                                                                std::size_t number) {
    const std::string line = strip_white_space(raw);
    if (line.empty()) return true;
    // Headings must be tested before the row parser, which would refuse them for lacking a
    // quantity.
    if (const auto section = section_zone(line)) {
      zone = *section;
      return true;
    }
    const std::optional<ExportRow> row = parse_export_row(line);
    if (!row) {
      refuse_pool("Line " + std::to_string(number) + " is not a recognized Arena export row: " + quoted_line(line));
    }
    const std::string name = folded_name(row->name);
    const Candidate* match = index.resolve(name, *row);
    // Declared outside the block below because the match may point to it until the entry is
    // written.
    std::optional<Candidate> from_lookup;
    // Without an edition there is no exact printing to ask for, so an unknown or ambiguous name is
    // refused.
    if (!match && row->set_code) {
      if (std::optional<Json> record = fallback.printing(*row)) {
        const long long id = json_member(*record, "arena_id").get<long long>();
        const std::string key = std::to_string(id);
        if (const Json* known = lookup.get(id); known || added.contains(id)) {
          // The lookup knows the id under other details: its
          // record stays the one every later step reads.
          const Json& kept = known ? *known : added.at(id);
          // Set and number stay blank because this candidate bypasses the index; just its id and
          // record are used.
          from_lookup = Candidate{id, &kept, logical_card_id(kept, id), "", ""};
          if (!visible_text_or_null(kept, "name").is_null()) match = &*from_lookup;
        } else {
          const Json& stored = added.emplace(id, std::move(*record)).first->second;
          index.add(id, stored);
          // Resolving again makes the new record pass the same name and edition test as the
          // others; if it fails, the row is refused.
          match = index.resolve(name, *row);
        }
      }
    }
    if (!match) {
      refuse_pool("Line " + std::to_string(number) +
                  " could not be matched to one exact Arena card: " + quoted_line(line));
    }
    zones[std::string(zone)].push_back(zone_entry(*match, row->quantity, number));
    // Sums over all zones: three copies in the mainboard and one in the sideboard make four for
    // that id.
    pool[match->arena_id] += row->quantity;
    ++rows;
    return true;
  });
  // Reached with blank text or with headings alone.
  if (rows == 0) refuse_pool("The pasted Arena export did not contain any card rows.");

  Json resolved = reference_deck;
  resolved["resolved_zones"] = std::move(zones);
  Json message = Json::object();
  message["code"] = "limited_pool_resolved";
  message["severity"] = "info";
  message["message"] = "Resolved " + std::to_string(rows) + " Arena export row(s) as the player-supplied " +
                       format_label + " pool. Deck and sideboard quantities define availability.";
  resolved["resolution_messages"] = Json::array({std::move(message)});
  resolved["validation_state"] = "valid";
  resolved["validation_messages"] = Json::array();
  validate_contract(resolved, SCHEMA_ID_REFERENCE_DECK);

  CardLookup::Cards cards = lookup.cards();
  // Moving the records out is sound here because no row is resolved after this point, and the
  // emptied entries still count in the size below. An id already in the copied cards keeps its
  // record.
  for (auto& [id, record] : added) cards.try_emplace(std::to_string(id), std::move(record));
  Json metadata = lookup.metadata();
  metadata["limited_pool_arena_local_fallback_count"] = added.size();
  return {std::move(resolved), std::move(pool),
          CardLookup(std::move(cards), std::move(metadata), lookup.artifact_sha256())};
}

}  // namespace tovrin
