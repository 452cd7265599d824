/*
 * Collects the deck nodes in a log's JSON lines into a registry of events, each with its revisions
 * in log order, and uses it to give every game a deck identity. The walk over a line turns each
 * deck node into a revision and adds it under its event id; assignment later looks up the newest
 * revision not after the game's start line and combines it with the game's own commanders and the
 * analysis mode from the settings. The registry therefore has to be filled before games are
 * assigned. The assigned games are then grouped, summarised and written as JSON, and two decks can
 * be compared card by card.
 */
#include "reconstruction/course_decks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <tuple>

#include "common/files.h"
#include "common/hashing.h"
#include "common/worker_pool.h"

namespace tovrin {

namespace {

// Arena writes card ids and quantities as numbers; a number in a text, or
// a float, is read as the whole number it names, anything else as the
// fallback.
long long number_or_numeric_text(const Json& value, long long fallback) {
  if (value.is_number()) return log_whole_number(value, LogFractions::truncated).value_or(fallback);
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    // Only blanks and tabs around the text are dropped, then one sign is taken: " +12 " gives 12,
    // while "+", "1 2" and "3x" give the fallback.
    std::size_t begin = text.find_first_not_of(" \t");
    std::size_t end = text.find_last_not_of(" \t");
    if (begin == std::string::npos) return fallback;
    std::string_view digits(text.data() + begin, end - begin + 1);
    bool negative = false;
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
      negative = digits.front() == '-';
      digits.remove_prefix(1);
    }
    // 15 digits stay below the log's bound.
    if (digits.empty() || digits.size() > 15) return fallback;
    long long parsed = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return fallback;
      parsed = parsed * 10 + (c - '0');
    }
    return negative ? -parsed : parsed;
  }
  return fallback;
}

// A value in its text form (the event id of a node), none for null.
std::string text_form(const Json& value) { return value.is_null() ? std::string() : report_text(value); }

bool is_non_empty_text(const Json& value) { return value.is_string() && !value.get_ref<const std::string&>().empty(); }

// No index, an unknown card and a record without a usable name all give null, so a row keeps its
// id even when the name is not known.
Json card_name(const CardIndex* cards, long long arena_id) {
  if (cards == nullptr) return nullptr;
  const Json* record = cards->find(arena_id);
  if (record == nullptr) return nullptr;
  const Json& name = json_member(*record, "name");
  return is_non_empty_text(name) ? name : Json(nullptr);
}

const Json& section_entries(const Json& course_deck, std::string_view section) {
  // Static because a reference to it is returned; callers can loop over a missing section without
  // a check.
  static const Json empty = Json::array();
  const Json& entries = json_member(course_deck, section);
  return entries.is_array() ? entries : empty;
}

// 0 stands for an id that is missing or unreadable. The normalized deck drops such entries, while
// the fingerprint and the revision's command zone keep them.
long long entry_card_id(const Json& entry) { return number_or_numeric_text(json_member(entry, "cardId"), 0); }

// A deck entry of card `id` as a row: the card, its name and its quantity,
// one where the log gives none.
Json deck_card_row(const Json& entry, long long id, const CardIndex* cards) {
  long long quantity = number_or_numeric_text(json_member(entry, "quantity"), 0);
  // A missing or unreadable quantity and a logged zero all arrive here as 0 and become one; a
  // negative number stays as it is.
  if (quantity == 0) quantity = 1;
  Json row = Json::object();
  row["arena_id"] = id;
  row["name"] = card_name(cards, id);
  row["quantity"] = quantity;
  return row;
}

// The logged section name with its key in the normalized deck. The logged names are hashed into
// the fingerprint, so renaming one changes the fingerprint of every deck with cards in that
// section; the order here only sets the key order of the normalized deck.
constexpr std::array<std::pair<const char*, const char*>, 4> DECK_SECTIONS = {{
    {"MainDeck", "main_deck"},
    {"CommandZone", "command_zone"},
    {"Sideboard", "sideboard"},
    {"Companions", "companions"},
}};

// Temporary events that never belong to the player's own decks, when the
// settings do not already say so.
constexpr std::array<std::string_view, 6> TEMPORARY_EVENT_WORDS = {"midweek", "mwm_", "draft",
                                                                   "sealed",  "cube", "festival"};

