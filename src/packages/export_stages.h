// The parse's last storage stages.  Right after the database import, the
// games it made due for an automatic export are recorded as pending; in
// the phase "writing_exports", after the dashboard, every pending game is
// exported from this parse's in-memory dashboard data (summary keys
// `automatic_coaching_exports` and `automatic_coaching_export_status`),
// then the release is checked and `RELEASE_STATUS.json` written (summary
// key `release_status_file`).  Failures propagate and end the parse; the
// pending record keeps the exports for the next parse.
//
// Listed by the parse pipeline.  Reads the kept DATABASE_IMPORT and
// STORED_DASHBOARD and the summary's `dashboard`.
#pragma once

#include "analysis/parse_command.h"

namespace tovrin {

// Starts reading the card lookup for the exports' definitions and asking
// for the build provenance, each on its own thread, so that the export
// stage finds both ready; without this stage the export stage asks itself.
// Listed after the game stages, so that the lookup takes neither their
// cores nor their memory, and still well ahead of the exports.
void start_export_sources_stage(ParseContext& context);
void pending_exports_stage(ParseContext& context);
void automatic_exports_stage(ParseContext& context);
void release_status_stage(ParseContext& context);

}  // namespace tovrin
