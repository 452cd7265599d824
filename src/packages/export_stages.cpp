#include "packages/export_stages.h"

#include <any>
#include <future>
#include <optional>
#include <set>
#include <string>

#include "analysis/database_stage.h"
#include "carddata/card_lookup.h"
#include "common/worker_pool.h"
#include "packages/automatic_exports.h"
#include "packages/card_identities.h"
#include "packages/pending_exports.h"
#include "packages/release_status.h"
#include "state/build_provenance.h"
#include "state/note_store.h"

namespace tovrin {

namespace {

constexpr const char* AHEAD_DEFINITION_LOOKUP = "ahead:definition_lookup";
constexpr const char* AHEAD_PROVENANCE = "ahead:build_provenance";
using AheadLookup = std::shared_future<std::optional<CardLookup>>;
using AheadProvenance = std::shared_future<Json>;

template <typename Future>
const Future* ahead(const ParseContext& context, const char* name) {
  const auto found = context.kept.find(name);
  return found != context.kept.end() ? std::any_cast<Future>(&found->second) : nullptr;
}

const Json* kept_json(const ParseContext& context, const char* name) {
  const auto found = context.kept.find(name);
  return found == context.kept.end() ? nullptr : std::any_cast<Json>(&found->second);
}

// The ids this parse's import made due; none when the import kept no list.
std::set<std::string> imported_export_ids(const ParseContext& context) {
  std::set<std::string> ids;
  const Json* import = kept_json(context, "database_import");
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
  context.kept[AHEAD_DEFINITION_LOOKUP] =
      std::async(background_launch(), [path = context.options.cards, cards = CardIndex(context.cards.lookup(),
                                                                                       context.cards.lookup_sha256())] {
        const WorkerScope worker;
        return load_definition_lookup(path, cards);
      }).share();
  // Asking git for the source state takes longer than most stages.
  context.kept[AHEAD_PROVENANCE] = std::async(background_launch(), [] {
                                     const WorkerScope worker;
                                     return package_provenance();
                                   }).share();
}

void pending_exports_stage(ParseContext& context) {
  const std::set<std::string> ids = imported_export_ids(context);
  if (!ids.empty()) add_pending_exports(pending_exports_path(parse_database_path(context)), ids);
}

void automatic_exports_stage(ParseContext& context) {
  context.report_phase("writing_exports");
  const auto pending_path = pending_exports_path(parse_database_path(context));
  std::set<std::string> eligible = pending_exports(pending_path);
  const std::set<std::string> imported = imported_export_ids(context);
  eligible.insert(imported.begin(), imported.end());

  Json exports = Json::array();
  if (const Json* data = kept_json(context, "dashboard_data")) {
    // A ZIP written is settled at once, so that a later failure does not
    // export its games a second time.
    const ExportedGames settle = [&pending_path](const std::set<std::string>& written) {
      settle_pending_exports(pending_path, written);
    };
    const AheadLookup* lookup = ahead<AheadLookup>(context, AHEAD_DEFINITION_LOOKUP);
    const AheadProvenance* provenance = ahead<AheadProvenance>(context, AHEAD_PROVENANCE);
    if (lookup != nullptr && provenance != nullptr) {
      ExportSources sources;
      sources.definition_lookup = [lookup]() -> const CardLookup* {
        const std::optional<CardLookup>& read = lookup->get();
        return read ? &*read : nullptr;
      };
      sources.provenance = [provenance] { return provenance->get(); };
      exports = write_ai_exports(*data, context.deck_logs_root, context.started, eligible, sources, settle);
    } else {
      exports = write_ai_exports(*data, context.deck_logs_root, context.started, eligible, context.options.cards, settle);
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