// Changes A to Z only, whatever the locale, so the bytes of UTF-8 characters pass through
// unchanged.
std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// `event` must already be in lower case, since only the patterns are lowered here. A pattern is a
// plain part of the text without wildcards: "Draft" matches "premierdraft_x". An empty one is
// skipped because it would be found in every event.
bool matches_pattern(const std::string& event, const Json& patterns) {
  if (!patterns.is_array()) return false;
  for (const Json& pattern : patterns) {
    if (!pattern.is_string()) continue;
    const std::string lower = ascii_lower(pattern.get_ref<const std::string&>());
    if (!lower.empty() && event.find(lower) != std::string::npos) return true;
  }
  return false;
}

// A revision's values (without its line: the registry keeps that).
Json revision_of(const Json& node, const CardIndex* cards) {
  // The const operator[] needs an existing key; is_course_deck_node has checked this one and
  // InternalEventName before the node gets here.
  const Json& summary = node["CourseDeckSummary"];
  const Json& logged_deck = json_member(node, "CourseDeck");
  const bool has_deck = logged_deck.is_object();

  Json format = nullptr;
  const Json& attributes = json_member(summary, "Attributes");
  if (attributes.is_array()) {
    for (const Json& attribute : attributes) {
      // The first attribute of this name decides, even when its value is null; without one the
      // format stays null.
      if (json_member(attribute, "name") == "Format") {
        format = json_member(attribute, "value");
        break;
      }
    }
  }

  Json command_zone = Json::array();
  for (const Json& entry : section_entries(logged_deck, "CommandZone")) {
    command_zone.push_back(deck_card_row(entry, entry_card_id(entry), cards));
  }
  // The first command-zone card names the commander; a second one shows only in `command_zone`.
  // The result is null when the card's name is unknown.
  Json commander = command_zone.empty() ? Json(nullptr) : command_zone.front()["name"];

  const Json& name = json_member(summary, "Name");
  Json revision = Json::object();
  revision["event_id"] = text_form(node["InternalEventName"]);
  revision["course_id"] = json_member(node, "CourseId");
  revision["deck_id"] = json_member(summary, "DeckId");
  revision["deck_name"] = is_non_empty_text(name) ? name : Json("Unknown Constructed");
  revision["format"] = std::move(format);
  revision["deck_fingerprint"] = course_deck_fingerprint(logged_deck);
  revision["commander"] = std::move(commander);
  revision["command_zone"] = std::move(command_zone);
  revision["course_deck"] = has_deck ? logged_deck : Json::object();
  revision["deck"] = normalize_course_deck(logged_deck, cards);
  // An empty deck object is kept in `course_deck` but does not count as an exact deck.
  revision["exact_deck_available"] = has_deck && !logged_deck.empty();
  return revision;
}

// An empty text or the number 0 does not name an event, so such a node is not registered itself,
// though the walk still looks inside it.
bool is_course_deck_node(const Json& value) {
  const Json& event = json_member(value, "InternalEventName");
  const bool named = is_non_empty_text(event) || (event.is_number() && !(event == 0));
  return named && json_member(value, "CourseDeckSummary").is_object();
}

// Depth first: a map before its values, values in key order, list items
// in order.
void collect_nodes(const Json& value, std::size_t line, const CardIndex* cards, CourseDeckRegistry& registry) {
  if (value.is_object()) {
    if (is_course_deck_node(value)) registry.add(revision_of(value, cards), line);
    // The walk also goes on below a node just added, so a node nested in it is added after it with
    // the same line number.
    for (const auto& item : value.items()) collect_nodes(item.value(), line, cards, registry);
  } else if (value.is_array()) {
    for (const Json& item : value) collect_nodes(item, line, cards, registry);
  }
}

// A revision's values with its line in its place, after command_zone.
Json with_line(const Json& values, std::size_t line) {
  Json revision = Json::object();
  // Appending straight to the underlying vector skips the search for an equal key that the ordered
  // map makes on each insert. Keys stay unique because they come from one object, and revision_of
  // makes no `source_line` of its own.
  auto& members = static_cast<Json::object_t::Container&>(revision.get_ref<Json::object_t&>());
  members.reserve(values.size() + 1);
  for (auto it = values.begin(); it != values.end(); ++it) {
    members.emplace_back(it.key(), it.value());
    if (it.key() == "command_zone") members.emplace_back("source_line", line);
  }
  return revision;
}

