#include "analysis/deck_routing.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <set>
#include <utility>

#include "analysis/core_statistics.h"
#include "analysis/match_reviews.h"
#include "analysis/session_folders.h"
#include "common/files.h"
#include "common/text.h"
#include "common/worker_pool.h"
#include "state/settings.h"

namespace tovrin {
namespace fs = std::filesystem;

namespace {

bool haystack_contains(const std::string& haystack, const char* needle) {
  return haystack.find(needle) != std::string::npos;
}

struct RoutingGroup {
  std::string analysis_mode;
  std::string deck_identifier;
  std::vector<const AssignedGame*> games;
  std::set<std::string> game_ids;
};

std::vector<RoutingGroup> group_games(const std::vector<AssignedGame>& assigned) {
  std::vector<RoutingGroup> groups;
  for (const AssignedGame& game : assigned) {
    const DeckIdentity& identity = game.deck_identity;
    auto group = std::find_if(groups.begin(), groups.end(), [&identity](const RoutingGroup& g) {
      return g.analysis_mode == identity.analysis_mode && g.deck_identifier == identity.deck_identifier;
    });
    if (group == groups.end()) {
      groups.push_back({identity.analysis_mode, identity.deck_identifier, {}, {}});
      group = std::prev(groups.end());
    }
    group->games.push_back(&game);
    group->game_ids.insert(game.game.game.game_id);
  }
  return groups;
}

// The places in the list of the records whose game_id belongs to the
// group, in list order.
std::vector<std::size_t> places_of(const Json& records, const std::set<std::string>& game_ids) {
  std::vector<std::size_t> places;
  if (!records.is_array()) return places;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const Json& record = records[i];
    if (!record.is_object()) continue;
    const auto id = record.find("game_id");
    if (id != record.end() && id->is_string() && game_ids.count(id->get_ref<const std::string&>()) > 0) {
      places.push_back(i);
    }
  }
  return places;
}

// Those records themselves, not copied.
std::vector<const Json*> group_items(const Json& records, const std::set<std::string>& game_ids) {
  std::vector<const Json*> items;
  for (const std::size_t place : places_of(records, game_ids)) items.push_back(&records[place]);
  return items;
}

// A copy of them as a list, for the readers that take a JSON list.
Json records_of(const Json& records, const std::set<std::string>& game_ids) {
  Json out = Json::array();
  for (const Json* record : group_items(records, game_ids)) out.push_back(*record);
  return out;
}

// report_json of the list of the items, without copying them.
std::string items_report(const std::vector<const Json*>& items) {
  std::vector<std::string> texts;
  texts.reserve(items.size());
  for (const Json* item : items) texts.push_back(report_json_list_item(*item));
  return report_json_list(std::vector<std::string_view>(texts.begin(), texts.end()));
}

void write_text(const fs::path& path, const std::string& text) { write_file(path, text); }

// Writes report_json of the group's records of the list into `path`,
// joined from the records' texts copied from where they were written when
// there are texts (one for each record of the list).  A text that cannot be
// read back fails the report and leaves no file.
void write_group_report(const fs::path& path, const Json& records, const WrittenTexts* texts,
                        const std::set<std::string>& game_ids) {
  if (texts == nullptr || !records.is_array() || texts->size() != records.size()) {
    write_text(path, items_report(group_items(records, game_ids)));
    return;
  }
  texts->write_list(path, places_of(records, game_ids));
}

// The same for the zone games; without their texts each of the group's
// records is made in turn.
void write_zone_group_report(const fs::path& path, const std::vector<ZoneGame>& games, const WrittenTexts* texts,
                             const std::set<std::string>& game_ids) {
  const bool joined = texts != nullptr && texts->size() == games.size();
  std::vector<std::size_t> places;
  std::vector<std::string> items;
  for (std::size_t i = 0; i < games.size(); ++i) {
    if (game_ids.count(games[i].game_id) == 0) continue;
    if (joined) {
      places.push_back(i);
    } else {
      items.push_back(report_json_list_item(games[i].to_json()));
    }
  }
  if (joined) {
    texts->write_list(path, places);
    return;
  }
  write_file_pieces(path, report_json_list_pieces({items.begin(), items.end()}));
}

std::vector<std::string> group_events(const RoutingGroup& group) {
  std::set<std::string> events;
  for (const AssignedGame* game : group.games) {
    if (game->game.game.event_id && !game->game.game.event_id->empty()) events.insert(*game->game.game.event_id);
  }
  return {events.begin(), events.end()};
}

Json routed_summary(const RoutingGroup& group, const fs::path& log_path) {
  const DeckIdentity& first = group.games.front()->deck_identity;
  long long wins = 0, losses = 0;
  for (const AssignedGame* game : group.games) {
    if (game->game.game.outcome == "win") ++wins;
    if (game->game.game.outcome == "loss") ++losses;
  }
  Json summary = Json::object();
  summary["analysis_mode"] = group.analysis_mode;
  summary["deck_identifier"] = group.deck_identifier;
  summary["deck_name"] = first.deck_name;
  summary["deck_id"] = first.deck_id;
  summary["commander"] = first.commander ? Json(*first.commander) : Json();
  summary["events"] = group_events(group);
  summary["games"] = group.games.size();
  summary["wins"] = wins;
  summary["losses"] = losses;
  summary["source_log"] = log_path.filename().string();
  return summary;
}

std::string none_or(const Json& value) {
  if (value.is_null()) return "None";
  if (value.is_string()) return value.get<std::string>().empty() ? "None" : value.get<std::string>();
  return value.dump();
}

bool within(const fs::path& path, const fs::path& root) {
  const fs::path relative = path.lexically_normal().lexically_relative(root.lexically_normal());
  if (relative.empty()) return false;
  for (const fs::path& part : relative) {
    if (part == "..") return false;
  }
  return true;
}

// The deck's folder name under an archive category.  The category's own
// `latest` pointer lives beside the deck folders, so a deck called "latest"
// (in any letter case, as Windows compares names) would have its sessions
// written through that pointer into another session's folder.
std::string archive_deck_folder_name(const std::string& deck_identifier) {
  if (lower(deck_identifier) == "latest" || deck_identifier.empty() || deck_identifier == "." ||
      deck_identifier == "..") {
    return "Deck_" + deck_identifier;
  }
  return bounded_file_name(deck_identifier);
}

// Whether a deck's output root stays a folder of its own inside the deck
// logs folder.
bool stays_in_deck_logs(const fs::path& session_root, const fs::path& root, const std::string& deck_identifier) {
  return within(session_root, root) && session_root.lexically_normal().filename() == bounded_file_name(deck_identifier);
}

// `warning` receives the sentence for the player when the deck's own
// folder setting could not be used.
fs::path create_routed_session(const RoutingInputs& inputs, const RoutingGroup& group, fs::path& session_root,
                               std::string& warning) {
  const fs::path& root = inputs.deck_logs_root;
  if (group.analysis_mode == "archive_only") {
    std::vector<std::string> events;
    for (const AssignedGame* game : group.games) {
      if (game->game.game.event_id) events.push_back(*game->game.game.event_id);
    }
    const std::string year = inputs.started.folder_stamp.substr(0, 4);
    session_root = root / "Archive" / year / archive_category(events);
    const std::string folder = archive_deck_folder_name(group.deck_identifier);
    std::error_code ec;
    if (fs::is_symlink(session_root / folder, ec) || !within(session_root / folder, root)) {
      throw DeckRoutingError("The archive folder of the deck " + group.deck_identifier +
                             " is a link or leads out of the deck logs folder, so its session was not written.");
    }
    return unique_session_dir(session_root, folder, inputs.started);
  }
  const std::optional<std::string> deck_name =
      group.games.front()->deck_identity.deck_name.empty()
          ? std::nullopt
          : std::optional<std::string>(group.games.front()->deck_identity.deck_name);
  session_root = deck_output_root(root, group.deck_identifier, deck_name, inputs.settings);
  // A deck folder map entry is the player's text: it must not place
  // sessions outside the deck logs folder.  The deck then keeps its default
  // folder, so that one bad entry never stops the parse (and the import
  // of its games that follows).
  if (!stays_in_deck_logs(session_root, root, group.deck_identifier)) {
    session_root = deck_output_root(root, group.deck_identifier, deck_name, Json::object());
    if (!stays_in_deck_logs(session_root, root, group.deck_identifier)) {
      throw DeckRoutingError("The deck identifier " + group.deck_identifier +
                             " leads out of the deck logs folder, so its session was not written.");
    }
    warning = "The deck folder set for " + group.deck_identifier +
              " leads out of the deck logs folder; its session was written to " +
              session_root.parent_path().parent_path().string() + " instead.";
  }
  return unique_session_dir(session_root.parent_path(), session_root.filename().string(), inputs.started);
}

void write_report(const fs::path& path, const Json& value) { write_file(path, report_json(value)); }

}  // namespace

