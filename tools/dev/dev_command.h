// The developer command `tovrin-dev <area> <operation> ARGS.json`: each area
// lives in its own file of this folder and registers its operations at
// start-up with TOVRIN_DEV_AREA.  An operation takes ARGS.json's object (its
// keys are the operation's argument names) and returns the result; a refusal
// is any exception, whose message alone goes to standard error (exit 1).
#pragma once

#include "common/json.h"

#include <functional>
#include <map>
#include <string>

namespace tovrin::dev {

using DevOperation = std::function<Json(const Json& args)>;
using DevOperations = std::map<std::string, DevOperation>;

// Adds `area` with its operations; returns true so it can initialise a
// file-level constant.
bool register_area(const std::string& area, DevOperations operations);

// The registered areas, by name.
const std::map<std::string, DevOperations>& areas();

// The argument `key` of `args`; DevArgumentError when it is absent.
const Json& required_arg(const Json& args, const std::string& key);

class DevArgumentError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

}  // namespace tovrin::dev

#define TOVRIN_DEV_CONCAT_INNER(a, b) a##b
#define TOVRIN_DEV_CONCAT(a, b) TOVRIN_DEV_CONCAT_INNER(a, b)
// Registers an area from a file of tools/dev: TOVRIN_DEV_AREA("cards", {...});
#define TOVRIN_DEV_AREA(name, ...)                                            \
  [[maybe_unused]] static const bool TOVRIN_DEV_CONCAT(dev_area_, __LINE__) = \
      ::tovrin::dev::register_area(name, __VA_ARGS__)