std::string hex_sha256_of(std::string_view text) { return sha256_hex(text); }

// Keeps a null name apart from an empty one: null becomes no value rather than "".
std::optional<std::string> text_or_none(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return std::nullopt;
}

}  // namespace

std::string course_deck_fingerprint(const Json& course_deck) {
  std::vector<std::tuple<std::string, long long, long long>> rows;
  for (const auto& [section, ignored] : DECK_SECTIONS) {
    for (const Json& entry : section_entries(course_deck, section)) {
      // Here a missing quantity stays 0, unlike in the deck rows where it becomes 1, so an entry
      // without a quantity and one with quantity 1 give different fingerprints.
      rows.emplace_back(section, entry_card_id(entry), number_or_numeric_text(json_member(entry, "quantity"), 0));
    }
  }
  // Sorting makes the logged card order irrelevant: cards 7 and 5 of one section hash the same as
  // 5 and 7. Repeated cards are not merged, so two rows of 2 differ from one row of 4.
  std::sort(rows.begin(), rows.end());
  Json list = Json::array();
  for (const auto& [section, id, quantity] : rows) list.push_back(Json::array({section, id, quantity}));
  // A deck without any entries hashes the empty list, so all such decks share one fingerprint and
  // it is never an empty text.
  return hex_sha256_of(compact_hash_json(list));
}

Json normalize_course_deck(const Json& course_deck, const CardIndex* cards) {
  Json deck = Json::object();
  for (const auto& [section, key] : DECK_SECTIONS) {
    Json rows = Json::array();
    for (const Json& entry : section_entries(course_deck, section)) {
      const long long id = entry_card_id(entry);
      // Entries without a positive id are left out here although the fingerprint counted them.
      if (id > 0) rows.push_back(deck_card_row(entry, id, cards));
    }
    deck[key] = std::move(rows);
  }
  return deck;
}

void CourseDeckRegistry::add(Json values, std::size_t line) {
  const Json& id = json_member(values, "event_id");
  const std::string event = id.is_string() ? id.get<std::string>() : std::string();
  // The slot holds the index that the push_back below fills, not a pointer, so it stays right when
  // `events_` grows.
  const auto [slot, inserted] = slots_.try_emplace(event, events_.size());
  if (inserted) events_.push_back(Event{event, {}, {}});
  Event& entry = events_[slot->second];
  // Only values of the same deck can be equal.
  const Json& fingerprint = json_member(values, "deck_fingerprint");
  std::vector<std::shared_ptr<const Json>>& same_deck =
      entry.distinct[fingerprint.is_string() ? fingerprint.get<std::string>() : std::string()];
  for (const std::shared_ptr<const Json>& known : same_deck) {
    // The line is not part of the compared values; otherwise no two revisions would ever be equal.
    if (*known == values) {
      entry.revisions.push_back(Revision{known, line});
      return;
    }
  }
  // `id` and `fingerprint` may refer into `values`, so neither can be read after this move.
  auto shared = std::make_shared<const Json>(std::move(values));
  same_deck.push_back(shared);
  entry.revisions.push_back(Revision{std::move(shared), line});
}

const Json* CourseDeckRegistry::revision_at(std::string_view event_id, std::size_t start_line) const {
  const auto slot = slots_.find(event_id);
  // A start line of 0 finds nothing; log lines are counted from 1.
  if (slot == slots_.end() || start_line == 0) return nullptr;
  const Revision* chosen = nullptr;
  for (const Revision& revision : events_[slot->second].revisions) {
    if (revision.line > start_line) continue;
    // The first of equal lines stays: revisions are in log order.
    if (chosen == nullptr || revision.line > chosen->line) chosen = &revision;
  }
  return chosen != nullptr ? chosen->values.get() : nullptr;
}