std::string archive_category(const std::vector<std::string>& event_ids) {
  bool limited = false;
  for (const std::string& id : event_ids) {
    const std::string text = lower(id);
    if (haystack_contains(text, "mwm") || haystack_contains(text, "midweek")) return "MidWeekMagic";
    if (haystack_contains(text, "draft") || haystack_contains(text, "sealed")) limited = true;
  }
  return limited ? "Limited" : "Other";
}

std::string routed_session_info(const Json& summary) {
  std::string events;
  if (summary.contains("events") && summary["events"].is_array()) {
    for (const Json& event : summary["events"]) {
      if (!events.empty()) events += ", ";
      events += event.is_string() ? event.get<std::string>() : event.dump();
    }
  }
  auto number = [&summary](const char* key) { return summary.contains(key) ? summary[key].dump() : std::string("0"); };
  std::string text;
  text += "Analysis mode: " + none_or(summary.value("analysis_mode", Json())) + "\n";
  text += "Deck: " + none_or(summary.value("deck_name", Json())) + "\n";
  text += "Deck ID: " + none_or(summary.value("deck_id", Json())) + "\n";
  text += "Events: " + events + "\n";
  text += "Record: " + number("wins") + "-" + number("losses") + "\n";
  text += "Games: " + number("games") + "\n";
  text += "Source: " + none_or(summary.value("source_log", Json())) + "\n";
  return text;
}

