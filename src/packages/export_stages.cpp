#include "packages/export_stages.h"

#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "analysis/database_stage.h"
#include "carddata/card_lookup.h"
#include "common/worker_pool.h"
#include "dashboard/dashboard_data_stage.h"
#include "packages/automatic_exports.h"
#include "packages/card_identities.h"
#include "packages/pending_exports.h"
#include "packages/release_status.h"
#include "state/build_provenance.h"
#include "state/note_store.h"

namespace tovrin {

namespace {

using AheadLookup = std::shared_future<std::shared_ptr<const CardLookup>>;
using AheadProvenance = std::shared_future<Json>;
constexpr KeptKey<AheadLookup> AHEAD_DEFINITION_LOOKUP{"ahead:definition_lookup"};
constexpr KeptKey<AheadProvenance> AHEAD_PROVENANCE{"ahead:build_provenance"};

// The ids this parse's import made due; none when the import kept no list.
std::set<std::string> imported_export_ids(const ParseContext& context) {
  std::set<std::string> ids;
  const Json* import = context.kept.get(DATABASE_IMPORT);
  if (import == nullptr) return ids;
  const Json& list = json_member(*import, "automatic_export_game_ids");
  if (!list.is_array()) return ids;
  for (const Json& id : list)
    if (std::string text = id_text(id); !text.empty()) ids.insert(std::move(text));
  return ids;
}

}  // namespace

void start_export_sources_stage(ParseContext& context) {
  // The definitions read the records the card index holds already.
  context.kept.keep(
      AHEAD_DEFINITION_LOOKUP,
      std::async(background_launch(), [path = context.options.cards,
                                       cards = CardIndex(context.cards.lookup(), context.cards.lookup_sha256())] {
        const WorkerScope worker;
        std::optional<CardLookup> lookup = load_definition_lookup(path, cards);
        return lookup ? std::make_shared<const CardLookup>(std::move(*lookup)) : std::shared_ptr<const CardLookup>();
      }).share());
  // Asking git for the source state takes longer than most stages.
  context.kept.keep(AHEAD_PROVENANCE, std::async(background_launch(), [] {
                                        const WorkerScope worker;
                                        return package_provenance();
                                      }).share());
}

void pending_exports_stage(ParseContext& context) {
  const std::set<std::string> ids = imported_export_ids(context);
  if (!ids.empty()) add_pending_exports(pending_exports_path(parse_database_path(context)), ids);
}

void automatic_exports_stage(ParseContext& context) {
  context.report_phase("writing_exports");
  // The pages the stages before freed are left to the allocator's own
  // pace: handing them all back here stopped both cores of a two-core
  // parse for a tenth of a second or more (one call for every piece freed,
  // each making every core forget those pages), and the exports reuse much
  // of them, so the peak rose by only 2 or 3 MiB without it.
  const auto pending_path = pending_exports_path(parse_database_path(context));
  std::set<std::string> eligible = pending_exports(pending_path);
  const std::set<std::string> imported = imported_export_ids(context);
  eligible.insert(imported.begin(), imported.end());

  Json exports = Json::array();
  if (StoredDashboard* stored = context.kept.get(STORED_DASHBOARD)) {
    // The games due are read back in full from the stored file, one list
    // of those alone; nothing reads the dashboard data after the exports.
    // Each game is read and decoded on the workers, in the list's order.
    std::vector<std::size_t> due_rows;
    const Json& rows = json_member(stored->data, "coaching_games");
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (member_text_or_empty(rows[i], "analysis_mode") == "tracked" &&
          eligible.contains(id_text(json_member(rows[i], "game_id"))))
        due_rows.push_back(i);
    std::vector<Json> read =
        parallel_map<Json>(due_rows.size(), [&](std::size_t at) { return stored->game_in_full(due_rows[at]); });
    Json due = Json::array();
    for (Json& game : read) due.push_back(std::move(game));
    read.clear();
    Json data = std::move(stored->data);
    data["coaching_games"] = std::move(due);
    // The games of the ZIPs written are settled in one go when the exports
    // end: when they fail part-way, with the games written until then, so
    // that the next parse does not export those a second time.  (One write
    // of the record, not one a deck: each is synced.)
    std::set<std::string> written;
    const ExportedGames settle = [&written](const std::set<std::string>& ids) {
      written.insert(ids.begin(), ids.end());
    };
    const AheadLookup* lookup = context.kept.get(AHEAD_DEFINITION_LOOKUP);
    const AheadProvenance* provenance = context.kept.get(AHEAD_PROVENANCE);
    const auto write_exports = [&] {
      if (lookup == nullptr || provenance == nullptr) {
        return write_ai_exports(data, context.deck_logs_root, context.started, eligible, context.options.cards, settle);
      }
      ExportSources sources;
      // The lookup leaves the kept values, so that the exports hold its
      // only reference and can let it go early.
      sources.definition_lookup = [&context] {
        std::shared_ptr<const CardLookup> read;
        if (const std::optional<AheadLookup> kept = context.kept.take(AHEAD_DEFINITION_LOOKUP)) read = kept->get();
        return read;
      };
      sources.provenance = [provenance] { return provenance->get(); };
      // The dashboard stage of this parse attached them from the games'
      // own actions.
      sources.presentations_from_actions = true;
      // Nothing reads the dashboard data after the exports, so they let
      // its games go as they export them.
      return write_ai_exports(std::move(data), context.deck_logs_root, context.started, eligible, sources, settle);
    };
    try {
      exports = write_exports();
    } catch (...) {
      // The exports' own failure is the one the player hears of; games
      // that cannot be settled now only come again with the next parse.
      try {
        if (!written.empty()) settle_pending_exports(pending_path, written);
      } catch (const std::exception&) {
      }
      throw;
    }
    // Every due game was exported or can never be (archive-only,
    // incomplete, removed since): none stays due.
    settle_pending_exports(pending_path, eligible);
  }
  context.summary["automatic_coaching_export_status"] = automatic_export_status(exports);
  context.summary["automatic_coaching_exports"] = std::move(exports);
}

void release_status_stage(ParseContext& context) {
  const Json validation =
      validate_release(installation_folder(), context.options.config, context.options.cards, context.options.data_root);
  const Json& exports = json_member(context.summary, "automatic_coaching_exports");
  const Json& status = json_member(context.summary, "automatic_coaching_export_status");
  const auto path = write_release_status(context.deck_logs_root, validation, json_member(context.summary, "dashboard"),
                                         exports.is_array() ? exports : Json::array(),
                                         status.is_string() ? std::optional(status.get<std::string>()) : std::nullopt);
  context.summary["release_status_file"] = path.string();
}

}  // namespace tovrin
