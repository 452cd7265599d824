// The whole parse against one plain pass over the same log, side by side.
//
// The plain pass decodes every JSON-looking line with Python's json module
// and keeps nothing (a C++ pass with nlohmann's parser when Debian's
// python3 is absent).  The system's own interpreter is the baseline: an
// interpreter earlier on PATH may be a build of its own that runs the
// same pass at half the speed, which would flatter the ratio.  The whole
// parse is `tovrin-parse` with every stage, its reports and the import.
// Both run as child processes, so each one's peak memory (RSS, the mapped
// log included) is its own.  The same is measured on a log
// of five copies of the real log, each copy's match ids changed, built in a
// temporary folder: time and memory must grow at most 5.5 times.
//
// Prints the wall and CPU times, the parse/plain ratio (goal 0.5 or less),
// peak memory against the log's size (goal 1.2 or less) and the five-copy
// growth.
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench_child.h"
#include "bench_logs.h"
#include "common/archive.h"
#include "common/files.h"
#include "common/json.h"
#include "common/log_json.h"

namespace fs = std::filesystem;

namespace {

using tovrin::bench::Measured;
using tovrin::bench::run_child;

// The fastest of three runs with its CPU time, and the largest peak
// memory seen.
template <typename Run>
Measured best_of_three(Run run) {
  Measured best;
  best.seconds = 1e30;
  for (int i = 0; i < 3; ++i) {
    const Measured one = run();
    if (one.exit_code != 0) return one;
    if (one.seconds < best.seconds) {
      best.seconds = one.seconds;
      best.cpu_seconds = one.cpu_seconds;
    }
    best.peak_mb = std::max(best.peak_mb, one.peak_mb);
  }
  return best;
}

constexpr const char* PYTHON = "/usr/bin/python3";

bool has_python() { return run_child({PYTHON, "-c", "import json"}).exit_code == 0; }

double process_cpu_seconds() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

const char* PYTHON_PASS =
    "import json, sys\n"
    "for line in open(sys.argv[1], encoding='utf-8', errors='replace'):\n"
    "    line = line.strip()\n"
    "    if line.startswith('{') and line.endswith('}'):\n"
    "        try:\n"
    "            json.loads(line)\n"
    "        except ValueError:\n"
    "            pass\n";

// The same pass in this process, for machines without Python.
Measured cpp_plain_pass(const fs::path& log) {
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = process_cpu_seconds();
  const std::string bytes = tovrin::read_file(log);
  std::size_t objects = 0;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t end = bytes.find('\n', pos);
    if (end == std::string::npos) end = bytes.size();
    const std::string_view line(bytes.data() + pos, end - pos);
    if (tovrin::looks_like_json_line(line) && !tovrin::Json::parse(line, nullptr, false).is_discarded()) ++objects;
    pos = end + 1;
  }
  Measured measured;
  measured.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  measured.cpu_seconds = process_cpu_seconds() - cpu_start;
  measured.exit_code = objects > 0 ? 0 : 1;
  return measured;
}

Measured plain_pass(const fs::path& log, bool python) {
  if (python) return best_of_three([&] { return run_child({PYTHON, "-c", PYTHON_PASS, log.string()}); });
  return best_of_three([&] { return cpp_plain_pass(log); });
}

// Each parse writes into a fresh folder, so no run finds another's games
// in its database.
Measured whole_parse(const fs::path& log, const fs::path& work) {
  int run = 0;
  return best_of_three([&] {
    const fs::path folder = work / ("parse-" + std::to_string(++run));
    fs::remove_all(folder);
    fs::create_directories(folder);
    tovrin::Json settings = tovrin::Json::object();
    settings["analysis_root"] = (folder / "data").string();
    settings["deck_logs_root"] = (folder / "Deck Logs").string();
    tovrin::write_file(folder / "settings.json", settings.dump());
    const fs::path source = fs::path(TOVRIN_SOURCE_DIR);
    const Measured measured =
        run_child({TOVRIN_PARSE_EXECUTABLE, log.string(), "--config", (folder / "settings.json").string(), "--cards",
                   (source / "data" / "reference" / "arena_card_lookup.json.gz").string(), "--overrides",
                   (source / "card_overrides.json").string(), "--archive", (folder / "archive").string()});
    fs::remove_all(folder);
    return measured;
  });
}