namespace {

// What several of a group's reports are made of, gathered once.
struct GroupRecords {
  Json assigned;
  std::vector<const Json*> action_games;
  std::vector<const Json*> commander_games;  // tracked groups only
};

GroupRecords group_records(const RoutingInputs& inputs, const RoutingGroup& group) {
  GroupRecords records;
  // assigned_games_json of the group's games, without copying them.
  records.assigned = Json::array();
  for (const AssignedGame* game : group.games) records.assigned.push_back(game->to_json());
  records.action_games = group_items(inputs.action_games, group.game_ids);
  if (group.analysis_mode != "archive_only")
    records.commander_games = group_items(inputs.commander_games, group.game_ids);
  return records;
}

// The reports of one group's routed session, one task a file (or a folder
// of files), so that a large group's reports spread over the workers too.
void add_routed_report_tasks(const RoutingInputs& inputs, const RoutingGroup& group, const GroupRecords& records,
                             const fs::path& session, std::vector<std::function<void()>>& tasks) {
  const bool tracked = group.analysis_mode != "archive_only";
  const std::set<std::string>& ids = group.game_ids;
  // Two tasks write into this folder.
  fs::create_directories(session / "turn-actions");
  tasks.emplace_back(
      [&records, session] { write_report(session / "game-details" / "game_details.json", records.assigned); });
  tasks.emplace_back([&inputs, &ids, session] {
    write_group_report(session / "turn-actions" / "turns.json", inputs.action_games, inputs.action_record_texts, ids);
  });
  tasks.emplace_back([&records, session] {
    std::vector<const Json*> actions;
    for (const Json* game : records.action_games) {
      const auto list = game->find("actions");
      if (list == game->end() || !list->is_array()) continue;
      for (const Json& action : *list) actions.push_back(&action);
    }
    write_text(session / "turn-actions" / "actions.json", items_report(actions));
  });
  tasks.emplace_back([&inputs, &ids, session] {
    write_zone_group_report(session / "zone-tracking" / "zone_tracking.json", inputs.zone_games,
                            inputs.zone_record_texts, ids);
  });
  tasks.emplace_back([&inputs, &ids, session] {
    write_group_report(session / "combat-analysis" / "combat_analysis.json", inputs.combat_reports, nullptr, ids);
  });
  tasks.emplace_back([&inputs, &ids, session] {
    write_group_report(session / "interaction-analysis" / "interaction_analysis.json", inputs.interaction_reports,
                       nullptr, ids);
  });
  if (!inputs.gameplay_insights.is_null()) {
    tasks.emplace_back([&inputs, &ids, session] {
      write_group_report(session / "gameplay-insights" / "gameplay_insights.json", inputs.gameplay_insights, nullptr,
                         ids);
    });
  }
  // Coaching, commander play and statistics describe the player's own
  // decks; temporary events are only archived.
  if (tracked) {
    if (!inputs.match_reviews.is_null()) {
      tasks.emplace_back([&inputs, &ids, session] {
        write_match_reviews(records_of(inputs.match_reviews, ids), session / "coaching");
      });
    }
    tasks.emplace_back([&records, session] {
      write_text(session / "commander-tracking" / "commander_tracking.json", items_report(records.commander_games));
    });
    // The statistics look the action and commander records up by the
    // group's game ids alone, so they read the whole lists.
    tasks.emplace_back([&inputs, &records, session] {
      write_core_statistics(calculate_core_statistics(records.assigned, inputs.action_games, inputs.commander_games),
                            session / "performance-statistics");
    });
  }
}

}  // namespace

