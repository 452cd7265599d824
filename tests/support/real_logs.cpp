#include "support/real_logs.h"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "carddata/card_lookup.h"
#include "common/archive.h"
#include "common/files.h"

namespace tovrin::testing {

std::vector<std::filesystem::path> real_log_archives() {
  std::vector<std::filesystem::path> found;
  std::error_code error;
  if (!std::filesystem::is_directory(real_logs_folder(), error)) return found;
  for (const auto& entry : std::filesystem::directory_iterator(real_logs_folder())) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 7 && name.substr(name.size() - 7) == ".log.gz") found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

namespace {

// One temporary folder per test process, removed when the process ends, so
// that parallel test programs never share a decompressed log.
class RealLogFolder {
 public:
  RealLogFolder()
      : folder_(std::filesystem::temp_directory_path() / ("tovrin-real-logs-" + std::to_string(::getpid()))) {}
  ~RealLogFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  RealLogFolder(const RealLogFolder&) = delete;
  RealLogFolder& operator=(const RealLogFolder&) = delete;

  // A path for a scratch file of this process.
  std::filesystem::path scratch(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::filesystem::create_directories(folder_);
    return folder_ / name;
  }

  std::filesystem::path log(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto known = plain_.find(name);
    if (known != plain_.end()) return known->second;
    const auto packed = real_logs_folder() / (name + ".log.gz");
    if (!std::filesystem::exists(packed)) return {};
    std::filesystem::create_directories(folder_);
    const auto plain = folder_ / (name + ".log");
    write_file(plain, read_gzip_file(packed));
    plain_.emplace(name, plain);
    return plain;
  }

 private:
  std::filesystem::path folder_;
  std::mutex mutex_;
  std::map<std::string, std::filesystem::path> plain_;
};

RealLogFolder& real_log_folder() {
  static RealLogFolder folder;
  return folder;
}

}  // namespace

std::filesystem::path real_log(const std::string& name) { return real_log_folder().log(name); }

const CardIndex& real_card_table() {
  static const CardIndex cards = [] {
    const auto table = std::filesystem::path(TOVRIN_SHARED_DIR) / "carddata" / "arena-card-ids.jsonl.gz";
    if (!std::filesystem::exists(table)) return CardIndex();
    const auto lookup = real_log_folder().scratch("arena_card_lookup.json.gz");
    build_card_lookup(table, lookup);
    return load_card_index(lookup);
  }();
  return cards;
}

}  // namespace tovrin::testing
