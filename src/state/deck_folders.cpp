/*
 * Finds a deck's report folder in three steps, each tried only when the one before gives nothing:
 * the settings map, a scan of the disk, then a computed name. The identifier is first made into
 * one plain folder name, which all three steps share. Nothing is created, so the returned folder
 * may not exist.
 */
#include "state/deck_folders.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "state/settings.h"

namespace tovrin {
namespace fs = std::filesystem;

std::string safe_path_component(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Unsigned, so that UTF-8 bytes from 0x80 up don't compare as negative and turn into "_".
    const auto byte = static_cast<unsigned char>(c);
    out.push_back(byte < 0x20 || byte == 0x7f || c == '/' || c == '\\' || c == ':' ? '_' : c);
  }
  if (out.empty() || out == "." || out == "..") out = "Deck_" + out;
  return out;
}

bool path_inside(const fs::path& path, const fs::path& root) {
  // Normalizing first resolves "..": "logs/a/../../x" against "logs" gives "../x", which is
  // refused.
  const fs::path relative = path.lexically_normal().lexically_relative(root.lexically_normal());
  if (relative.empty() || relative == ".") return false;
  return std::none_of(relative.begin(), relative.end(), [](const fs::path& part) { return part == ".."; });
}

fs::path deck_report_root(const fs::path& deck_logs_root, std::string_view deck_identifier, const Json& settings) {
  const std::string component = safe_path_component(deck_identifier);
  const fs::path identifier_path = fs::path("Parser Output") / component;

  const Json& map = json_member(settings, "deck_folder_map");
  const Json& entry = json_member(map, deck_identifier);
  if (entry.is_string() && !entry.get<std::string>().empty()) {
    // An absolute entry would replace the root in this join, hence the check below.
    const fs::path mapped = deck_logs_root / entry.get<std::string>() / identifier_path;
    if (path_inside(mapped, deck_logs_root) && mapped.lexically_normal().filename() == component) return mapped;
  }

  std::vector<fs::path> routed;
  std::error_code ec;
  // A missing or unreadable root sets ec and skips the scan, leaving the fallback.
  for (fs::directory_iterator it(deck_logs_root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (it->is_symlink(kind) || !it->is_directory(kind)) continue;
    const fs::path candidate = it->path() / identifier_path;
    if (!fs::is_symlink(candidate, kind) && fs::is_directory(candidate, kind)) routed.push_back(candidate);
  }
  // Directory order is unspecified; the smallest path keeps the answer stable.
  if (!routed.empty()) return *std::min_element(routed.begin(), routed.end());

  std::string deck_name = component;
  std::replace(deck_name.begin(), deck_name.end(), '_', ' ');
  return deck_logs_root / deck_folder_name(component, deck_name, default_config()) / identifier_path;
}

}  // namespace tovrin