Json route_packages(const RoutingInputs& inputs) {
  const std::vector<RoutingGroup> groups = group_games(inputs.assigned_games);
  // The folders are made one after another (two groups may share a deck
  // folder and so its numbering); each group's reports are then written on
  // the workers, and the summaries and pointers in group order.
  std::vector<fs::path> sessions(groups.size());
  std::vector<fs::path> session_roots(groups.size());
  std::vector<std::string> warnings(groups.size());
  for (std::size_t i = 0; i < groups.size(); ++i) {
    sessions[i] = create_routed_session(inputs, groups[i], session_roots[i], warnings[i]);
  }
  const std::vector<GroupRecords> records =
      parallel_map<GroupRecords>(groups.size(), [&](std::size_t i) { return group_records(inputs, groups[i]); });
  std::vector<std::function<void()>> tasks;
  for (std::size_t i = 0; i < groups.size(); ++i)
    add_routed_report_tasks(inputs, groups[i], records[i], sessions[i], tasks);
  parallel_for(tasks.size(), [&](std::size_t i) { tasks[i](); });
  Json entries = Json::array();
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const RoutingGroup& group = groups[i];
    const fs::path& session = sessions[i];
    const fs::path& session_root = session_roots[i];
    Json summary = routed_summary(group, inputs.log_path);
    write_report(session / "summary.json", summary);
    write_file(session / "session_info.txt", routed_session_info(summary));
    update_latest_pointer(session_root, session);

    summary["session_directory"] = session.string();
    if (!warnings[i].empty()) summary["warning"] = warnings[i];
    entries.push_back(std::move(summary));
  }
  return entries;
}

}  // namespace tovrin
