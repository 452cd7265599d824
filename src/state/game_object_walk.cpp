#include "state/game_object_walk.h"

#include <simdjson.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "common/worker_pool.h"

namespace tovrin {

namespace {

struct LineRange {
  std::size_t first = 0;
  std::size_t last = 0;  // inclusive
};

// The lines of each game: from its start line to its end line; a game
// without an end runs to the line before the next game starts (or the end
// of the log), so that it never takes another game's objects.
std::vector<std::optional<LineRange>> game_line_ranges(const Json& games, std::size_t line_count) {
  std::vector<std::optional<LineRange>> ranges;
  std::vector<std::size_t> starts;
  for (const Json& game : games) {
    const Json& start = json_member(game, "start_line");
    if (start.is_number_integer() && start.get<std::int64_t>() > 0)
      starts.push_back(static_cast<std::size_t>(start.get<std::int64_t>()));
  }
  std::sort(starts.begin(), starts.end());
  for (const Json& game : games) {
    const Json& start = json_member(game, "start_line");
    if (!start.is_number_integer() || start.get<std::int64_t>() <= 0) {
      ranges.emplace_back();
      continue;
    }
    LineRange range;
    range.first = static_cast<std::size_t>(start.get<std::int64_t>());
    const Json& end = json_member(game, "end_line");
    if (end.is_number_integer() && end.get<std::int64_t>() >= static_cast<std::int64_t>(range.first)) {
      range.last = static_cast<std::size_t>(end.get<std::int64_t>());
    } else {
      auto next = std::upper_bound(starts.begin(), starts.end(), range.first);
      range.last = next == starts.end() ? line_count : *next - 1;
    }
    range.last = std::min(range.last, line_count);
    ranges.emplace_back(range);
  }
  return ranges;
}

std::optional<std::int64_t> element_whole_number(simdjson::dom::element value) {
  using simdjson::dom::element_type;
  if (value.type() == element_type::INT64) return std::int64_t(value);
  if (value.type() == element_type::UINT64) {
    std::uint64_t number = std::uint64_t(value);
    if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(number);
  }
  return std::nullopt;
}

using FoundObject = std::pair<std::int64_t, simdjson::dom::element>;

// Every map in `element` (itself included) whose instanceId and grpId are
// whole numbers, with its instance id, in document order (a map before the
// maps inside it).
void collect_objects(simdjson::dom::element element, std::vector<FoundObject>& found) {
  using simdjson::dom::element_type;
  if (element.type() == element_type::OBJECT) {
    const simdjson::dom::object object(element);
    std::optional<std::int64_t> instance_id;
    bool has_grp_id = false;
    for (const auto member : object) {
      if (member.key == "instanceId") instance_id = element_whole_number(member.value);
      else if (member.key == "grpId") has_grp_id = element_whole_number(member.value).has_value();
    }
    if (instance_id && has_grp_id) found.emplace_back(*instance_id, element);
    for (const auto member : object) collect_objects(member.value, found);
  } else if (element.type() == element_type::ARRAY) {
    const simdjson::dom::array array(element);
    for (const auto item : array) collect_objects(item, found);
  }
}

// The bytes of the lines a game's walk reads at a time.
constexpr std::size_t BATCH_BYTES = 256 * 1024;

}  // namespace

std::vector<ObjectsByInstance> walk_game_objects(const LogSnapshot& log, const Json& games) {
  const std::vector<std::optional<LineRange>> ranges = game_line_ranges(games, log.line_count());
  const std::vector<std::size_t>& lines = log.json_lines();
  return parallel_map<ObjectsByInstance>(ranges.size(), [&](std::size_t game) {
    ObjectsByInstance objects;
    if (!ranges[game]) return objects;
    const auto first = std::lower_bound(lines.begin(), lines.end(), ranges[game]->first);
    auto line = std::upper_bound(first, lines.end(), ranges[game]->last);
    simdjson::dom::parser parser;
    std::vector<FoundObject> found;
    // The lines are read from the file a batch at a time, from the range's
    // end back, so a worker holds none of the log's pages.
    JsonTextReader reader(log);
    std::vector<std::size_t> batch;
    while (line != first) {
      batch.clear();
      for (std::size_t bytes = 0; line != first && bytes < BATCH_BYTES;) {
        --line;
        batch.push_back(static_cast<std::size_t>(line - lines.begin()));
        bytes += reader.text_bytes(batch.back());
      }
      // Read in file order, so that neighbouring lines come in one piece.
      std::reverse(batch.begin(), batch.end());
      const std::vector<LineText>& texts = reader.read(batch);
      for (auto line_text = texts.rbegin(); line_text != texts.rend(); ++line_text) {
        const std::string_view text = *line_text;
        if (text.find("instanceId") == std::string_view::npos) continue;
        simdjson::dom::element root;
        if (parser.parse(text.data(), text.size(), true).get(root) != simdjson::SUCCESS) continue;
        found.clear();
        collect_objects(root, found);
        for (auto object = found.rbegin(); object != found.rend(); ++object) {
          auto [slot, fresh] = objects.try_emplace(object->first);
          if (fresh) slot->second = simdjson::minify(object->second);
        }
      }
    }
    return objects;
  });
}

}  // namespace tovrin