Json CourseDeckRegistry::to_json() const {
  Json registry = Json::object();
  for (const Event& event : events_) {
    Json revisions = Json::array();
    for (const Revision& revision : event.revisions) revisions.push_back(with_line(*revision.values, revision.line));
    // add creates an event together with its first revision, so back() exists. The latest revision
    // is copied before the list is moved away in the next statement.
    Json entry = revisions.back();
    entry["_revisions"] = std::move(revisions);
    registry[event.id] = std::move(entry);
  }
  return registry;
}

CourseDeckRegistry build_course_deck_registry(const LogSnapshot& log, const CardIndex* cards) {
  CourseDeckRegistry registry;
  // A node needs this key, so a line without its text holds none and is
  // not parsed (Arena never escapes the letters of its key names).
  auto may_hold_node = [](LogWords words) { return words.holds(LogWord::COURSE_DECK_SUMMARY); };
  for_each_decoded_json_line(log, 1, std::nullopt, may_hold_node, [&](std::size_t line, Json& object) {
    collect_nodes(object, line, cards, registry);
    return true;
  });
  return registry;
}

CourseDeckRegistry build_course_deck_registry(const std::filesystem::path& log_path, const CardIndex* cards) {
  return build_course_deck_registry(LogSnapshot::open(log_path), cards);
}

// The order decides: a tracked pattern wins over an archive-only pattern, and both win over the
// built-in words, so the settings can keep a draft event tracked. A game without an event id
// matches nothing and is tracked by default.
AnalysisMode classify_analysis_mode(const std::optional<std::string>& event_id, const Json& settings) {
  const std::string event = ascii_lower(event_id.value_or(""));
  if (matches_pattern(event, json_member(settings, "tracked_event_patterns"))) return {"tracked", "configured_tracked"};
  if (matches_pattern(event, json_member(settings, "archive_only_event_patterns"))) {
    return {"archive_only", "configured_archive_only"};
  }
  for (std::string_view word : TEMPORARY_EVENT_WORDS) {
    if (event.find(word) != std::string::npos) return {"archive_only", "built_in_temporary_event"};
  }
  return {"tracked", "default_tracked"};
}

Json DeckIdentity::to_json() const {
  Json record = Json::object();
  record["deck_identifier"] = deck_identifier;
  record["deck_name"] = deck_name;
  record["deck_id"] = deck_id;
  record["deck_fingerprint"] = deck_fingerprint;
  record["commander"] = optional_json(commander);
  record["event_id"] = optional_json(event_id);
  record["format"] = format;
  record["assignment_method"] = assignment_method;
  record["confidence"] = confidence;
  record["analysis_mode"] = analysis_mode;
  record["analysis_mode_method"] = analysis_mode_method;
  record["deck"] = deck;
  record["exact_deck_available"] = exact_deck_available;
  return record;
}

Json AssignedGame::to_json() const {
  Json record = game.to_json();
  record["deck_identity"] = deck_identity.to_json();
  return record;
}

std::string AssignedGame::group_key() const {
  // The prefix keeps archive-only games out of the tracked group of the same deck: "Mono_Red" and
  // "Archive_Mono_Red" are two groups.
  if (deck_identity.analysis_mode == "archive_only") return "Archive_" + deck_identity.deck_identifier;
  return deck_identity.deck_identifier;
}

// Each run of characters other than ASCII letters and digits becomes one underscore, and none is
// written at either end: "Mono-Red  (v2)!" gives "Mono_Red_v2". Different names can therefore
// share an identifier.
std::string deck_identifier_of(std::string_view deck_name) {
  std::string slug;
  bool pending_separator = false;
  for (char c : deck_name) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!kept) {
      pending_separator = true;
      continue;
    }
    // The separator is written only once a kept character follows, which is why a trailing run
    // leaves nothing behind.
    if (pending_separator && !slug.empty()) slug += '_';
    pending_separator = false;
    slug += c;
  }
  return slug.empty() ? "Unknown_Constructed" : slug;
}

