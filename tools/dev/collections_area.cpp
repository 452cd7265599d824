// Area `collections`: the collection snapshot store, the CSV import preview,
// the capture preview from the running game, the collection status and the
// two exports, for trying a player's CSV, a running game, a damaged data root
// or an export by hand.
#include <date/tz.h>

#include "carddata/card_lookup.h"
#include "deckworks/capture/collection_capture.h"
#include "deckworks/collection/collection_csv_export.h"
#include "deckworks/collection/collection_csv_import.h"
#include "deckworks/collection/collection_snapshots.h"
#include "deckworks/collection/collection_workbook.h"
#include "deckworks/collection/deckworks_presentation.h"
#include "deckworks_arguments.h"
#include "dev_command.h"

namespace tovrin::dev {

namespace {

// From a card lookup file ("card_lookup": its path), or given by hand:
// "definitions": {"68500": {"name": ..., "logical_card_id": ...,
// "printing_id": ..., "set": ..., "collector_number": ...}}.
CollectionDefinitions definitions_arg(const Json& args) {
  // A card lookup takes precedence: when it is given, any definitions argument is ignored.
  if (const std::optional<std::string> lookup = optional_text_arg(args, "card_lookup")) {
    return collection_definitions(CardLookup::load(*lookup));
  }
  CollectionDefinitions definitions;
  const Json& given = json_member(args, "definitions");
  // No definitions at all is allowed and gives an empty map; any other value that is not an object
  // is refused below.
  if (given.is_null()) return definitions;
  if (!given.is_object()) throw DevArgumentError("definitions must map Arena ids to card definitions.");
  for (auto it = given.begin(); it != given.end(); ++it) {
    const std::optional<std::int64_t> id = parse_csv_integer(it.key());
    // One bad key stops the whole operation, and the message names it, so a typing mistake cannot
    // quietly leave a card undefined.
    if (!id) throw DevArgumentError("definitions keys must be Arena ids: " + it.key());
    // The index creates the entry on first use. Should two keys parse to the same id, they share
    // it, and the later one overwrites all five fields, even with empty values.
    CollectionDefinition& definition = definitions[*id];
    definition.name = optional_text_arg(it.value(), "name");
    definition.logical_card_id = optional_text_arg(it.value(), "logical_card_id");
    definition.printing_id = optional_text_arg(it.value(), "printing_id");
    definition.set = optional_text_arg(it.value(), "set");
    definition.collector_number = optional_text_arg(it.value(), "collector_number");
  }
  return definitions;
}

Json preview_operation(const Json& args) {
  CollectionCsvOptions options;
  // These three stay empty when not given. Passing created_at_utc and snapshot_id lets a caller
  // choose values that would otherwise differ from one preview to the next.
  options.replaces_snapshot_id = optional_text_arg(args, "replaces_snapshot_id");
  options.created_at_utc = optional_text_arg(args, "created_at_utc");
  options.snapshot_id = optional_text_arg(args, "snapshot_id");
  return preview_collection_csv(text_arg(args, "path"), text_arg(args, "profile_id"), definitions_arg(args), options);
}

// The preview, or {code, message} of the refusal the hub would show.
Json capture_operation(const Json& args) {
  // The four texts below are required and read before the try block, so a missing argument is
  // reported as an argument error and not as a capture refusal.
  CollectionCaptureRequest request;
  request.profile_id = text_arg(args, "profile_id");
  request.database_path = text_arg(args, "database_path");
  request.lookup_path = text_arg(args, "lookup_path");
  request.player_log_path = text_arg(args, "player_log_path");
  request.replaces_snapshot_id = optional_text_arg(args, "replaces_snapshot_id");
  // Assigned only when given; otherwise the field keeps the default of the request.
  if (const auto arena = optional_text_arg(args, "arena_card_database_path")) request.arena_card_database_path = *arena;
  try {
    return capture_collection_preview(request);
  } catch (const PlayerCollectionCaptureError& error) {
    // Only this error type becomes a result; anything else leaves as an exception. A caller has to
    // look at the shape of the answer, since a refusal is returned in the same way as a preview.
    // The code may be null, the message is always there.
    return Json{{"code", optional_json(error.code())}, {"message", error.what()}};
  }
}

Json confirm_operation(const Json& args) {
  // The preview goes in as the JSON an earlier preview operation returned, while the profile and
  // the source hash are given separately. The answer is the path that the import returns, as text.
  return confirm_collection_import(required_arg(args, "preview"), text_arg(args, "data_root"),
                                   text_arg(args, "profile_id"), text_arg(args, "source_sha256"))
      .string();
}

Json load_current_operation(const Json& args) {
  const std::optional<Json> snapshot =
      load_current_collection_snapshot(text_arg(args, "data_root"), text_arg(args, "profile_id"));
  // Null means that the loader gave no snapshot for the profile; it is not an error here.
  return snapshot ? *snapshot : Json(nullptr);
}

Json status_operation(const Json& args) {
  const std::optional<std::string> zone = optional_text_arg(args, "time_zone");
  // locate_zone looks the name up in the time zone database and throws for an unknown one, so a
  // misspelt zone fails instead of falling back. Without a time_zone the status function receives
  // a null pointer.
  const CollectionStatus status = collection_status(text_arg(args, "data_root"), text_arg(args, "profile_id"),
                                                    zone ? date::locate_zone(*zone) : nullptr);
  Json out = Json::object();
  out["state"] = status.state;
  out["ready"] = status.ready;
  out["headline"] = status.headline;
  out["detail"] = status.detail;
  // Only the id is shown, not the whole snapshot with its cards; null when the status carries no
  // snapshot.
  out["snapshot_id"] = status.snapshot ? json_member(*status.snapshot, "snapshot_id") : Json(nullptr);
  return out;
}

// Shared by both exports, so the CSV and the workbook answer with the same keys and their row and
// copy counts can be compared directly.
Json export_result_json(const CollectionExportResult& result) {
  Json out = Json::object();
  out["path"] = result.path.string();
  out["row_count"] = result.row_count;
  out["copy_count"] = result.copy_count;
  out["sheet_counts"] = result.sheet_counts;
  out["mana_cost_images"] = result.mana_cost_images;
  return out;
}

// "snapshot": a snapshot record, "destination": the file to write.
Json export_csv_operation(const Json& args) {
  // The snapshot comes from the arguments and not from the store, so an edited or hand-made record
  // can be exported too. The file is written first, and the answer describes that export.
  return export_result_json(export_collection_csv(required_arg(args, "snapshot"), text_arg(args, "destination")));
}

// Also "card_lookup": a lookup file's path, and "mana_symbol_folder"
// (optional): another symbol set than the program's own.
Json export_xlsx_operation(const Json& args) {
  const std::optional<std::string> symbols = optional_text_arg(args, "mana_symbol_folder");
  // The lookup is a temporary that lives until the export call has returned. The conditional turns
  // the optional text into an optional path, and without a folder the empty value selects the
  // program's own symbols.
  return export_result_json(export_collection_xlsx(
      required_arg(args, "snapshot"), CardLookup::load(text_arg(args, "card_lookup")), text_arg(args, "destination"),
      symbols ? std::optional<std::filesystem::path>(*symbols) : std::nullopt));
}

}  // namespace

// The operations form a chain by hand: the output of a preview goes into
// confirm_collection_import, then load_current_collection_snapshot reads the stored snapshot back,
// and that record can serve as the snapshot argument of either export. No state is held here
// between the steps, so the caller carries each result to the next.
TOVRIN_DEV_AREA("collections", {
                                   {"preview_collection_csv", preview_operation},
                                   {"capture_collection_preview", capture_operation},
                                   {"confirm_collection_import", confirm_operation},
                                   {"load_current_collection_snapshot", load_current_operation},
                                   {"collection_status", status_operation},
                                   {"export_collection_csv", export_csv_operation},
                                   {"export_collection_xlsx", export_xlsx_operation},
                               });

}  // namespace tovrin::dev
