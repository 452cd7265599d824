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
// write_json prints them, strings unchanged; a list or an object as one
// line of JSON (callers join lists themselves where a file wants that).
std::string csv_field_text(const Json& value);

// Quotes a field when it holds a comma, a quote, CR or LF.
std::string csv_escape(std::string_view field);

// Header row from `fields`, then one row per record of the array
// `records`, each field looked up by name (missing keys are empty).  A row
// of a single empty field is written as "" so it does not read back as a
// blank line.
std::string write_csv(const std::vector<std::string>& fields, const Json& records);
// Appends one row as write_csv writes it, from the texts of its fields
// (each the csv_field_text of its value, in header order): the header row,
// or a row of a writer that makes its fields without a JSON record.
void append_csv_row(std::string& out, const std::vector<std::string>& texts);

// Parses CSV text (RFC 4180 quoting; CRLF, LF or a lone CR ends a row)
// into rows of fields, as spreadsheet programs read it: a blank line is a
// row without fields, a quoted field may hold line ends, text after a
// closing quote joins the field, an unclosed quote runs to the end.  A
// byte-order mark is not removed: the caller decides what one means.
std::vector<std::vector<std::string>> read_csv(std::string_view text);

}  // namespace tovrin
