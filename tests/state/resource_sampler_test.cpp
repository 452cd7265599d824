/*
 * Drives the runtime sampler through whole start and stop cycles and reads back the JSON-lines
 * file it writes, one sample per line. Most cases use a 60-second interval, so no timed sample
 * falls due during the test and the file holds just the one from the start and the one from the
 * stop. The last two cases cover the process-wide slot, through which runtime_phase reaches
 * whichever sampler is registered. A file is read after stop(), once the closing sample has been
 * written.
 */
#include "state/resource_sampler.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "state/temp_folder.h"

namespace tovrin {
namespace {

using testing::TempFolder;

// getline drops the newline, so a file ending in one gives no extra empty entry: "a\nb\n" yields
// two lines, and the size equals the number of samples written.
std::vector<std::string> lines_of(const std::filesystem::path& path) {
  std::istringstream in(testing::read_text_file(path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<Json> samples_of(const std::filesystem::path& path) {
  std::vector<Json> samples;
  for (const std::string& line : lines_of(path)) samples.push_back(Json::parse(line));
  return samples;
}

// Clears the process-wide slot however a test ends.
struct ActiveSlotGuard {
  // A failed ASSERT returns from the test body early, so the reset sits in a destructor; otherwise
  // a registered sampler would leak into the next test.
  ~ActiveSlotGuard() { set_active_sampler(nullptr); }
};

TEST(ResourceSampler, IntervalIsNeverBelowAQuarterSecond) {
  // Anything below 0.25, zero and negatives included, is raised to 0.25, while 0.25 and above is
  // kept. The kept values are exact in binary, so comparing doubles with EXPECT_EQ is sound.
  const struct {
    double given;
    double kept;
  } cases[] = {{0.1, 0.25}, {0.0, 0.25}, {-3.0, 0.25}, {0.25, 0.25}, {2.0, 2.0}, {7.5, 7.5}};
  for (const auto& c : cases) {
    RuntimeSampler sampler("unused.jsonl", "parser", c.given);
    EXPECT_EQ(sampler.interval(), c.kept) << c.given;
  }
  EXPECT_EQ(RuntimeSampler("unused.jsonl", "parser").interval(), 2.0);
}

TEST(ResourceSampler, StartAndImmediateStopWriteExactlyTwoSamples) {
  TempFolder temp;
  // Nothing here creates Tovrin/logs, so the sampler has to make the missing parent folders
  // itself.
  const auto path = temp.path() / "Tovrin" / "logs" / "live_monitor_diagnostics.jsonl";
  RuntimeSampler sampler(path, "parser", 60.0);
  ASSERT_TRUE(sampler.start());
  sampler.stop();
  EXPECT_FALSE(sampler.running());
  const std::vector<Json> samples = samples_of(path);
  ASSERT_EQ(samples.size(), 2u);
  for (const Json& sample : samples) {
    EXPECT_EQ(sample["role"], "parser");
    EXPECT_EQ(sample["phase"], "starting");
  }
}

TEST(ResourceSampler, SampleLineIsCompactAsciiWithKeysInOrder) {
  TempFolder temp;
  const auto path = temp / "samples.jsonl";
  RuntimeSampler sampler(path, "interface", 60.0);
  sampler.set_phase("r\u00e9glage");
  ASSERT_TRUE(sampler.start());
  sampler.stop();
  const std::string text = testing::read_text_file(path);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const std::vector<std::string> lines = lines_of(path);
  ASSERT_EQ(lines.size(), 2u);
  const std::string& line = lines[0];
  EXPECT_EQ(line.find(", "), std::string::npos);
  EXPECT_EQ(line.find(": "), std::string::npos);
  EXPECT_NE(line.find("\"phase\":\"r\\u00e9glage\""), std::string::npos) << line;
  for (unsigned char c : line) EXPECT_LT(c, 0x80);

  // The order check relies on Json keeping insertion order; with sorted keys cpu_seconds would
  // come first instead of timestamp.
  const Json sample = Json::parse(line);
  std::vector<std::string> keys;
  for (const auto& item : sample.items()) keys.push_back(item.key());
  const std::vector<std::string> leading = {"timestamp", "pid", "role", "phase", "cpu_seconds"};
  // Guards the begin() + 5 below, which would run past the end of a shorter list.
  ASSERT_GE(keys.size(), leading.size());
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 5), leading);
  // What follows the five fixed keys depends on the platform: the working set may be absent, and
  // the two byte counters appear together or not at all.
  const std::vector<std::string> platform_keys(keys.begin() + 5, keys.end());
  EXPECT_TRUE(platform_keys.empty() || platform_keys == std::vector<std::string>{"working_set_bytes"} ||
              platform_keys == (std::vector<std::string>{"working_set_bytes", "read_bytes", "write_bytes"}) ||
              platform_keys == (std::vector<std::string>{"read_bytes", "write_bytes"}));
  EXPECT_EQ(sample["role"], "interface");
  EXPECT_TRUE(sample["pid"].is_number_integer());
  EXPECT_GE(sample["cpu_seconds"].get<double>(), 0.0);
  // Local time to the second with its offset: 2026-03-01T12:30:05-06:00.
  const std::string stamp = sample["timestamp"];
  // Ten characters of date, the T, eight of time and six of offset make 25, which puts the
  // offset's sign at index 19. A stamp ending in Z would fail.
  ASSERT_EQ(stamp.size(), 25u) << stamp;
  EXPECT_EQ(stamp[10], 'T');
  EXPECT_TRUE(stamp[19] == '+' || stamp[19] == '-') << stamp;
}

TEST(ResourceSampler, SecondStartWhileRunningIsRefused) {
  TempFolder temp;
  const auto path = temp / "samples.jsonl";
  RuntimeSampler sampler(path, "parser", 60.0);
  ASSERT_TRUE(sampler.start());
  EXPECT_FALSE(sampler.start());
  EXPECT_TRUE(sampler.running());
  sampler.stop();
  // One thread only: its first sample and its last one.
  EXPECT_EQ(lines_of(path).size(), 2u);
}

TEST(ResourceSampler, RestartKeepsTheLastPhase) {
  TempFolder temp;
  const auto path = temp / "samples.jsonl";
  RuntimeSampler sampler(path, "interface", 60.0);
  ASSERT_TRUE(sampler.start());
  sampler.set_phase("processing");
  sampler.stop();
  ASSERT_TRUE(sampler.start());
  sampler.stop();
  // Four samples show that the second start appends to the file instead of truncating it. The
  // first sample's phase goes unchecked, since the test does not settle whether it was taken
  // before set_phase.
  const std::vector<Json> samples = samples_of(path);
  ASSERT_EQ(samples.size(), 4u);
  EXPECT_EQ(samples[1]["phase"], "processing");
  EXPECT_EQ(samples[2]["phase"], "processing");
  EXPECT_EQ(samples[3]["phase"], "processing");
}

TEST(ResourceSampler, UncreatableFolderLeavesSamplerRunningAndNoFile) {
  TempFolder temp;
  // A regular file takes the folder's name, so the folders below it cannot be created. start()
  // still reports success, and the sampler runs without output.
  testing::write_text_file(temp / "blocker", "a file where the folder should be");
  const auto path = temp.path() / "blocker" / "logs" / "samples.jsonl";
  RuntimeSampler sampler(path, "parser", 60.0);
  ASSERT_TRUE(sampler.start());
  EXPECT_TRUE(sampler.running());
  sampler.stop();
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(ResourceSampler, RuntimePhaseWithoutActiveSamplerDoesNothing) {
  ActiveSlotGuard guard;
  set_active_sampler(nullptr);
  runtime_phase("complete");
  EXPECT_EQ(active_sampler(), nullptr);
}

TEST(ResourceSampler, RuntimePhaseReachesOnlyTheActiveSampler) {
  ActiveSlotGuard guard;
  TempFolder temp;
  auto registered = std::make_shared<RuntimeSampler>(temp / "a.jsonl", "parser", 60.0);
  RuntimeSampler other(temp / "b.jsonl", "interface", 60.0);
  set_active_sampler(registered);
  ASSERT_TRUE(registered->start());
  registered->set_phase("parsing");
  runtime_phase("importing_database");
  EXPECT_EQ(registered->phase(), "importing_database");
  EXPECT_EQ(other.phase(), "starting");
  registered->stop();
  // With the slot empty, the next runtime_phase call must leave the formerly registered sampler's
  // phase alone.
  set_active_sampler(nullptr);
  runtime_phase("complete");
  EXPECT_EQ(registered->phase(), "importing_database");
  const std::vector<Json> samples = samples_of(temp / "a.jsonl");
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples.back()["phase"], "importing_database");
}

}  // namespace
}  // namespace tovrin
