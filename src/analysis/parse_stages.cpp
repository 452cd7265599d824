// The stages that the analysis layer plugs into the parse frame, in slot
// order.  Each reconstruction or analysis stage that lands adds its
// function here.
#include "analysis/parse_command.h"

namespace tovrin {

ParseStages default_parse_stages() {
  ParseStages stages;
  return stages;
}

}  // namespace tovrin