// Every match id of the log: the value after each "matchId" or "matchID"
// key, as the room and game-state messages carry them.
std::set<std::string> match_ids(const std::string& text) {
  std::set<std::string> ids;
  for (const std::string key : {"\"matchId\":\"", "\"matchID\":\"", "\"matchId\": \"", "\"matchID\": \""}) {
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
      const std::size_t begin = at + key.size();
      const std::size_t end = text.find('"', begin);
      if (end != std::string::npos && end - begin >= 8 && end - begin <= 64)
        ids.insert(text.substr(begin, end - begin));
    }
  }
  return ids;
}

// Five copies of the log one after the other; copy k > 0 has every match
// id's first eight characters replaced by a text of the same length, so
// each copy's matches are new matches to the parse.
std::string five_copies(const std::string& text) {
  const std::set<std::string> ids = match_ids(text);
  std::string out;
  out.reserve(text.size() * 5 + 5);
  for (int copy = 0; copy < 5; ++copy) {
    std::string renamed = text;
    if (copy > 0) {
      for (const std::string& id : ids) {
        std::string fresh = id;
        char stamp[16];
        std::snprintf(stamp, sizeof stamp, "c0b%05d", copy);
        fresh.replace(0, 8, stamp);
        for (std::size_t at = renamed.find(id); at != std::string::npos; at = renamed.find(id, at + fresh.size())) {
          renamed.replace(at, id.size(), fresh);
        }
      }
    }
    out += renamed;
    if (!out.empty() && out.back() != '\n') out += '\n';
  }
  return out;
}

void print_row(const char* what, const Measured& m, double log_mb) {
  std::printf("  %-20s %8.3f s   cpu %7.3f s   peak %7.1f MiB (%.2fx the log)\n", what, m.seconds, m.cpu_seconds,
              m.peak_mb, m.peak_mb / log_mb);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path source = argc > 1 ? fs::path(argv[1]) : tovrin::bench::debug_log_archive();
  if (!fs::exists(source)) {
    std::printf("parse_speed_bench: %s is not available; nothing measured.\n", source.string().c_str());
    return 0;
  }
  const fs::path work = fs::temp_directory_path() / ("tovrin-parse-speed-" + std::to_string(std::random_device{}()));
  fs::create_directories(work);
  const fs::path one = work / "Player.log";
  const fs::path five = work / "five" / "Player.log";
  fs::create_directories(five.parent_path());
  {
    // The texts go before any child starts: a forked child's peak memory
    // counts what it shared of this process's until it ran the program.
    const std::string text = source.extension() == ".gz" ? tovrin::read_gzip_file(source) : tovrin::read_file(source);
    tovrin::write_file(one, text);
    tovrin::write_file(five, five_copies(text));
  }
  malloc_trim(0);

  const bool python = has_python();
  const char* plain_name = python ? "plain Python pass" : "plain C++ pass";
  if (python) std::printf("plain pass: %s\n", PYTHON);
  const double one_mb = static_cast<double>(fs::file_size(one)) / (1024.0 * 1024.0);
  const double five_mb = static_cast<double>(fs::file_size(five)) / (1024.0 * 1024.0);

  const Measured plain_one = plain_pass(one, python);
  const Measured parse_one = whole_parse(one, work);
  const Measured plain_five = plain_pass(five, python);
  const Measured parse_five = whole_parse(five, work);
  fs::remove_all(work);
  if (parse_one.exit_code != 0 || parse_five.exit_code != 0) {
    std::printf("parse_speed_bench: tovrin-parse failed (exit %d, %d).\n", parse_one.exit_code, parse_five.exit_code);
    return 1;
  }

  std::printf("parse speed: %s (%.1f MiB), %u cores\n", source.filename().string().c_str(), one_mb,
              std::max(1u, std::thread::hardware_concurrency()));
  print_row(plain_name, plain_one, one_mb);
  print_row("whole parse", parse_one, one_mb);
  std::printf("  ratio parse/plain    %8.2f   (goal <= 0.50)\n", parse_one.seconds / plain_one.seconds);
  std::printf("  cpu parse/plain      %8.2f\n", parse_one.cpu_seconds / plain_one.cpu_seconds);
  std::printf("  peak memory / log    %8.2f   (goal <= 1.20)\n", parse_one.peak_mb / one_mb);
  std::printf("five renamed copies (%.1f MiB)\n", five_mb);
  print_row(plain_name, plain_five, five_mb);
  print_row("whole parse", parse_five, five_mb);
  std::printf("  ratio parse/plain    %8.2f\n", parse_five.seconds / plain_five.seconds);
  std::printf("  time growth          %8.2f   (goal <= 5.50)\n", parse_five.seconds / parse_one.seconds);
  std::printf("  memory growth        %8.2f   (goal <= 5.50)\n", parse_five.peak_mb / parse_one.peak_mb);
  return 0;
}
