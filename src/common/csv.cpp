// CSV in the one dialect the program writes and the common spreadsheet
// dialect it reads back: commas, double quotes, any line end.
#include "common/csv.h"

namespace tovrin {

std::string csv_field_text(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded: return {};
    case Json::value_t::boolean: return value.get<bool>() ? "True" : "False";
    case Json::value_t::string: return value.get_ref<const Json::string_t&>();
    case Json::value_t::array:
    case Json::value_t::object: return plain_json(value, false);
    default: return plain_json(value);
  }
}

std::string csv_escape(std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(field);
  std::string out;
  out.reserve(field.size() + 8);
  out += '"';
  for (const char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

void append_csv_row(std::string& out, const std::vector<std::string>& texts) {
  // A row of one empty field would read back as a blank line, which
  // readers skip: quote it so the row survives.
  if (texts.size() == 1 && texts.front().empty()) {
    out += "\"\"\r\n";
    return;
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ',';
    out += csv_escape(texts[i]);
  }
  out += "\r\n";
}

std::string write_csv(const std::vector<std::string>& fields, const Json& records) {
  std::string out;
  append_csv_row(out, fields);
  if (!records.is_array()) return out;
  std::vector<std::string> texts(fields.size());
  for (const auto& record : records) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      texts[i].clear();
      if (record.is_object()) {
        const auto found = record.find(fields[i]);
        if (found != record.end()) texts[i] = csv_field_text(*found);
      }
    }
    append_csv_row(out, texts);
  }
  return out;
}

std::vector<std::vector<std::string>> read_csv(std::string_view text) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  // Whether the current row has begun: a blank line gives a row without
  // fields, "a," a row whose last field is empty.
  bool row_started = false;
  std::size_t i = 0;
  const std::size_t n = text.size();

  auto end_field = [&] {
    row.push_back(std::move(field));
    field.clear();
  };
  auto end_row = [&] {
    if (row_started) end_field();
    rows.push_back(std::move(row));
    row.clear();
    row_started = false;
  };

  while (i < n) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      end_row();
      i += (c == '\r' && i + 1 < n && text[i + 1] == '\n') ? 2 : 1;
      continue;
    }
    row_started = true;
    if (c == ',') {
      end_field();
      ++i;
      continue;
    }
    if (c == '"' && field.empty()) {
      // A quoted field: "" is one quote, a lone quote closes it.  Text
      // after the closing quote joins the field up to the next comma, as
      // spreadsheet programs read it.  An unclosed quote runs to the end.
      ++i;
      while (i < n) {
        if (text[i] == '"') {
          if (i + 1 < n && text[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field += text[i++];
      }
      while (i < n && text[i] != ',' && text[i] != '\r' && text[i] != '\n') field += text[i++];
      continue;
    }
    field += c;
    ++i;
  }
  if (row_started) end_row();
  return rows;
}

}  // namespace tovrin
