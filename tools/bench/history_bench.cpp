// A parse into a long history: the Brawl real log (one game) parsed into
// data roots that already hold 0, 100 and 1,000 stored games, each run on
// a fresh copy of its root, the best of three.  A parse should cost what
// its log adds, not the history: the goals are wall(N) <= 1.5 x wall(0) +
// the time a plain `cp` of that root's stored dashboard_data.json takes in
// the same run (the bytes every parse must write), and peak RSS(N) <=
// peak RSS(0) + 64 MiB.  The bench also times a `cp` over a copy already on
// the disk, as the parse replaces its previous file: where the file system
// discards freed blocks at once (a mount with `discard`), freeing the
// previous file's blocks costs about as much as writing the new ones, and
// the replacement's cp counts it.
//
// The roots: the debug real log (ten games) parsed once; its stored games
// copied inside the game database under new ids until the root holds N
// (every table of a game's evidence copied with it), then one parse of the
// Standard real log, so the root holds the files a parse leaves.  Each run
// copies its root keeping the files' times, as a player's root keeps them,
// and lets the copy reach the disk before the parse starts.
// The parses run `tovrin-parse` as a child, so time and memory are its own.
//
// Prints per root: games stored, wall and CPU time, peak memory, the
// stored file's size and the `cp` time; then the goals and the growth per
// stored game of time, memory and file size.  Then the desktop's reads of
// each root's stored data, each in a child of its own: the deck display
// name window's (the decks), the debrief listing's (the rows of 100 games
// by id) and the package builder's and the notes window's fallback (every
// key, each game as its row), the goal 1 s and 150 MiB each; and the whole
// data, as a tool would read it, which no window does.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_child.h"
#include "common/files.h"
#include "common/json.h"
#include "desktop/dashboard_data.h"
#include "history_roots.h"
#include "state/sqlite.h"

namespace fs = std::filesystem;

