/*
 * Writes a plain-text prompt beside a saved package ZIP, built from the ZIP's own members.
 * save_deck_build_text_companion reads the members once, compares their hash with the confirmed
 * one, checks provenance, and then branches on the request's format. Constructed formats get a
 * preface followed by the package text, while Draft and Sealed get advice text assembled from the
 * pool, the card definitions and the pasted deck. Content faults travel as SourceError until the
 * calling step adds its own opening words, and the refusals raised here reach the caller as
 * DeckBuildPackageError.
 */
#include "deckworks/deck_building/deck_build_text_companion.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "common/archive.h"
#include "common/files.h"
#include "common/hashing.h"
#include "common/json.h"
#include "common/text_lines.h"
#include "common/unicode_text.h"
#include "deckworks/deck_building/card_key.h"
#include "deckworks/deck_building/deck_build_package.h"
#include "deckworks/deck_building/deck_build_request.h"
#include "deckworks/saved_package.h"

namespace tovrin {

namespace {

namespace fs = std::filesystem;
using Members = PackageMembers;

[[noreturn]] void refuse_companion(const std::string& message) { throw DeckBuildPackageError(message); }

// A fault in the members' content, turned into the step's own sentence.
class SourceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Members needed for either kind of prompt. REFERENCE_DECK.json and RESPONSE_CONTRACT.json are
// left out because each matters to one kind only: limited_advice parses the first, and the save
// step checks for the second.
constexpr std::array<std::string_view, 5> REQUIRED_MEMBERS = {"ANALYSIS_REQUEST.md", "DECK_BUILD_REQUEST.json",
                                                              "COLLECTION_CONTEXT.json",
                                                              "RELEVANT_CARD_DEFINITIONS.json", "PROVENANCE.json"};

constexpr std::string_view CONSTRUCTED_PREFACE =
    "# Tovrin \u2014 deck-building request\n\nAct on the complete request below. Each labeled section is the "
    "content of a file with that name. Start with PROVENANCE.json and ANALYSIS_REQUEST.md; follow the player's "
    "DECK_BUILD_REQUEST.json and use only the supplied collection and card definitions. Return a single JSON object "
    "matching RESPONSE_CONTRACT.json, with no Markdown fences or surrounding prose, so the player can save it as a "
    ".json file and import it into Tovrin. If information is missing, state uncertainty instead of inventing "
    "facts.\n";

// The members of one of our inventories, each read with its declared bound.
Members read_members(const fs::path& zip_path) {
  Members members;
  try {
    members = read_package_members(zip_path, PACKAGE_MEMBER_NAMES);
  } catch (const SavedPackageError& error) {
    // Two sentences for two situations: a file that cannot be read passes on the reader's reason,
    // while any other fault is reported as a wrong inventory.
    if (error.fault() != SavedPackageFault::unreadable)
      refuse_companion("The saved package has an unexpected file inventory.");
    refuse_companion(std::string("The saved package could not be read: ") + error.what());
  }
  for (const std::string_view required : REQUIRED_MEMBERS) {
    if (!members.contains(std::string(required)))
      refuse_companion("The saved package has an unexpected file inventory.");
  }
  return members;
}

// Throws SourceError instead of refusing outright, because its callers put different openings
// before the message: one speaks of the build format, the other of the Limited advice source.
Json parse_member(const Members& members, const std::string& name) {
  const auto found = members.find(name);
  if (found == members.end()) throw SourceError(name + " is missing.");
  try {
    return parse_json_untrusted(found->second);
  } catch (const JsonError& error) {
    throw SourceError(name + ": " + error.what());
  }
}

void check_provenance(const Members& members) {
  try {
    check_package_provenance(members);
  } catch (const SavedPackageError& error) {
    // Differing hashes get a sentence of their own; other provenance faults share one that ends
    // with the checker's reason.
    if (error.fault() == SavedPackageFault::hashes_differ)
      refuse_companion("The package's file hashes do not match its provenance.");
    refuse_companion(std::string("The saved package has invalid text or provenance: ") + error.what());
  }
}

std::string constructed_prompt(const Members& members) {
  return std::string(CONSTRUCTED_PREFACE) + package_text_blocks(members);
}

// Returns a pointer into `object`, or null when the value is missing, not a string or blank. The
// pointer is good only as long as `object` lives, so a temporary must not be passed and the result
// then kept.
const std::string* text_member(const Json& object, std::string_view key) {
  const Json& value = json_member(object, key);
  return value.is_string() && has_visible_text(value.get_ref<const std::string&>())
             ? &value.get_ref<const std::string&>()
             : nullptr;
}

std::string text_or(const Json& object, std::string_view key, std::string_view fallback) {
  const std::string* text = text_member(object, key);
  return text ? *text : std::string(fallback);
}

// The kind test is passed as a member function such as &Json::is_object, so one helper serves all
// types. A failure names the place, for example "holding.card_ref is missing or malformed."
const Json& required(const Json& object, std::string_view key, bool (Json::*is_kind)() const noexcept,
                     std::string_view where) {
  const Json& value = json_member(object, key);
  if (!(value.*is_kind)()) throw SourceError(std::string(where) + "." + std::string(key) + " is missing or malformed.");
  return value;
}

// Formats one holding as a line, with optional rules and face lines below it. Two copies of a card
// named Name, set "abc", number "12", start as "2 Name (ABC) 12", followed by a dash, the cost and
// the type. Quantity and card_ref are mandatory; the other details fall back to words like "cost
// unknown", so gaps stay visible to the reader.
std::string pool_entry(const Json& holding, const Json& definition) {
  const Json& card_ref = required(holding, "card_ref", &Json::is_object, "holding");
  const Json& quantity = required(holding, "logical_usable_quantity", &Json::is_number_integer, "holding");
  std::string edition;
  // Without a set code the collector number is left out too, as it means little alone.
  if (const std::string* set = text_member(card_ref, "set_code")) {
    std::string upper = *set;
    // Raises ASCII letters only, so the result does not depend on the locale.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    // A missing collector number would leave " (ABC) " with a trailing blank, which the loop below
    // removes.
    edition = " (" + upper + ") " + text_or(card_ref, "collector_number", "");
    while (edition.ends_with(' ')) edition.pop_back();
  }
  std::string entry = std::to_string(quantity.get<long long>()) + " " + text_or(card_ref, "canonical_name", "Unknown") +
                      edition + " \u2014 " + text_or(definition, "mana_cost", "cost unknown") + "; " +
                      text_or(definition, "type_line", "type unknown");
  if (const std::string* rules = text_member(definition, "oracle_text")) entry += "\n  Rules: " + *rules;
  const Json& faces = json_member(definition, "faces");
  // Card definitions without a faces array simply add no face lines.
  if (faces.is_array()) {
    for (const Json& face : faces) {
      entry += "\n  Face: " + text_or(face, "name", "Unknown") + " \u2014 " +
               text_or(face, "mana_cost", "cost unknown") + "; " + text_or(face, "type_line", "type unknown") + "; " +
               text_or(face, "oracle_text", "rules unknown");
    }
  }
  return entry;
}

std::string limited_advice(const Members& members, std::string_view format_id) {
  const Json context = parse_member(members, "COLLECTION_CONTEXT.json");
  if (!is_limited_format(format_id) || json_member(context, "scope") != "player_supplied_limited_pool") {
    refuse_companion("The saved package is not an exact Draft/Sealed pool.");
  }
  const Json reference = parse_member(members, "REFERENCE_DECK.json");
  const Json& original = json_member(reference, "original_text");
  if (!original.is_string() || !has_visible_text(original.get_ref<const std::string&>())) {
    refuse_companion("The saved package has no Arena Deck and Sideboard export.");
  }
  const Json request = parse_member(members, "DECK_BUILD_REQUEST.json");
  // Refers into `request`, which has to stay alive until the text is assembled.
  const std::string& request_text =
      required(request, "player_request_text", &Json::is_string, "request").get_ref<const std::string&>();
  const Json definition_member = parse_member(members, "RELEVANT_CARD_DEFINITIONS.json");
  const Json& definitions = required(definition_member, "definitions", &Json::is_object, "definitions");
  const Json& holdings = required(context, "holdings", &Json::is_array, "collection");

  // A set, so that several definitions of the same basic land yield one name, listed in sorted
  // order.
  std::set<std::string> basics;
  for (const auto& [key, definition] : definitions.items()) {
    if (json_member(definition, "access_basis") == "arena_universal_basic_land") {
      if (const std::string* name = text_member(definition, "canonical_name")) basics.insert(*name);
    }
  }
  // One pool line with its sort keys. The name is case-folded so that capitals do not affect the
  // order, and the Arena id separates printings that share a name.
  struct Entry {
    std::string folded_name;
    long long arena_id;
    std::string text;
  };
  std::vector<Entry> entries;
  static const Json no_definition = Json::object();
  // Indexed once: a lookup in an ordered JSON object is linear.
  std::unordered_map<std::string_view, const Json*> definition_of;
  // The index holds views of the keys and pointers to the definitions, both inside
  // definition_member, so that document must outlive the map and stay unchanged.
  for (const auto& [key, definition] : definitions.get_ref<const Json::object_t&>()) {
    definition_of.emplace(key, &definition);
  }
  for (const Json& holding : holdings) {
    const Json& card_ref = required(holding, "card_ref", &Json::is_object, "holding");
    const std::optional<std::string> key = card_key(card_ref);
    const auto found = key ? definition_of.find(*key) : definition_of.end();
    // A holding without a key or a matching definition still stays in the pool. The empty object
    // makes its cost and type read as unknown instead of dropping a drafted card.
    const Json& definition = found != definition_of.end() ? *found->second : no_definition;
    // Basic lands are listed separately at the end as unlimited, so counting them here would
    // suggest a limit.
    if (json_member(definition, "access_basis") == "arena_universal_basic_land") continue;
    const Json& arena_id = json_member(card_ref, "arena_id");
    entries.push_back({case_folded(text_or(card_ref, "canonical_name", "")),
                       arena_id.is_number_integer() ? arena_id.get<long long>() : 0, pool_entry(holding, definition)});
  }
  if (entries.empty()) refuse_companion("The imported Limited pool contains no drafted nonbasic cards.");
  // A stable sort leaves entries with equal name and id in the order of the holdings, so the same
  // package yields the same text.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return std::tie(a.folded_name, a.arena_id) < std::tie(b.folded_name, b.arena_id);
  });

