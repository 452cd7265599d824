// The card-data updater: asks the Scryfall bulk-data API which "Default
// Cards" file is current, and when the installed one is older downloads it
// within fixed size and time limits, validates and stages it, rebuilds the
// card lookup from the staged copy and installs the bulk file, the lookup
// and the state file scryfall-update.json (written last, holding every
// hash), restoring the previous files when the installation fails.
//
// Reads the endpoint through an HttpsClient and the three files under
// reference_data_root; writes only those three and a private temporary
// folder that is removed on every way out.  Each file is replaced through a
// sibling and one rename, so a parse that loads the lookup meanwhile sees
// the old file or the new one, never a part.  Called by the desktop
// application's "Check Card Data" action, one run at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "carddata/https_client.h"
#include "common/clock.h"
#include "common/json.h"

namespace tovrin {

// A refusal of the updater; the installed data is as it was.  Validation
// failures carry the underlying failure as a nested cause.
class CardDataUpdaterError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* DEFAULT_CARD_DATA_ENDPOINT = "https://api.scryfall.com/bulk-data/default-cards";
inline constexpr const char* CARD_DATA_BULK_FILE_NAME = "scryfall-default-cards.jsonl";
inline constexpr const char* CARD_DATA_STATE_FILE_NAME = "scryfall-update.json";

inline constexpr const char* METADATA_LIMIT_MESSAGE = "The Scryfall metadata response exceeded Tovrin's safety limit.";
inline constexpr const char* METADATA_CONTENT_MESSAGE =
    "Scryfall metadata did not contain a supported download URL and update timestamp.";
inline constexpr const char* INSECURE_DOWNLOAD_MESSAGE = "Scryfall download must use a secure HTTPS address.";
inline constexpr const char* INSECURE_ENDPOINT_MESSAGE =
    "The Scryfall metadata endpoint must use a secure HTTPS address.";
inline constexpr const char* DOWNLOAD_LIMIT_MESSAGE =
    "The Scryfall download exceeded Tovrin's safety limit; the installed data was not changed.";
inline constexpr const char* VALIDATION_MESSAGE =
    "Downloaded Scryfall data failed validation; the installed data was not changed.";

struct CardDataUpdaterConfig {
  std::string endpoint = DEFAULT_CARD_DATA_ENDPOINT;
  // The certificates to trust instead of the system's store.
  std::optional<std::filesystem::path> ca_file;
  std::uint64_t metadata_max_bytes = 2'097'152;
  std::chrono::seconds metadata_timeout{30};
  std::uint64_t download_max_bytes = 2'147'483'648;
  std::chrono::seconds download_timeout{120};
  // The JSON Lines once decompressed: a small gzip must not fill the disk.
  std::uint64_t decompressed_max_bytes = 2'147'483'648;
  std::size_t record_max_bytes = 64u * 1024u * 1024u;
  int record_max_depth = 64;
  std::function<SystemTime()> now = [] { return std::chrono::system_clock::now(); };
  // Called once each target is in place; what it throws fails the
  // installation like any other failure, which tests use.
  std::function<void(const std::filesystem::path& target)> on_installed;
};

class CardDataUpdater {
 public:
  // Talks to `client`, which must outlive the updater.
  CardDataUpdater(CardDataUpdaterConfig config, HttpsClient& client);

  // The endpoint's metadata object, its download address checked.  Throws
  // CardDataUpdaterError with the refusal's sentence, HttpsClientError for
  // the network.
  Json fetch_metadata() const;

  // status "current" (updated_at, path) when the installed data matches the
  // metadata; otherwise downloads, validates, installs and returns status
  // "updated", path, lookup_path, then the state file's keys.  Without
  // `lookup_path` no lookup is checked or built.  Throws as fetch_metadata,
  // and the lookup build's own error; the three files are then unchanged.
  Json update_bulk_data(const std::filesystem::path& bulk_path, const std::filesystem::path& state_path,
                        const std::optional<std::filesystem::path>& lookup_path = std::nullopt) const;

  const CardDataUpdaterConfig& config() const { return config_; }

 private:
  CardDataUpdaterConfig config_;
  HttpsClient* client_;
};

inline constexpr std::uint64_t MINIMUM_CARD_RECORDS = 1000;

// Validates a downloaded file and writes it in the installed form (one
// compact card object a line, non-ASCII kept) to `staged`; returns the
// number of records.  `json_lines`: a gzip JSON Lines file, else a JSON
// array.  Fewer than MINIMUM_CARD_RECORDS records, or none with an Arena
// id, fail validation too.  Throws CardDataUpdaterError: the download limit
// message when the decompressed text passes its cap, VALIDATION_MESSAGE
// with the cause nested otherwise; FileWriteError when `staged` cannot be
// written.
std::uint64_t stage_card_download(const std::filesystem::path& download, bool json_lines,
                                  const std::filesystem::path& staged, const CardDataUpdaterConfig& config);

}  // namespace tovrin