namespace {

using tovrin::bench::Measured;
using tovrin::bench::run_child;

using tovrin::bench::copy_root;
using tovrin::bench::database_of;
using tovrin::bench::make_history_root;
using tovrin::bench::parse_into;
using tovrin::bench::stored_games;
using tovrin::bench::write_settings;

struct Run {
  long long games = 0;
  Measured parse;
  double copy_seconds = 0;
  double replace_seconds = 0;  // the cp over a copy on the disk
  double file_mb = 0;
  // The desktop's reads, by what reads.
  std::vector<std::pair<const char*, Measured>> reads;
};

// What the desktop reads of a root's stored data, as the windows ask.
const char* const READS[][2] = {
    {"decks", "deck names"}, {"debrief", "debrief, 100 games"}, {"rows", "game rows"}, {"all", "whole data"}};

// One read in this process (a child of the bench): 0 when it found data.
int read_stored_data(const std::string& how, const fs::path& index, const fs::path& ids_file) {
  tovrin::DashboardDataWanted wanted;
  if (how == "decks") wanted.keys = {"decks"};
  if (how == "rows") wanted = tovrin::DASHBOARD_GAME_ROWS;
  if (how == "debrief") {
    wanted.keys = {"coaching_games", "games"};
    wanted.game_rows = true;  // the listing shows rows; a package reads its chosen games whole
    wanted.game_ids.emplace();
    std::istringstream ids(tovrin::read_file(ids_file));
    for (std::string id; std::getline(ids, id);) wanted.game_ids->insert(id);
  }
  const tovrin::Json data = tovrin::_data(index, wanted);
  const tovrin::Json& listed = data.contains("coaching_games") ? data["coaching_games"] : data["decks"];
  return listed.is_array() && !listed.empty() ? 0 : 1;
}

// The desktop's reads of the root's stored data, each in a child.
void measure_reads(const fs::path& root, const fs::path& work, Run& run) {
  const fs::path ids = work / "ids.txt";
  {
    tovrin::Database db = tovrin::Database::open_read_only(database_of(root));
    tovrin::Statement newest = db.prepare("SELECT game_id FROM games ORDER BY game_pk DESC LIMIT 100");
    std::string text;
    while (newest.step()) text += newest.column_text(0) + "\n";
    tovrin::write_file(ids, text);
  }
  const fs::path index = root / "Deck Logs" / "Dashboard" / "index.html";
  for (const auto& read : READS)
    run.reads.emplace_back(read[1], run_child({"/proc/self/exe", "--read", read[0], index.string(), ids.string()}));
  fs::remove(ids);
}

double mib(std::uintmax_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// The Brawl log into three fresh copies of `root`, the fastest kept, with
// the largest peak memory; each copy also times a plain `cp` of its stored
// dashboard data.
Run best_of_three(const fs::path& root, const fs::path& log, const fs::path& work) {
  Run best;
  best.parse.seconds = 1e30;
  for (int i = 0; i < 3; ++i) {
    const fs::path copy = work / "run";
    fs::remove_all(copy);
    if (fs::exists(root)) copy_root(root, copy);
    fs::create_directories(copy);
    write_settings(copy);
    const Measured parse = parse_into(copy, log);
    if (parse.exit_code != 0) {
      best.parse = parse;
      return best;
    }
    const fs::path stored = copy / "Deck Logs" / "Dashboard" / "dashboard_data.json";
    const std::string copied = (work / "copy.json").string();
    const Measured plain_copy = run_child({"cp", stored.string(), copied});
    run_child({"sync", copied});
    const Measured replacing_copy = run_child({"cp", stored.string(), copied});
    if (parse.seconds < best.parse.seconds) {
      best.parse.seconds = parse.seconds;
      best.parse.cpu_seconds = parse.cpu_seconds;
      best.copy_seconds = plain_copy.seconds;
      best.replace_seconds = replacing_copy.seconds;
    }
    best.parse.peak_mb = std::max(best.parse.peak_mb, parse.peak_mb);
    best.file_mb = mib(fs::file_size(stored));
    best.games = stored_games(copy) - 1;  // the Brawl game is the parse's own
    if (i == 2) measure_reads(copy, work, best);
    fs::remove_all(copy);
    fs::remove(work / "copy.json");
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--read") == 0) return read_stored_data(argv[2], argv[3], argv[4]);
  tovrin::bench::HistoryWork prepared;
  if (const std::optional<int> failed = tovrin::bench::prepare_history("history_bench", prepared)) return *failed;
  const fs::path &work = prepared.folder, &brawl = prepared.brawl, &standard = prepared.standard;
  const fs::path& base = prepared.base;

  const long long sizes[] = {0, 100, 1000};
  std::vector<Run> runs;
  for (const long long size : sizes) {
    const fs::path root = work / ("root-" + std::to_string(size));
    if (size > 0 && !make_history_root(base, root, size, standard)) {
      std::printf("history_bench: the Standard log did not parse into %lld games.\n", size);
      return 1;
    }
    runs.push_back(best_of_three(root, brawl, work));
    if (runs.back().parse.exit_code != 0) {
      std::printf("history_bench: the Brawl log did not parse into %lld games (exit %d).\n", size,
                  runs.back().parse.exit_code);
      return 1;
    }
    fs::remove_all(root);
  }
  fs::remove_all(work);

  std::printf("history: the Brawl log into roots of stored games, best of 3, %u cores\n",
              std::max(1u, std::thread::hardware_concurrency()));
  std::printf("  %7s %9s %9s %10s %12s %9s %10s\n", "games", "wall s", "cpu s", "peak MiB", "stored MiB", "cp s",
              "cp over s");
  for (const Run& run : runs)
    std::printf("  %7lld %9.3f %9.3f %10.1f %12.1f %9.3f %10.3f\n", run.games, run.parse.seconds, run.parse.cpu_seconds,
                run.parse.peak_mb, run.file_mb, run.copy_seconds, run.replace_seconds);
  const Run& none = runs.front();
  for (std::size_t i = 1; i < runs.size(); ++i) {
    const Run& run = runs[i];
    const double wall_goal = 1.5 * none.parse.seconds + run.copy_seconds;
    const double memory_goal = none.parse.peak_mb + 64.0;
    std::printf("  %lld games: wall %.3f s (goal <= %.3f, %s), peak %.1f MiB (goal <= %.1f, %s)\n", run.games,
                run.parse.seconds, wall_goal, run.parse.seconds <= wall_goal ? "met" : "not met", run.parse.peak_mb,
                memory_goal, run.parse.peak_mb <= memory_goal ? "met" : "not met");
    const double replace_goal = 1.5 * none.parse.seconds + run.replace_seconds;
    std::printf("    with the cp over a copy on the disk: wall goal <= %.3f, %s\n", replace_goal,
                run.parse.seconds <= replace_goal ? "met" : "not met");
  }
  const Run& most = runs.back();
  const double games = static_cast<double>(std::max(1LL, most.games - none.games));
  std::printf("  growth per stored game: %.2f ms, %.3f MiB peak, %.1f KB stored\n",
              1000.0 * (most.parse.seconds - none.parse.seconds) / games,
              (most.parse.peak_mb - none.parse.peak_mb) / games, 1024.0 * (most.file_mb - none.file_mb) / games);
  for (const Run& run : runs) {
    std::printf("  desktop reads at %lld games:", run.games);
    for (const auto& [what, read] : run.reads)
      std::printf("  %s %.3f s %.1f MiB%s", what, read.seconds, read.peak_mb, read.exit_code == 0 ? "" : " (no data)");
    std::printf("\n");
  }
  return 0;
}
