// Area `cleanup`: storage plans, their execution and the export pins, over
// a real settings file and notes file.
#include "dev_command.h"
#include "state/note_store.h"
#include "state/storage_cleanup.h"

namespace tovrin::dev {
namespace {

// Exposes the storage cleanup as operations on JSON arguments. Those that need folders start from
// settings_path, from which the layout is worked out anew on every call; planning and execution
// also read the notes through that layout. A plan travels as plain JSON: one operation builds it,
// and the caller hands it back to be executed or summed up.
StorageLayout layout_of(const Json& args) {
  return layout_from_settings(required_arg(args, "settings_path").get<std::string>());
}

// The notes as the store gives them: none at all when it cannot read them.
CleanupNotes notes_of(const Json& args, const StorageLayout& layout) {
  const Json& given = json_member(args, "notes_path");
  // An explicit notes_path wins; otherwise the file named by the layout is used.
  const NoteStore store(given.is_string() ? std::filesystem::path(given.get<std::string>()) : layout.notes_path);
  const auto listing = store.listing();
  // The empty optional differs from an empty list: it says that the notes are unknown, not that
  // there are none, and the cleanup functions are given that difference.
  if (listing.status.state == NoteFileState::unavailable) return std::nullopt;
  return std::vector<Json>(listing.notes.begin(), listing.notes.end());
}

// Paths become plain strings, and the active logs, which may be several, become an array that is
// empty when there are none.
Json layout_json(const StorageLayout& layout) {
  Json active = Json::array();
  for (const auto& log : layout.active_logs) active.push_back(log.string());
  return Json{{"data_root", layout.data_root.string()},
              {"archive_root", layout.archive_root.string()},
              {"reports_root", layout.reports_root.string()},
              {"analysis_exports_root", layout.analysis_exports_root.string()},
              {"automatic_exports_root", layout.automatic_exports_root.string()},
              {"diagnostic_root", layout.diagnostic_root.string()},
              {"database_path", layout.database_path.string()},
              {"notes_path", layout.notes_path.string()},
              {"settings_path", layout.settings_path.string()},
              {"active_logs", active},
              {"pins_path", layout.pins_path.string()},
              {"backups_root", layout.backups_root.string()}};
}

}  // namespace

TOVRIN_DEV_AREA(
    "cleanup",
    {
        {"layout_from_settings", [](const Json& args) { return layout_json(layout_of(args)); }},
        {"retention_settings", [](const Json& args) { return retention_settings(required_arg(args, "settings")); }},
        {"save_retention_settings",
         [](const Json& args) {
           // Both arguments are required here, unlike the retention of the plan operations below,
           // which may be left out.
           return save_retention_settings(required_arg(args, "settings_path").get<std::string>(),
                                          required_arg(args, "retention"));
         }},
        {"load_pins",
         [](const Json& args) -> Json {
           const auto pins = load_pins(layout_of(args).pins_path);
           // Fails loudly, so an unreadable pins file is not mistaken for one that holds no pins.
           if (!pins) throw std::runtime_error("The cleanup pins file could not be read.");
           return Json(*pins);
         }},
        {"set_export_pin",
         [](const Json& args) {
           set_export_pin(layout_of(args), required_arg(args, "path").get<std::string>(),
                          required_arg(args, "pinned").get<bool>());
           // There is no result to show, so success is null; load_pins shows the new state.
           return Json(nullptr);
         }},
        {"build_cleanup_plan",
         [](const Json& args) {
           // The layout is worked out once and shared, so the plan and the notes belong to the
           // same settings.
           const StorageLayout layout = layout_of(args);
           return build_cleanup_plan(layout, json_member(args, "retention"), notes_of(args, layout));
         }},
        {"execute_cleanup",
         [](const Json& args) {
           const StorageLayout layout = layout_of(args);
           // The plan is the caller's, but the notes are read again now, so notes changed since
           // the planning are seen in their present state. An absent confirmed is passed on as
           // whatever json_truthy makes of a missing member.
           return execute_cleanup(layout, required_arg(args, "plan"), json_member(args, "retention"),
                                  notes_of(args, layout), json_truthy(json_member(args, "confirmed")));
         }},
        {"run_automatic_cleanup",
         [](const Json& args) {
           const StorageLayout layout = layout_of(args);
           // Takes neither a plan nor a confirmation from the caller, only the layout, the
           // retention and the notes.
           return run_automatic_cleanup(layout, json_member(args, "retention"), notes_of(args, layout));
         }},
        {"cleanup_summary", [](const Json& args) { return Json(cleanup_summary(required_arg(args, "plan"))); }},
    });

}  // namespace tovrin::dev