std::vector<AssignedGame> assign_games_to_decks(const std::vector<DetailedGame>& games,
                                                const CourseDeckRegistry& registry, const Json& settings) {
  std::vector<AssignedGame> assigned;
  assigned.reserve(games.size());
  for (const DetailedGame& game : games) {
    const std::optional<std::string>& event_id = game.game.event_id;
    const Json* revision = nullptr;
    // Without an event id there is no lookup, and the fields taken from a revision stay null.
    if (event_id) revision = registry.revision_at(*event_id, game.game.start_line);
    const AnalysisMode mode = classify_analysis_mode(event_id, settings);
    const bool has_commanders = !game.player_commanders.empty();
    const CommanderEntry* first_commander = has_commanders ? &game.player_commanders.front() : nullptr;
    const Json commander_name =
        first_commander != nullptr && is_non_empty_text(first_commander->name) ? first_commander->name : Json(nullptr);
    const Json revision_name = revision != nullptr ? json_member(*revision, "deck_name") : Json(nullptr);

    DeckIdentity identity;
    // In tracked mode the commander names the deck even when a revision was found, so renamed
    // decks with one commander stay together. An archive-only game skips this branch and takes its
    // name from the revision, if there is one.
    if (has_commanders && mode.mode == "tracked") {
      if (!commander_name.is_null()) {
        identity.deck_name = commander_name.get<std::string>();
      } else if (is_non_empty_text(revision_name)) {
        identity.deck_name = revision_name.get<std::string>();
      } else {
        identity.deck_name = "Unknown Brawl Deck";
      }
      identity.assignment_method = "commander";
      identity.confidence = "high";
    } else if (revision != nullptr) {
      identity.deck_name = is_non_empty_text(revision_name) ? revision_name.get<std::string>() : "Unknown Constructed";
      identity.assignment_method = "course_event_registry";
      identity.confidence = "high";
    } else {
      identity.deck_name = "Unknown_Constructed";
      identity.assignment_method = "unknown_constructed";
      identity.confidence = "low";
    }

    // Chosen apart from the name: the revision's fingerprint comes first, then the commander, then
    // the event id. The prefixes keep the two fallbacks apart, so a commander with id 123 hashes
    // "commander:123" and an event hashes "unknown:" with its id.
    if (revision != nullptr && is_non_empty_text(json_member(*revision, "deck_fingerprint"))) {
      identity.deck_fingerprint = json_member(*revision, "deck_fingerprint").get<std::string>();
    } else if (has_commanders) {
      std::string basis;
      // The id is preferred to the name because the name is null for a card the index does not
      // know.
      if (first_commander->arena_id > 0) {
        basis = std::to_string(first_commander->arena_id);
      } else if (!commander_name.is_null()) {
        basis = commander_name.get<std::string>();
      } else {
        basis = identity.deck_name;
      }
      identity.deck_fingerprint = hex_sha256_of("commander:" + basis);
    } else {
      identity.deck_fingerprint = hex_sha256_of("unknown:" + event_id.value_or("no-event"));
    }

    identity.deck_identifier = deck_identifier_of(identity.deck_name);
    identity.deck_id = revision != nullptr ? json_member(*revision, "deck_id") : Json(nullptr);
    // The game's own commanders decide even when the first has no name; the field then stays empty
    // and the revision's commander is not used in its place.
    if (has_commanders) {
      identity.commander = text_or_none(commander_name);
    } else if (revision != nullptr) {
      identity.commander = text_or_none(json_member(*revision, "commander"));
    }
    identity.event_id = event_id;
    identity.format = revision != nullptr ? json_member(*revision, "format") : Json(nullptr);
    identity.analysis_mode = mode.mode;
    identity.analysis_mode_method = mode.method;
    identity.deck = revision != nullptr ? json_member(*revision, "deck") : Json(nullptr);
    // Comparing with true also gives false for a null or missing value, where a conversion to bool
    // would throw.
    identity.exact_deck_available = revision != nullptr && json_member(*revision, "exact_deck_available") == true;
    assigned.push_back(AssignedGame{game, std::move(identity)});
  }
  return assigned;
}

// Groups come in the order of their first game and games keep their order within a group; the map
// only finds a group's index by its key.
DeckGroups group_assigned_games(const std::vector<AssignedGame>& games) {
  DeckGroups groups;
  std::map<std::string, std::size_t> slot;
  for (const AssignedGame& game : games) {
    const std::string key = game.group_key();
    auto [found, inserted] = slot.emplace(key, groups.size());
    if (inserted) groups.push_back(DeckGroup{key, {}});
    groups[found->second].games.push_back(game);
  }
  return groups;
}

