/*
 * Turns members of ARGS.json into typed values and refuses a wrong form with DevArgumentError.
 * Required values go through required_arg, optional ones through json_member, where null counts as
 * absent. The path and file readers build on text_arg, so they share its refusals.
 */
#include "deckworks_arguments.h"

#include <chrono>
#include <memory>
#include <vector>

#include "common/clock.h"
#include "common/files.h"
#include "common/hashing.h"
#include "dev_command.h"

namespace tovrin::dev {

std::string text_arg(const Json& args, const std::string& key) {
  const Json& value = required_arg(args, key);
  if (!value.is_string()) throw DevArgumentError("The argument \"" + key + "\" must be a text.");
  return value.get<std::string>();
}

std::optional<std::string> optional_text_arg(const Json& args, const std::string& key) {
  const Json& value = json_member(args, key);
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) throw DevArgumentError("The argument \"" + key + "\" must be a text or null.");
  return value.get<std::string>();
}

std::optional<Json> optional_json_arg(const Json& args, const std::string& key) {
  const Json& value = json_member(args, key);
  if (value.is_null()) return std::nullopt;
  return value;
}

Json json_arg_or(const Json& args, const std::string& key, Json fallback) {
  const Json& value = json_member(args, key);
  return value.is_null() ? std::move(fallback) : value;
}

std::filesystem::path path_arg(const Json& args, const std::string& key) { return text_arg(args, key); }

IdFactory ids_arg(const Json& args) {
  const Json& given = json_member(args, "ids");
  // The factory returned here is empty and must not be called without a check.
  if (given.is_null()) return {};
  if (!given.is_array()) throw DevArgumentError("The argument \"ids\" must be a list of UUID texts.");
  auto ids = std::make_shared<std::vector<std::string>>();
  for (const Json& id : given) {
    if (!id.is_string()) throw DevArgumentError("The argument \"ids\" must be a list of UUID texts.");
    ids->push_back(id.get<std::string>());
  }
  // List and position are shared, so copies of the lambda draw from one sequence and hand out each
  // entry once. With ids [a, b] the calls give a, b, then a new UUID.
  auto next = std::make_shared<std::size_t>(0);
  return [ids, next]() { return *next < ids->size() ? (*ids)[(*next)++] : new_uuid4(); };
}

std::string utc_time_arg(const Json& args, const std::string& key) {
  if (const std::optional<std::string> given = optional_text_arg(args, key)) return *given;
  return utc_iso_z(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
}

std::string file_bytes_arg(const Json& args, const std::string& key) { return read_file(path_arg(args, key)); }

// Returns a reference into args, which must outlive its use.
const Json& list_arg(const Json& args, const std::string& key, const std::string& what) {
  const Json& given = required_arg(args, key);
  if (!given.is_array()) throw DevArgumentError(key + " must be a list of " + what + ".");
  return given;
}

}  // namespace tovrin::dev