  // The format check above lets only "draft" and "sealed" through, so anything but "draft" is
  // Sealed here.
  std::string text = "# Tovrin " + std::string(format_id == "draft" ? "Draft" : "Sealed") +
                     " \u2014 advice for the deck you already drafted\n\n";
  text +=
      "You are advising a human who will edit their existing deck inside MTG Arena. Arena already has the drafted "
      "Deck and Sideboard shown below. Do not suggest importing a new deck or returning anything to Tovrin. Respond "
      "in readable text, not JSON.\n\n";
  text += "Player's request: " + request_text + "\n\n";
  text +=
      "Use only the drafted pool and quantities below, plus ordinary basic lands. Start with the current Deck. Cards "
      "not in the final Deck remain in Sideboard. Do not claim a card is missing without checking the pool counts. "
      "If a card's rules are missing, say so rather than guessing.\n\n";
  text +=
      "In your answer, give: (1) exact cards and quantities to move OUT of Deck; (2) exact cards and quantities to "
      "move IN from Sideboard; (3) basic-land changes; (4) the complete recommended Deck, with quantities totaling "
      "exactly 40 cards; and (5) brief reasons for key inclusions and cuts. Double-check that every nonbasic card is "
      "in the pool and no quantity exceeds what was drafted. If no swap is worthwhile, say so.\n\n";
  text += "## Current Arena Deck and Sideboard\n" + strip_white_space(original.get_ref<const std::string&>()) + "\n\n";
  text += "## Exact drafted pool and local card facts\n";
  for (std::size_t i = 0; i < entries.size(); ++i) text += (i ? "\n\n" : "") + entries[i].text;
  text += "\n\n## Ordinary basic lands available without a pool quantity limit\n";
  if (basics.empty()) {
    text += "No basic-land facts were supplied.";
  } else {
    std::string joined;
    for (const std::string& name : basics) joined += (joined.empty() ? "" : ", ") + name;
    text += joined;
  }
  return text + "\n";
}

}  // namespace

