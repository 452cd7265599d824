#include "analysis/database_stage.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "analysis/session_outputs.h"
#include "common/worker_pool.h"
#include "reconstruction/zone_tracking.h"
#include "state/settings.h"

namespace tovrin {

namespace {

// The import stores only a zone game's events, and only some of their
// values: they are read from the kept ZoneGames one game at a time, as the
// import reaches each game, instead of from a record list of every game.
ZoneChangeSource zone_change_source(const std::vector<ZoneGame>& games) {
  auto index = std::make_shared<const std::unordered_map<std::string, const ZoneGame*>>(zone_games_by_id(games));
  return [index](const std::string& game_id, const std::function<void(const ZoneChangeRow&)>& store) {
    const auto found = index->find(game_id);
    if (found == index->end()) return;
    auto text = [](const Json& value) -> std::optional<std::string_view> {
      if (!value.is_string()) return std::nullopt;
      return value.get_ref<const std::string&>();
    };
    for (const ZoneEvent& event : found->second->events) {
      ZoneChangeRow row;
      row.line = static_cast<std::int64_t>(event.line);
      row.sequence = event.sequence;
      row.instance_id = event.instance_id;
      row.arena_id = event.arena_id.value_or(0);
      row.card_name = text(event.card_name);
      if (event.from_zone) row.from_zone = *event.from_zone;
      if (event.to_zone) row.to_zone = *event.to_zone;
      store(row);
    }
  };
}

}  // namespace

std::filesystem::path parse_database_path(const ParseContext& context) {
  return configured_database_path(context.options.config, context.options.data_root);
}

SessionImportView session_import_view(const ParseContext& context, SessionImportInput& storage) {
  SessionImportView view;
  view.source_filename = context.options.log.filename().string();
  view.session_dir = context.session_directory;
  view.imported_at = context.started.iso_with_offset;
  view.deck_id_text = context.deck_identifier;
  view.deck_fingerprint = context.deck_fingerprint;
  storage.deck = context.deck.to_json();
  view.deck = &storage.deck;
  view.games = &kept_records(context, DETAILED_GAMES, storage.games);
  view.action_games = &kept_records(context, ACTION_GAMES, storage.action_games);
  view.zone_games = &storage.zone_games;
  view.zone_changes = zone_change_source(kept_zone_games(context));
  view.combat_games = &kept_records(context, COMBAT_REPORTS, storage.combat_games);
  view.unresolved = &kept_records(context, CARD_IDENTITY_REPORT, storage.unresolved);
  const Json* assignments = context.kept.get(DECK_IDENTITIES);
  view.game_assignments = assignments != nullptr && assignments->is_object() ? assignments : nullptr;
  return view;
}

namespace {

struct AheadImport;
// Only names the import for its stage: the context owns it among the
// readers started ahead.
constexpr KeptKey<AheadImport*> AHEAD_IMPORT{"ahead:database_import"};

// An import started ahead of its stage.  It owns its view's built records;
// its thread reads only them, the records it borrows from the kept values
// and the snapshot, never ParseContext::kept itself, which the stages
// beside it change (the routing keeps the settings, the release stages
// take values out).
struct AheadImport {
  SessionImportInput storage;
  SessionImportView view;
  std::promise<bool> answer;
  std::shared_future<bool> answered = answer.get_future().share();
  bool told = false;
  std::future<std::optional<Json>> result;

  void tell(bool store) {
    if (told) return;
    told = true;
    answer.set_value(store);
  }

  AheadImport() = default;
  AheadImport(const AheadImport&) = delete;
  AheadImport& operator=(const AheadImport&) = delete;
  // A parse that fails before its import stage stores nothing, and nothing
  // goes on writing once it has failed.  An import that was never started
  // (one worker: it runs in its stage) is not started now.
  ~AheadImport() {
    tell(false);
    if (result.valid() && result.wait_for(std::chrono::seconds(0)) != std::future_status::deferred) result.wait();
  }
};

}  // namespace

void start_database_import_stage(ParseContext& context) {
  if (!context.log) return;  // the import stage reports it
  auto ahead = std::make_shared<AheadImport>();
  try {
    ahead->view = session_import_view(context, ahead->storage);
  } catch (...) {
    return;  // the import stage builds the view again and fails in its place
  }
  // No WorkerScope: the object walk keeps the pool's helpers, which the
  // stages beside it share.  The database path is read on the import's thread, so
  // that a settings file that cannot be read fails the parse where the
  // import always did.
  AheadImport* held = ahead.get();
  held->result = std::async(background_launch(), [held, config = context.options.config,
                                                  data_root = context.options.data_root, &log = *context.log] {
    return import_session_held(configured_database_path(config, data_root), log, held->view,
                               [answered = held->answered] { return answered.get(); });
  });
  context.kept.keep(AHEAD_IMPORT, held);
  context.ahead_readers.push_back(std::move(ahead));
}

void database_import_stage(ParseContext& context) {
  Json result;
  if (const std::optional<AheadImport*> taken = context.kept.take(AHEAD_IMPORT)) {
    AheadImport* const held = *taken;
    std::shared_ptr<AheadImport> ahead;
    for (auto reader = context.ahead_readers.begin(); reader != context.ahead_readers.end(); ++reader) {
      if (reader->get() != held) continue;
      ahead = std::static_pointer_cast<AheadImport>(std::move(*reader));
      context.ahead_readers.erase(reader);
      break;
    }
    if (!ahead) throw ParseCommandError("The database import started ahead of its stage is missing.");
    ahead->tell(true);
    // Allowed to store, it always has a result or its failure.
    result = std::move(*ahead->result.get());
  } else {
    if (!context.log) throw ParseCommandError("The parse has no log snapshot to import into the game database.");
    SessionImportInput storage;
    const SessionImportView input = session_import_view(context, storage);
    result = import_session(parse_database_path(context), *context.log, input);
  }
  context.summary["database_import"] = result;
  context.kept.keep(DATABASE_IMPORT, std::move(result));
}

}  // namespace tovrin
