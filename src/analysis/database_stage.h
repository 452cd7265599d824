// The storage stage that brings one parse into the game database: it
// gathers the session's records from what the earlier stages kept, imports
// them once per distinct log content, adds the ImportResult to the summary
// as `database_import` and keeps it (as DATABASE_IMPORT) for the
// statistics, dashboard and export stages that follow.
//
// The stage reads these kept values (kept_keys.h), each optional (a parse
// without the stage that keeps one imports its empty form): DETAILED_GAMES
// (the reconciled details), ACTION_GAMES, ZONE_GAMES, COMBAT_REPORTS,
// CARD_IDENTITY_REPORT and DECK_IDENTITIES (game id -> DeckIdentity).
#pragma once

#include <filesystem>

#include "analysis/kept_keys.h"
#include "analysis/parse_command.h"
#include "state/session_import.h"

namespace tovrin {

// The game database of a parse: the database of the settings file given
// with --config, also when --output moves the deck logs elsewhere.
std::filesystem::path parse_database_path(const ParseContext& context);

// The import input of the parse's session from the kept values: the kept
// record lists are borrowed as they are, and what has to be built from
// typed values (the deck, the detailed games) goes into `storage`, which
// must outlive the view.
SessionImportView session_import_view(const ParseContext& context, SessionImportInput& storage);

// Starts the import of database_import_stage on a thread of its own (with
// one worker, it waits for that stage): it writes its rows while the stages
// between run (the default list starts it after the last reconstruction
// stage), and commits only once that stage is reached, so that a parse
// failing before it leaves the database as it was.  The stages between must
// change none of the values the import reads, nor the snapshot.
void start_database_import_stage(ParseContext& context);

// Imports the parse's own snapshot (the archive copy's bytes) with the
// session's records, or lets the import started ahead store them and waits
// for it; adds `database_import` and keeps "database_import".  Any import
// failure propagates after the import rolled itself back.
void database_import_stage(ParseContext& context);

}  // namespace tovrin
