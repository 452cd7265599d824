// The JSON records of Arena's log lines.  Every parse stage reads every
// JSON line of a log of up to hundreds of MB, so this is the program's hot
// path: a SIMD parser builds the value, with nlohmann's parser kept only
// for the few valid texts the fast one refuses.  Called by the log readers
// of the reconstruction stages.
#pragma once

#include <optional>
#include <string_view>

#include "common/json.h"

namespace tovrin {

// Deeper nesting than this makes a line count as not JSON.
inline constexpr int MAX_LINE_DEPTH = 1024;

// The value of one log line's JSON text, or nullopt when the text is not
// JSON (or nested deeper than MAX_LINE_DEPTH).  Keys keep their order in the text; a duplicate key keeps its first
// position with its last value; whole numbers stay integers (unsigned ones
// past the signed range included), others are floats.  Blanks around the
// text are allowed.  Pass the decoded line (for_each_file_line or
// decode_utf8_lossy): bytes that are not UTF-8 make the text not JSON.  Each thread reuses one parser, so calls never
// share state across threads.
std::optional<Json> parse_log_json_line(std::string_view line);

// True when the line's first character other than a space or a tab is "{"
// and its last such character is "}": the cheap test that decides whether
// a line is worth parsing.
bool looks_like_json_line(std::string_view line);

}  // namespace tovrin
