// The argument forms the deck-building and debrief areas share: texts,
// optional values, paths, the record-id factory and the creation times, so
// that every operation of those areas reads ARGS.json the same way and a
// script can fix the ids and times it needs to compare results.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/json.h"
#include "deckworks/deckworks_storage.h"
#include "dev_command.h"

namespace tovrin::dev {

// The text argument `key`; DevArgumentError when it is absent or no text.
std::string text_arg(const Json& args, const std::string& key);

// Absent or null: none; otherwise a text.
std::optional<std::string> optional_text_arg(const Json& args, const std::string& key);

// Absent or null: none; otherwise the value as given.
std::optional<Json> optional_json_arg(const Json& args, const std::string& key);

// A JSON value the operation takes as a whole (a list, a map, a record);
// absent or null gives `fallback`.
Json json_arg_or(const Json& args, const std::string& key, Json fallback);

std::filesystem::path path_arg(const Json& args, const std::string& key);

// "ids": the UUIDs the operation draws, in order; once they run out, and
// without "ids", new version-4 ones.
IdFactory ids_arg(const Json& args);

// A UTC "Z" time; absent or null: now, to the second.
std::string utc_time_arg(const Json& args, const std::string& key);

// The bytes of the file named by the argument `key`.
std::string file_bytes_arg(const Json& args, const std::string& key);

// The list argument `key`; DevArgumentError "<key> must be a list of
// <what>." when it is no list.
const Json& list_arg(const Json& args, const std::string& key, const std::string& what);

// `read(given)` for a value in the form an operation printed it (a package
// preview, an import result); one of any other form (a Json::exception on
// reading) is refused with DevArgumentError `refusal`.
template <typename Read>
auto read_printed_arg(const Json& given, const std::string& refusal, Read&& read) -> decltype(read(given)) {
  try {
    return read(given);
  } catch (const Json::exception&) {
    throw DevArgumentError(refusal);
  }
}

}  // namespace tovrin::dev
