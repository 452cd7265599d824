// Throughput of reading a real log's JSON lines: nlohmann's parser against
// the simdjson path that parse_log_json_line takes, plus the line splitting
// and UTF-8 decoding in front of them.  Prints MB/s of the input handled.
#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench_logs.h"
#include "bench_timing.h"
#include "common/json.h"
#include "common/log_json.h"
#include "common/text_lines.h"

namespace {

using tovrin::bench::best_seconds;
constexpr auto* report = &tovrin::bench::report_throughput;

}  // namespace

int main() {
  const std::optional<std::string> read = tovrin::bench::real_log_text();
  if (!read) return 0;
  const std::string& text = *read;

  // The views point into `text`, which must stay alive and unchanged until the last parse below.
  std::vector<std::string_view> json_lines;
  std::size_t json_bytes = 0;
  std::size_t line_count = 0;
  tovrin::for_each_line(text, [&](std::string_view line, std::size_t) {
    ++line_count;
    if (tovrin::looks_like_json_line(line)) {
      json_lines.push_back(line);
      // The parsers are rated on these bytes alone, not on the whole log, because they never see
      // the other lines.
      json_bytes += line.size();
    }
    return true;
  });
  std::printf("log: %zu bytes, %zu lines, %zu JSON-looking lines with %zu bytes\n", text.size(), line_count,
              json_lines.size(), json_bytes);

  // Every timed run adds something from its result here, and the sum is printed at the end, so
  // that the compiler cannot drop the work as unused.
  std::size_t sink = 0;
  report("split lines (for_each_line)", text.size(), best_seconds([&] {
           tovrin::for_each_line(text, [&](std::string_view line, std::size_t) {
             sink += line.size();
             return true;
           });
         }));
  report("validate UTF-8 (whole log)", text.size(), best_seconds([&] { sink += tovrin::is_valid_utf8(text); }));
  report("decode_utf8_lossy (whole log)", text.size(),
         best_seconds([&] { sink += tovrin::decode_utf8_lossy(text).size(); }));

  // The floor for the fast path: simdjson's own document without turning
  // it into Json values.
  simdjson::dom::parser parser;
  report("simdjson DOM parse only", json_bytes, best_seconds([&] {
           for (const auto line : json_lines) {
             simdjson::dom::element root;
             // The `true` lets simdjson copy the line into a padded buffer of its own when needed.
             // The views end in the middle of the log's text, so they cannot promise the spare
             // bytes it reads past the end.
             if (parser.parse(line.data(), line.size(), true).get(root) == simdjson::SUCCESS) ++sink;
           }
         }));

  std::size_t failures_nlohmann = 0;
  report("nlohmann::ordered_json::parse", json_bytes, best_seconds([&] {
           // Reset in every round, so the count printed below is that of one pass and not the sum
           // of all rounds.
           failures_nlohmann = 0;
           for (const auto line : json_lines) {
             // The `false` turns exceptions off: a line that does not parse gives a discarded
             // value, which is counted as refused.
             tovrin::Json value = tovrin::Json::parse(line.begin(), line.end(), nullptr, false);
             if (value.is_discarded()) {
               ++failures_nlohmann;
             } else {
               sink += value.size();
             }
           }
         }));
  std::size_t failures_fast = 0;
  report("parse_log_json_line (simdjson)", json_bytes, best_seconds([&] {
           failures_fast = 0;
           for (const auto line : json_lines) {
             const auto value = tovrin::parse_log_json_line(line);
             if (!value) {
               ++failures_fast;
             } else {
               sink += value->size();
             }
           }
         }));
  std::printf("lines refused: nlohmann %zu, simdjson path %zu\n", failures_nlohmann, failures_fast);

  // The writers over the same values: reports and the compact dashboard
  // data are written from records of this size.
  std::vector<tovrin::Json> values;
  values.reserve(json_lines.size());
  for (const auto line : json_lines) {
    // The values are parsed once, outside the timings, so the writers are measured alone. Refused
    // lines are left out.
    if (auto value = tovrin::parse_log_json_line(line)) values.push_back(std::move(*value));
  }
  std::size_t written = 0;
  // The time is taken in a statement of its own because the run also sets `written`. Inside the
  // call to `report`, the order in which arguments are evaluated is not fixed, and the old
  // `written` could be passed. The rate is therefore in bytes of output, not of log.
  const double report_seconds = best_seconds([&] {
    written = 0;
    for (const auto& value : values) written += tovrin::report_json(value).size();
  });
  report("report_json (indent 2, ASCII)", written, report_seconds);
  const double hash_seconds = best_seconds([&] {
    written = 0;
    for (const auto& value : values) written += tovrin::compact_hash_json(value).size();
  });
  report("compact_hash_json (sorted keys)", written, hash_seconds);
  const double dump_seconds = best_seconds([&] {
    written = 0;
    for (const auto& value : values) written += value.dump().size();
  });
  report("nlohmann dump (for comparison)", written, dump_seconds);
  // One digit is enough to make the sum count as used. It has no meaning as a result, as it also
  // depends on the number of rounds.
  std::printf("(checksum %zu)\n", sink % 10);
  return 0;
}
