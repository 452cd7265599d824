// The Zira Rezed package: what the player hands to an outside AI to get deck
// proposals from their own collection, or, for Draft and Sealed, advice on
// the deck they drafted.  Built in memory from a reviewed build request, the
// confirmed collection snapshot and the card facts, every member rebuilt key
// by key from fixed lists (no profile label, account identity, credentials,
// process memory or opponent data; the profile only as a one-way scope
// code), then saved as one ZIP in the AI export folder that is never
// overwritten.  Nothing is uploaded.  The package window previews and saves;
// the text companion and the workflow record verify the saved ZIP by its
// package hash.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace tovrin {

// Every message is one sentence the window shows unchanged.
class DeckBuildPackageError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

inline constexpr std::string_view DECK_BUILD_PACKAGE_PREVIEW_SCHEMA = "tovrin-deck-build-package-preview/1";
inline constexpr std::string_view DECK_BUILD_PACKAGE_PREFIX = "Tovrin_Zira_Rezed";

inline constexpr std::string_view ANALYSIS_REQUEST_MEMBER = "ANALYSIS_REQUEST.md";
inline constexpr std::string_view DECK_BUILD_REQUEST_MEMBER = "DECK_BUILD_REQUEST.json";
inline constexpr std::string_view COLLECTION_CONTEXT_MEMBER = "COLLECTION_CONTEXT.json";
inline constexpr std::string_view CARD_DEFINITIONS_MEMBER = "RELEVANT_CARD_DEFINITIONS.json";
inline constexpr std::string_view REFERENCE_DECK_MEMBER = "REFERENCE_DECK.json";
inline constexpr std::string_view EXISTING_REVISION_MEMBER = "EXISTING_REVISION.json";
inline constexpr std::string_view PROVENANCE_MEMBER = "PROVENANCE.json";

// The base members of every package, and every name a package may hold.
inline constexpr std::array<std::string_view, 6> FILES = {"ANALYSIS_REQUEST.md",     "DECK_BUILD_REQUEST.json",
                                                          "COLLECTION_CONTEXT.json", "RELEVANT_CARD_DEFINITIONS.json",
                                                          "RESPONSE_CONTRACT.json",  "PROVENANCE.json"};
inline constexpr std::array<std::string_view, 8> PACKAGE_MEMBER_NAMES = {
    "ANALYSIS_REQUEST.md", "COLLECTION_CONTEXT.json", "DECK_BUILD_REQUEST.json",        "EXISTING_REVISION.json",
    "PROVENANCE.json",     "REFERENCE_DECK.json",     "RELEVANT_CARD_DEFINITIONS.json", "RESPONSE_CONTRACT.json"};

struct DeckBuildPackageInput {
  Json request;                      // tovrin.deck_build_request
  Json snapshot;                     // the confirmed tovrin.normalized_collection_snapshot
  Json card_facts = Json::object();  // FactProjection::card_facts
  // Logical card keys; none: the whole collection.
  std::optional<std::set<std::string>> included_card_keys;
  bool allow_broad_collection_context = false;
  std::optional<Json> reference_deck;     // tovrin.reference_deck
  std::optional<Json> existing_revision;  // tovrin.selected_deck_revision
  // Logical card key -> pool quantity; Draft and Sealed only.
  std::optional<std::map<std::string, long long>> limited_pool_quantities;
  std::string generated_at_utc;
};

struct DeckBuildPackagePreview {
  std::string schema = std::string(DECK_BUILD_PACKAGE_PREVIEW_SCHEMA);
  std::string package_id;
  std::string package_sha256;
  std::map<std::string, std::string> files;  // member name -> bytes
  std::vector<std::string> file_names;       // sorted
  std::map<std::string, std::size_t> file_sizes;
  std::size_t included_holding_count = 0;
  std::size_t definition_count = 0;
  bool broad_collection_context = false;
  Json privacy = Json::object();
  bool automatic_upload = false;
};

// Checks the inputs in order and builds every member.  Writes nothing.
// Throws DeckBuildPackageError, or ContractValidationError for a given
// record that breaks its contract.
DeckBuildPackagePreview preview_deck_build_package(const DeckBuildPackageInput& input);

// Saves exactly the reviewed bytes as <output_directory>/
// Tovrin_Zira_Rezed_<package id>.zip, members in name order, deflated:
// written to "<name>.<process id>.tmp" and hard-linked to the final name,
// which is never replaced.  Returns the ZIP's path.  Throws
// DeckBuildPackageError; a file system failure (no hard links on the
// folder's file system, a full disk) passes as FileWriteError or
// std::filesystem::filesystem_error with the system's reason.
std::filesystem::path save_confirmed_deck_build_package(const DeckBuildPackagePreview& preview,
                                                        const std::filesystem::path& output_directory,
                                                        std::string_view confirmed_package_sha256);

// The package hash: SHA-256 over the members in name order, each fed as its
// UTF-8 name, one zero byte, then its bytes.
std::string deck_package_sha256(const std::map<std::string, std::string>& files);

// "Tovrin_Zira_Rezed_<package id>.zip".
std::string deck_build_package_file_name(std::string_view package_id);

// The one-way code that stands for the profile in a package: 24 hex
// characters of SHA-256("<sharing preview id>:<profile id>").
std::string package_profile_scope(std::string_view sharing_preview_id, std::string_view profile_id);

// Paragraphs wrapped greedily at blanks to at most `columns` code points a
// line (a longer word stands alone), never inside a `code span`; paragraphs
// separated by one blank line; a final line break.
std::string wrap_markdown_paragraphs(const std::vector<std::string>& paragraphs, std::size_t columns = 80);

}  // namespace tovrin
