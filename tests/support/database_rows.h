// What a query of a game database gives, as text, for the tests that read
// back what the program stored: the first column of every row.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "state/sqlite.h"

namespace tovrin::testing {

// The first column of every row of `sql` ("<null>" for NULL), with `bound`
// as its one parameter when it is not empty.
inline std::vector<std::string> first_column_texts(Database& db, const std::string& sql,
                                                   const std::string& bound = {}) {
  Statement query = db.prepare(sql);
  if (!bound.empty()) query.bind(1, bound);
  std::vector<std::string> values;
  while (query.step()) values.push_back(query.is_null(0) ? "<null>" : query.column_text(0));
  return values;
}

// The same of the database at `path`, opened read-only.
inline std::vector<std::string> first_column_texts(const std::filesystem::path& path, const std::string& sql,
                                                   const std::string& bound = {}) {
  Database db = Database::open_read_only(path);
  return first_column_texts(db, sql, bound);
}

}  // namespace tovrin::testing
