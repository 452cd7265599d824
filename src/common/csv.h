// CSV files: a header row, commas, fields quoted only when they need it
// (inner quotes doubled), rows ended by CRLF; null or absent is an empty
// field, booleans are "True" and "False".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace tovrin {

// One field's text: null -> "", true/false -> "True"/"False", numbers as
// write_json prints them, strings unchanged.
std::string csv_field_text(const Json& value);

// Quotes a field when it holds a comma, a quote, CR or LF.
std::string csv_escape(std::string_view field);

// Header row from `fields`, then one row per record, each field looked up
// by name (missing keys are empty).
std::string write_csv(const std::vector<std::string>& fields, const Json& records);

// Parses CSV text (RFC 4180 quoting, CRLF or LF rows) into rows of fields.
std::vector<std::vector<std::string>> read_csv(std::string_view text);

}  // namespace tovrin
