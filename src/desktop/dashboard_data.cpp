#include "desktop/dashboard_data.h"

#include <fstream>
#include <sstream>

#include "common/text_lines.h"

namespace tovrin {

Json empty_dashboard_data() {
  Json data = Json::object();
  data["decks"] = Json::array();
  data["games"] = Json::array();
  return data;
}

Json _data(const std::filesystem::path& dashboard_index) {
  std::ifstream in(dashboard_index.parent_path() / "dashboard_data.json", std::ios::binary);
  if (!in) return empty_dashboard_data();
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return empty_dashboard_data();
  std::string text = std::move(bytes).str();
  if (!is_valid_utf8(text)) return empty_dashboard_data();
  try {
    Json data = parse_json_untrusted(text);
    // Callers index "decks" and "games"; a list or a number in the file
    // would make them fail, so only an object is data.
    if (data.is_object()) return data;
  } catch (const std::exception&) {
  }
  return empty_dashboard_data();
}

}  // namespace tovrin
