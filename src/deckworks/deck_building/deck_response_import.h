// The returned proposal import: the outside AI's answer to a Zira Rezed
// package ("tovrin-deck-proposal-response/1"), read as hostile bytes.  The
// size is limited, the shape checked against the closed answer format and
// the whole answer refused at the first hard fault; every identity the AI
// claims (proposal ids, card identities) is replaced by a local one, and
// its prose is kept only as labelled interpretation.  The result is an
// in-memory tovrin.ai_deck_proposal whose proposals are then validated
// locally, one by one.  Nothing is written and the raw answer is not kept,
// only its SHA-256.  No text of the answer becomes a path, a file name or a
// stored id: its request_id is only compared with the request's.
//
// The package window imports and validates; the Zira Rezed window reads
// only the request id of a picked file to route it to its saved package.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "deckworks/deckworks_storage.h"

namespace tovrin {

// The message is a complete sentence, or for shape faults
// "AI response contract mismatch:" and one "\n- " line per mismatch.
class DeckResponseImportError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

inline constexpr std::size_t MAX_DECK_RESPONSE_BYTES = 52'428'800;

// The bytes of a returned answer file, opened as a bounded regular file
// (a FIFO or a device is refused at once); an empty file or one past
// MAX_DECK_RESPONSE_BYTES is refused with the import's size sentence before
// anything is read.  Throws DeckResponseImportError or FileReadError.
std::string read_deck_response_file(const std::filesystem::path& path);

// The answer's request_id as written, or none when it is absent or null.
// Applies the size, encoding and object checks of the import first.
// Throws DeckResponseImportError.
std::optional<std::string> response_request_id(std::string_view raw_bytes);

// Card key -> local CardRef ("exact") that an answer's cards may resolve
// to: every reference of a FactProjection's card_refs_by_arena_id that has
// a logical card id, under "logical:" + that id; of several Arena ids of
// one logical card the lowest stands for it, whatever the map's order.
Json allowed_card_references(const Json& card_refs_by_arena_id);

// The imported tovrin.ai_deck_proposal.  `request` is the saved package's
// tovrin.deck_build_request (a violation throws ContractValidationError
// unchanged); `created_at_utc` a UTC "Z" time; ids are drawn one per
// proposal, then the proposal set id.  Throws DeckResponseImportError.
Json import_deck_response(std::string_view raw_bytes, const Json& request, const Json& allowed_card_refs,
                          const std::string& created_at_utc, const IdFactory& new_id = {});

// What the local validator is given for one proposal, in this order: the
// proposal, the proposal set id, the snapshot, the request, the card facts,
// the format rules, the validation id and the creation time; it returns the
// proposal's tovrin.deck_validation_result.
using DeckProposalValidator =
    std::function<Json(const Json& proposal, const std::string& proposal_set_id, const Json& snapshot,
                       const Json& request, const Json& card_facts, const Json& format_rules,
                       const std::string& validation_id, const std::string& created_at_utc)>;

struct DeckResponseImportResult {
  Json proposal_set;              // tovrin.ai_deck_proposal
  std::vector<Json> validations;  // one per proposal, in proposal order
  bool persisted = false;
};

struct DeckResponseImportInput {
  Json request;   // tovrin.deck_build_request
  Json snapshot;  // tovrin.normalized_collection_snapshot
  Json allowed_card_refs = Json::object();
  Json card_facts = Json::object();    // of the package's FactProjection
  Json format_rules = Json::object();  // of the package's FactProjection
  std::string created_at_utc;
  IdFactory new_id;  // empty: version-4 UUIDs
  // Empty: the local deck validator.
  DeckProposalValidator validate;
};

// Imports, then validates each proposal in order with a new validation id
// per proposal.  Errors of the validator pass through unchanged.
DeckResponseImportResult import_and_validate_deck_response(std::string_view raw_bytes,
                                                           const DeckResponseImportInput& input);

}  // namespace tovrin
