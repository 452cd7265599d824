/*
 * Turns the card zones of a deck record into Arena import text, or throws ArenaDecklistError with
 * a sentence saying what is wrong. Each public function checks its own kind of record, then hands
 * the zones to render_zones, which does the shared checking and writing. The text is returned once
 * every zone has passed, so a caller gets the whole deck or an exception, not a partial list.
 */
#include "deckworks/deck_building/arena_decklist.h"

#include "common/unicode_text.h"
#include "deckworks/deck_building/deck_validation.h"
#include "state/record_contracts.h"

namespace tovrin {

namespace {

[[noreturn]] void refuse(const std::string& message) { throw ArenaDecklistError(message); }

// Arena reads one card per line, so a name that holds a line break (or any
// other control character) would smuggle in a line of its own; no real card
// name has one.
bool is_one_line(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x20 || byte == 0x7f) return false;
    // Bytes 0xc2 0x85 are U+0085 (next line) in UTF-8; below, 0xe2 0x80 0xa8 and 0xa9 are the line
    // and paragraph separators U+2028 and U+2029.
    if (byte == 0xc2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) == 0x85) return false;
    if (byte == 0xe2 && i + 2 < name.size() && static_cast<unsigned char>(name[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(name[i + 2]) == 0xa8 || static_cast<unsigned char>(name[i + 2]) == 0xa9)) {
      return false;
    }
  }
  return true;
}

std::string render_zones(const Json& zones, std::string_view subject) {
  // The equal size together with the four lookups means exactly these keys: an extra zone is
  // refused, not silently left out of the deck.
  bool four_zones = zones.is_object() && zones.size() == ARENA_ZONE_HEADINGS.size();
  for (const auto& [zone, heading] : ARENA_ZONE_HEADINGS) four_zones = four_zones && zones.contains(zone);
  if (!four_zones) refuse("The " + std::string(subject) + " does not contain the four supported card zones.");

  std::string text;
  bool has_mainboard = false;
  for (const auto& [zone, heading_view] : ARENA_ZONE_HEADINGS) {
    const std::string heading(heading_view);
    const Json& entries = zones[std::string(zone)];
    if (!entries.is_array()) refuse("The " + heading + " zone is not a card list.");
    // An empty zone gets no heading and leaves has_mainboard unset, so an empty main deck is
    // refused at the end.
    if (entries.empty()) continue;
    std::string block = heading + "\n";
    for (const Json& entry : entries) {
      const std::optional<std::int64_t> quantity = positive_quantity(json_member(entry, "quantity"));
      if (!quantity) refuse("The " + heading + " contains an invalid card quantity.");
      const Json& card_ref = json_member(entry, "card_ref");
      if (!card_ref.is_object()) refuse("The " + heading + " contains an invalid card reference.");
      const Json& identity = json_member(card_ref, "identity_state");
      const Json& name = json_member(card_ref, "canonical_name");
      const std::string trimmed = name.is_string() ? strip_white_space(name.get_ref<const std::string&>()) : "";
      if (identity != "exact" || trimmed.empty() || !is_one_line(trimmed)) {
        refuse("The " + heading + " contains a card without exact local identity.");
      }
      block += std::to_string(*quantity) + " " + trimmed + "\n";
    }
    // A blank line separates zones: one commander A and sixty B give "Commander\n1 A\n\nDeck\n60
    // B\n".
    if (!text.empty()) text += "\n";
    text += block;
    has_mainboard = has_mainboard || zone == "mainboard";
  }
  if (!has_mainboard) refuse("The " + std::string(subject) + " has no main deck to copy.");
  return text;
}

}  // namespace

// Runs no contract check, unlike canonical_arena_decklist, so beyond the object test it relies on
// render_zones.
std::string canonical_arena_proposal_decklist(const Json& proposal) {
  if (!proposal.is_object()) refuse("The returned proposal is not valid.");
  return render_zones(json_member(proposal, "zones"), "returned proposal");
}

std::string canonical_arena_decklist(const Json& revision) {
  try {
    validate_contract(revision, SCHEMA_ID_SELECTED_DECK_REVISION);
  } catch (const ContractValidationError& error) {
    refuse(std::string("Selected deck revision is not valid: ") + error.what());
  }
  if (json_member(revision, "selection_state") != "ready_to_build") {
    refuse("Only a locally validated ready-to-build revision can be copied for Arena.");
  }
  return render_zones(json_member(revision, "zones"), "selected revision");
}

}  // namespace tovrin
