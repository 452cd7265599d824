/*
 * Holds a set of game ids in a JSON record on disk. Adding and settling both go through
 * change_ids, which reads, changes and replaces the record under one lock. pending_exports takes
 * no lock and relies on the record being replaced atomically, never written in place.
 */
#include "packages/pending_exports.h"

#include <functional>

#include "common/files.h"
#include "common/json.h"

namespace tovrin {
namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t MAX_PENDING_BYTES = 16u * 1024u * 1024u;

std::set<std::string> read_ids(const fs::path& path) {
  std::set<std::string> ids;
  std::error_code error;
  if (!fs::exists(path, error)) return ids;
  try {
    const Json record = parse_json_untrusted(read_regular_file(path, MAX_PENDING_BYTES, true));
    for (const Json& id : json_member(record, "game_ids"))
      if (id.is_string() && !id.get_ref<const std::string&>().empty()) ids.insert(id.get<std::string>());
  } catch (const std::exception&) {
    ids.clear();
  }
  return ids;
}

std::set<std::string> change_ids(const fs::path& path, const std::function<void(std::set<std::string>&)>& change) {
  create_parent_folder(path);
  // Taken before the read, so that no other change can slip in between the read and the replace.
  // concat changes its path in place, hence the copy.
  const ExclusiveFileLock lock(fs::path(path).concat(".lock"));
  std::set<std::string> ids = read_ids(path);
  const std::set<std::string> before = ids;
  change(ids);
  // An unchanged set writes nothing: adding {b} to a held {a, b} leaves the file as it was.
  if (ids != before) {
    Json record = Json::object();
    record["schema"] = PENDING_EXPORTS_SCHEMA;
    record["game_ids"] = Json::array();
    for (const std::string& id : ids) record["game_ids"].push_back(id);
    atomic_replace(path, report_json(record, true), true);
  }
  return ids;
}

}  // namespace

fs::path pending_exports_path(const fs::path& database) { return database.parent_path() / PENDING_EXPORTS_FILE; }

std::set<std::string> pending_exports(const fs::path& path) { return read_ids(path); }

std::set<std::string> add_pending_exports(const fs::path& path, const std::set<std::string>& ids) {
  return change_ids(path, [&ids](std::set<std::string>& held) { held.insert(ids.begin(), ids.end()); });
}

void settle_pending_exports(const fs::path& path, const std::set<std::string>& ids) {
  std::error_code error;
  // Returning here keeps change_ids from creating a folder and a lock file when there is nothing
  // to settle.
  if (!fs::exists(path, error)) return;
  change_ids(path, [&ids](std::set<std::string>& held) {
    for (const std::string& id : ids) held.erase(id);
  });
}

}  // namespace tovrin