namespace {

using DiffKey = std::tuple<std::string, long long, std::string>;

// `rows` points into the deck given to count_rows, so that deck must outlive this value.
struct CountedDeck {
  std::vector<std::pair<DiffKey, const Json*>> rows;  // every row in order, with its key
  std::map<DiffKey, long long> counts;                // a later row of a key replaces the count
};

CountedDeck count_rows(const Json& deck) {
  CountedDeck counted;
  // Sideboard and companions are not compared, so changes there never show in a difference.
  for (const char* section : {"main_deck", "command_zone"}) {
    const Json& rows = json_member(deck, section);
    if (!rows.is_array()) continue;
    for (const Json& row : rows) {
      const Json& name = json_member(row, "name");
      DiffKey key{section, number_or_numeric_text(json_member(row, "arena_id"), 0),
                  name.is_string() ? name.get<std::string>() : ""};
      const Json& quantity = json_member(row, "quantity");
      // A null or missing quantity counts as one, an unreadable text as zero.
      counted.counts[key] = quantity.is_null() ? 1 : number_or_numeric_text(quantity, 0);
      counted.rows.emplace_back(std::move(key), &row);
    }
  }
  return counted;
}

// One entry per key whose count in `from` exceeds its count in `against`,
// in `from`'s row order.
Json excess_entries(const CountedDeck& from, const CountedDeck& against) {
  Json entries = Json::array();
  std::set<DiffKey> listed;
  for (const auto& [key, row] : from.rows) {
    // A key on several rows is reported once, at the place of its first row.
    if (!listed.insert(key).second) continue;
    const long long count = from.counts.at(key);
    auto other = against.counts.find(key);
    const long long other_count = other == against.counts.end() ? 0 : other->second;
    // Only a surplus is listed: 4 copies against 2 gives an entry of 2, while the opposite
    // direction gives none, so a card is never both added and removed.
    if (count <= other_count) continue;
    Json entry = Json::object();
    entry["section"] = std::get<0>(key);
    entry["grpId"] = std::get<1>(key);
    entry["card_name"] = std::get<2>(key);
    entry["quantity"] = count - other_count;
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace

Json diff_decks(const Json& previous, const Json& current) {
  const CountedDeck before = count_rows(previous);
  const CountedDeck after = count_rows(current);
  Json difference = Json::object();
  // The same comparison run in both directions; swapping the arguments swaps the meaning of the
  // lists.
  difference["added"] = excess_entries(after, before);
  difference["removed"] = excess_entries(before, after);
  difference["replacements"] = Json::array();
  return difference;
}

Json diff_decks(const std::optional<LatestDeck>& previous, const LatestDeck& current) {
  // Without a previous deck null is compared, which has no rows, so each current card with a
  // positive count is listed as added.
  return diff_decks(previous ? previous->to_json() : Json(nullptr), current.to_json());
}

Json deck_group_game_ids(const DeckGroups& groups) {
  Json map = Json::object();
  for (const DeckGroup& group : groups) {
    Json ids = Json::array();
    for (const AssignedGame& game : group.games) ids.push_back(game.game.game.game_id);
    map[group.key] = std::move(ids);
  }
  return map;
}

Json deck_identities_by_game(const std::vector<AssignedGame>& games) {
  Json map = Json::object();
  // If a game id occurs twice, the later identity replaces the earlier one.
  for (const AssignedGame& game : games) map[game.game.game.game_id] = game.deck_identity.to_json();
  return map;
}

Json assigned_games_json(const std::vector<AssignedGame>& games) {
  Json list = Json::array();
  for (const AssignedGame& game : games) list.push_back(game.to_json());
  return list;
}

void write_deck_history_report(const std::filesystem::path& path, std::string_view deck_identifier,
                               std::string_view fingerprint, std::string_view revision_date, const Json& changes,
                               const DeckGroups& groups) {
  Json history = Json::object();
  history["deck_identifier"] = deck_identifier;
  history["fingerprint"] = fingerprint;
  history["revision_date"] = revision_date;
  history["changes"] = changes;
  history["game_groups"] = deck_group_game_ids(groups);
  write_file(path, report_json(history));
}

Json deck_group_summaries(const DeckGroups& groups) {
  Json list = Json::array();
  for (const DeckGroup& group : groups) {
    // An empty group has no first game to take the names from.
    if (group.games.empty()) continue;
    // The first game speaks for the group. Others share its group key but may differ in name or
    // deck id, since the identifier is a shortened form of the name.
    const DeckIdentity& first = group.games.front().deck_identity;
    // The set lists each event once and in sorted order.
    std::set<std::string> events;
    long long wins = 0;
    long long losses = 0;
    for (const AssignedGame& game : group.games) {
      const auto& event = game.game.game.event_id;
      if (event && !event->empty()) events.insert(*event);
      // Games with another outcome count in `games` only, so wins and losses need not add up to
      // it.
      if (game.game.game.outcome == "win") ++wins;
      if (game.game.game.outcome == "loss") ++losses;
    }
    Json entry = Json::object();
    // The group key rather than the identity's own identifier, so archive-only decks show their
    // prefix here.
    entry["deck_identifier"] = group.key;
    entry["analysis_mode"] = first.analysis_mode;
    entry["deck_name"] = first.deck_name;
    entry["deck_id"] = first.deck_id;
    entry["events"] = Json(std::vector<std::string>(events.begin(), events.end()));
    entry["games"] = group.games.size();
    entry["wins"] = wins;
    entry["losses"] = losses;
    list.push_back(std::move(entry));
  }
  return list;
}

long long distinct_deck_identifiers(const std::vector<AssignedGame>& games, std::string_view analysis_mode) {
  std::set<std::string> identifiers;
  for (const AssignedGame& game : games) {
    // Counts the plain identifiers without the archive prefix; the mode is matched by the
    // condition instead.
    if (game.deck_identity.analysis_mode == analysis_mode) identifiers.insert(game.deck_identity.deck_identifier);
  }
  return static_cast<long long>(identifiers.size());
}

void CourseDeckRegistry::write(const std::filesystem::path& path) const {
  // The registry runs to megabytes: its events' texts are made apart, on
  // the helpers that are idle, and written one after another.  An event's
  // text is report_json_member(event id, its entry): the entry's members
  // at depth 2, then its revisions at depth 3, each built only while its
  // own text is made.
  std::vector<std::string> texts(events_.size());
  // Each call writes only its own element of a vector sized beforehand, so no lock is needed and
  // the file follows the order of `events_` whichever text is done first.
  parallel_for_with_idle_helpers(events_.size(), [&](std::size_t i) {
    const Event& event = events_[i];
    std::string& out = texts[i];
    out = report_json_at(Json(event.id), 0);
    out += ": {";
    const Json latest = with_line(*event.revisions.back().values, event.revisions.back().line);
    for (auto it = latest.begin(); it != latest.end(); ++it) {
      out += "\n    ";
      out += report_json_member(it.key(), it.value(), 1);
      // Every member can take a comma because `_revisions` always follows as the last one.
      out += ',';
    }
    out += "\n    \"_revisions\": [";
    for (std::size_t r = 0; r < event.revisions.size(); ++r) {
      // Line breaks and indentation are written by hand here, so a change to the report layout or
      // to the entry made in to_json has to be repeated in this function.
      out += r == 0 ? "\n      " : ",\n      ";
      out += report_json_at(with_line(*event.revisions[r].values, event.revisions[r].line), 3);
    }
    out += "\n    ]\n  }";
  });
  write_file_pieces(path, report_json_object_pieces({texts.begin(), texts.end()}));
}

void write_deck_history_files(const std::filesystem::path& folder, std::string_view deck_identifier,
                              std::string_view fingerprint, std::string_view revision_date, const LatestDeck& deck,
                              const CourseDeckRegistry& registry, const std::vector<AssignedGame>& games,
                              const DeckGroups& groups) {
  // Called with no earlier deck, so `changes` holds the whole current deck as added cards and not
  // the step from a former run.
  write_deck_history_report(folder / "deck_history.json", deck_identifier, fingerprint, revision_date,
                            diff_decks(std::nullopt, deck), groups);
  write_file(folder / "game_deck_groups.json", report_json(deck_group_game_ids(groups)));
  registry.write(folder / "course_deck_registry.json");
  write_file(folder / "game_deck_assignments.json", report_json(assigned_games_json(games)));
}

}  // namespace tovrin
