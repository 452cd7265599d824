// The conversion from simdjson's read-only document to the program's Json
// value, shared by the log-line reader and the whole-document reader.  Only
// their .cpp files include it, so simdjson's large header stays out of the
// rest of the program.
#pragma once

#include <simdjson.h>

#include "common/json.h"

namespace tovrin {

// The value of `element`.  Keys keep their order; a repeated key keeps its
// first position with its last value, as nlohmann's own parser leaves it;
// whole numbers without a sign are unsigned, as nlohmann reads them.
Json simdjson_to_json(simdjson::dom::element element);

}  // namespace tovrin
