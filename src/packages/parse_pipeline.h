// The whole parse: the frame's stage slots filled by every layer that
// takes part.  The reconstruction, analysis, routing and database stages
// come from analysis/ (default_parse_stages); the stages that need a
// higher layer (the statistics with their report pages, the dashboard
// data, later the pages and the exports) are added here, above all the
// layers they use, so that no lower layer reaches up for them.
//
// Run by tovrin-parse and by the launcher's parses, in process and in
// parse children alike.
#pragma once

#include "analysis/parse_command.h"

namespace tovrin {

// Every stage of a parse, in slot order.
ParseStages parse_pipeline_stages();

}  // namespace tovrin