// For "deck.zip" this gives "deck_advice.txt" when limited and "deck.txt" otherwise. The different
// names keep the two kinds of prompt apart.
fs::path deck_build_text_companion_path(const fs::path& zip_path, bool limited) {
  const std::string stem = zip_path.stem().string();
  return zip_path.parent_path() / (limited ? stem + "_advice.txt" : stem + ".txt");
}

fs::path save_deck_build_text_companion(const fs::path& zip_path, std::string_view confirmed_package_sha256) {
  // The ZIP is read once, and the checks and the prompt all work on these members in memory. A
  // later change to the file on disk therefore cannot slip between verification and use.
  const Members members = read_members(zip_path);
  // Compared before any member is parsed, so the text is made from the content the player
  // confirmed.
  if (deck_package_sha256(members) != confirmed_package_sha256) {
    refuse_companion("The saved package no longer matches the validated package.");
  }
  check_provenance(members);

  std::string format_id;
  try {
    const Json request = parse_member(members, "DECK_BUILD_REQUEST.json");
    const Json& format = json_member(request, "format_id");
    if (!format.is_string()) throw SourceError("DECK_BUILD_REQUEST.json has no format_id text.");
    format_id = format.get<std::string>();
  } catch (const SourceError& error) {
    refuse_companion(std::string("The saved package has no valid build format: ") + error.what());
  }
  const bool limited = is_limited_format(format_id);
  // The constructed preface tells the reader to answer in the form of RESPONSE_CONTRACT.json, so a
  // prompt without that member could not be followed.
  if (!limited && !members.contains("RESPONSE_CONTRACT.json"))
    refuse_companion("The Constructed package has no response contract.");

  std::string text;
  if (limited) {
    try {
      text = limited_advice(members, format_id);
    } catch (const SourceError& error) {
      refuse_companion(std::string("The Limited advice source is incomplete: ") + error.what());
    }
  } else {
    text = constructed_prompt(members);
  }

  const fs::path target = deck_build_text_companion_path(zip_path, limited);
  try {
    // An identical companion already on disk is accepted, which makes saving again harmless.
    // Different content is refused and left as it is, since the player may have edited it.
    write_text_companion_once(target, text);
  } catch (const SavedPackageError&) {
    refuse_companion("The existing text companion differs; it was not overwritten.");
  }
  return target;
}

}  // namespace tovrin
