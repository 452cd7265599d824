/*
 * Vets a saved collection for export, turns its holdings into sortable and printable values, and
 * replaces the player's file in one step. usable_collection_holdings has to run first: the
 * functions that read a holding index its members without checking that they exist, and rely on
 * the contract validation done there. For the output, ExportTemporary creates a sibling file,
 * write() fills it, and commit() moves it over the destination, which stays untouched until that
 * rename.
 */
#include "deckworks/collection/collection_export.h"

#include <cerrno>
#include <system_error>

#include "common/files.h"
#include "common/hashing.h"
#include "common/unicode_text.h"
#include "state/contract_envelope.h"
#include "state/record_contracts.h"

namespace tovrin {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail_io(int error) { throw std::runtime_error(std::generic_category().message(error)); }

std::string uuid_hex() {
  std::string hex;
  for (const char c : new_uuid4()) {
    if (c != '-') hex.push_back(c);
  }
  return hex;
}

}  // namespace

// The returned pointers lead into `snapshot`, which must outlive them and stay unmodified.
std::vector<const Json*> usable_collection_holdings(const Json& snapshot) {
  try {
    validate_contract(snapshot, SCHEMA_ID_COLLECTION_SNAPSHOT);
  } catch (const std::exception& error) {
    throw CollectionExportRefusal(std::string("The saved collection could not be verified: ") + error.what());
  }
  // Safe to index only after validation: a const Json gives no defined result for a missing key.
  const std::string& state = snapshot["validation_state"].get_ref<const std::string&>();
  if (state != "valid" && state != "valid_with_warnings") {
    throw CollectionExportRefusal("Only a reviewed valid collection can be exported.");
  }
  std::vector<const Json*> usable;
  for (const Json& holding : snapshot["holdings"]) {
    if (holding_usable_quantity(holding) > 0) usable.push_back(&holding);
  }
  if (usable.empty()) throw CollectionExportRefusal("The saved collection has no usable owned cards to export.");
  return usable;
}

std::string collection_sort_text(std::string_view text) {
  const std::size_t start = text.find_first_not_of('\'');
  // Empty text or nothing but apostrophes gives npos, on which substr would throw; such text sorts
  // as empty.
  return case_folded(start == std::string_view::npos ? std::string_view() : text.substr(start));
}

long long holding_arena_id(const Json& holding) {
  const Json& id = holding["card_ref"]["arena_id"];
  return id.is_null() ? -1 : id.get<long long>();
}

long long holding_usable_quantity(const Json& holding) { return holding["logical_usable_quantity"].get<long long>(); }

std::string card_ref_text(const Json& holding, std::string_view key) {
  const Json& value = holding["card_ref"][std::string(key)];
  return value.is_string() ? value.get<std::string>() : std::string();
}

std::string ascii_upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string with_thousands_separators(long long value) {
  const std::string digits = std::to_string(value < 0 ? -value : value);
  std::string text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever a multiple of three digits remains: for 1234567 at i = 1 (6 left)
    // and i = 4 (3 left). Without i > 0, 123456 would begin with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) text.push_back(',');
    text.push_back(digits[i]);
  }
  return value < 0 ? "-" + text : text;
}

void require_destination_folder(const fs::path& destination, const std::string& message) {
  std::error_code error;
  // A bare "cards.csv" has no parent and is checked against the current directory.
  const fs::path folder = destination.parent_path().empty() ? fs::path(".") : destination.parent_path();
  if (destination.filename().empty() || !fs::is_directory(folder, error)) throw CollectionExportRefusal(message);
}

ExportTemporary::ExportTemporary(const fs::path& destination)
    : destination_(destination),
      path_(destination.parent_path() / ("." + destination.filename().string() + "." + uuid_hex() + ".tmp")) {
  if (!FileDescriptor::open(path_, FileDescriptor::Open::create_new)) {
    // Saved at once, since later calls may overwrite errno.
    const int error = errno;
    path_.clear();  // not ours: never remove another writer's file
    fail_io(error);
  }
}

ExportTemporary::~ExportTemporary() {
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove(path_, ignored);
}

void ExportTemporary::write(std::string_view content) {
  FileDescriptor file = FileDescriptor::open(path_, FileDescriptor::Open::rewrite);
  // The chain stops at the first failure, so errno still belongs to it. close() counts too, as a
  // delayed write error can surface there.
  if (!file || !file.write_all(content) || !file.close()) fail_io(errno);
}

void ExportTemporary::commit() {
  // The writer may have closed the file without syncing it; a rename of
  // unsynced data can leave an empty destination after a power cut.
  FileDescriptor file = FileDescriptor::open(path_, FileDescriptor::Open::read);
  if (!file || !file.sync()) fail_io(errno);
  file.close();
  // Both names share a folder, so the rename stays within one file system.
  if (::rename(path_.c_str(), destination_.c_str()) != 0) fail_io(errno);
  // The temporary name is gone now; an empty path leaves the destructor nothing to remove.
  path_.clear();
  sync_directory(destination_.parent_path());
}

}  // namespace tovrin
