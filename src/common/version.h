// The program's version text, fixed at build time from the project version.
#pragma once

#include "common/build_config.h"

namespace tovrin {

inline constexpr const char* APP_VERSION = TOVRIN_VERSION;

}  // namespace tovrin
