// The main window's decisions without a display: the drain keeps the
// newest status, the monitored parse's sources and pending rule, the
// second-start warning, the parse texts and the builder gate.
#include "desktop/main_window_model.h"

#include <gtest/gtest.h>

#include "state/single_instance.h"
#include "support/loopback_sockets.h"

namespace tovrin {
namespace {
namespace fs = std::filesystem;

TEST(UiEventQueue, ADrainShowsOnlyTheNewestStatusAndOneRefresh) {
  UiEventQueue queue;
  queue.post_status("watching", "one");
  queue.post_refresh_notes();
  queue.post_status("processing", "two");
  queue.post_refresh_notes();
  queue.post_status("stopped", "three");
  UiEventQueue::Drained drained = queue.drain();
  ASSERT_TRUE(drained.status);
  EXPECT_EQ(drained.status->first, "stopped");
  EXPECT_EQ(drained.status->second, "three");
  EXPECT_TRUE(drained.refresh_notes);
  drained = queue.drain();
  EXPECT_FALSE(drained.status);
  EXPECT_FALSE(drained.refresh_notes);
}

TEST(MainWindowTexts, ButtonLabelFollowsTheMonitorState) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"off", "Start Live Monitoring"},     {"stopped", "Start Live Monitoring"},
      {"watching", "Stop Live Monitoring"}, {"processing", "Stop Live Monitoring"},
      {"error", "Stop Live Monitoring"},
  };
  for (const auto& [state, label] : cases) EXPECT_EQ(monitor_button_label(state), label) << state;
}

TEST(MainWindowTexts, AlreadyRunningNamesTheOtherCopyOrUnknown) {
  EXPECT_EQ(already_running_message(Json{{"version", "2.0.2"}, {"install_path", "/opt/tovrin"}, {"pid", 4242}}),
            "Tovrin is already running.\n\nRunning version: 2.0.2\nLocation: /opt/tovrin\nProcess: 4242\n\n"
            "The running window has been brought to the front. Close it before starting this copy.");
  EXPECT_EQ(already_running_message(Json{{"version", "2.0.2"}}),
            "Tovrin is already running.\n\nRunning version: 2.0.2\nLocation: Unknown\nProcess: Unknown\n\n"
            "The running window has been brought to the front. Close it before starting this copy.");
}

// A local client that connects to the guard's port and sends nothing holds
// the running copy's listener; the second copy then hears nothing and must
// not claim that a window came to the front.
TEST(MainWindowTexts, ASecondCopyThatHeardNothingDoesNotClaimTheWindowCameToTheFront) {
  const int port = testing::free_loopback_port();
  SingleInstance running([] {}, "2.0.2", "/opt/tovrin", port, std::make_unique<platform::FakeInstanceMutex>());
  ASSERT_TRUE(running.acquire());
  const int silent = testing::connect_to_loopback(port);
  ASSERT_GE(silent, 0);

  SingleInstance second([] {}, "2.0.3", std::nullopt, port, std::make_unique<platform::FakeInstanceMutex>());
  EXPECT_FALSE(second.acquire());
  const std::string message = already_running_message(second.running_metadata());
  EXPECT_EQ(message,
            "Tovrin is already running.\n\nRunning version: Unknown\nLocation: Unknown\nProcess: Unknown\n\n"
            "The running copy did not answer, so its window could not be brought to the front. Close it before "
            "starting this copy.");
  ::close(silent);
}

TEST(MainWindowTexts, FailureDialogKeepsTheLast2500CharactersWhole) {
  // "é" is two bytes: the cut counts characters and never splits one.
  const std::string output = std::string(100, 'x') + std::string(3000, 'a') + "\xC3\xA9";
  const std::string message = manual_parse_failure_message(output, "/data/Tovrin/logs/tovrin.log");
  const std::string expected_tail = std::string(2499, 'a') + "\xC3\xA9";
  EXPECT_EQ(message, "Parsing could not be completed.\n\n" + expected_tail +
                         "\n\nDetails were saved to /data/Tovrin/logs/tovrin.log");
  EXPECT_EQ(manual_parse_success_status(2, true, "/data/Dashboard/index.html"),
            "Complete. 2 source log(s) were processed. The dashboard opened in your browser; Tovrin is still "
            "running.");
  EXPECT_EQ(manual_parse_success_status(1, false, "/data/Dashboard/index.html"),
            "Complete. 1 source log(s) were processed. No browser could open the dashboard; it is saved at "
            "/data/Dashboard/index.html. Tovrin is still running.");
  EXPECT_EQ(manual_parse_success_message(true, "/data/Dashboard/index.html"), PARSE_SUCCESS_MESSAGE);
}

class MonitoredParseTest : public ::testing::Test {
 protected:
  MonitoredParse make() {
    return MonitoredParse(
        "/arena/Player.log", [this] { return std::exchange(new_evidence_, {}); },
        [this](const std::vector<fs::path>& sources) {
          runs_.push_back(sources);
          return SourceOutcome{succeed_, "output", static_cast<int>(sources.size())};
        },
        lock_, events_);
  }

  std::vector<fs::path> new_evidence_;
  std::vector<std::vector<fs::path>> runs_;
  bool succeed_ = true;
  std::mutex lock_;
  UiEventQueue events_;
};

TEST_F(MonitoredParseTest, WithoutPendingPathsTheLiveLogIsParsed) {
  MonitoredParse parse = make();
  EXPECT_FALSE(parse.completed_game_ready());
  EXPECT_EQ(parse.run(), (std::pair<bool, std::string>{
                             true, "Arena log refresh completed using 1 source log(s). Monitoring continues."}));
  EXPECT_EQ(runs_, (std::vector<std::vector<fs::path>>{{"/arena/Player.log"}}));
}

TEST_F(MonitoredParseTest, PendingPathsStayUntilAParseSucceeds) {
  MonitoredParse parse = make();
  new_evidence_ = {"/arena/Player.log", "/arena/Player-prev.log"};
  EXPECT_TRUE(parse.completed_game_ready());
  succeed_ = false;
  EXPECT_EQ(parse.run(), (std::pair<bool, std::string>{false, MONITOR_FAILED_MESSAGE}));
  EXPECT_FALSE(events_.drain().refresh_notes);
  // Nothing new, yet the failed paths are still pending and parsed again,
  // sorted by their case-folded text.
  EXPECT_TRUE(parse.completed_game_ready());
  succeed_ = true;
  EXPECT_TRUE(parse.run().first);
  const std::vector<fs::path> both = {"/arena/Player-prev.log", "/arena/Player.log"};
  EXPECT_EQ(runs_, (std::vector<std::vector<fs::path>>{both, both}));
  EXPECT_TRUE(parse.pending().empty());
  EXPECT_TRUE(events_.drain().refresh_notes);
  EXPECT_FALSE(parse.completed_game_ready());
}

TEST_F(MonitoredParseTest, ACompletionInThePreviousLogAloneParsesOnlyThatLog) {
  MonitoredParse parse = make();
  new_evidence_ = {"/arena/Player-prev.log"};
  EXPECT_TRUE(parse.completed_game_ready());
  EXPECT_TRUE(parse.run().first);
  EXPECT_EQ(runs_, (std::vector<std::vector<fs::path>>{{"/arena/Player-prev.log"}}));
}

TEST(BuilderGate, EachAnswerLeadsWhereItSays) {
  struct Case {
    bool unparsed;
    GateAnswer answer;
    bool parse_succeeds;
    std::vector<std::string> steps;
  };
  const std::vector<Case> cases = {
      {false, GateAnswer::cancel, true, {"open"}},
      {true, GateAnswer::cancel, true, {"ask"}},
      {true, GateAnswer::no, true, {"ask", "inform AI Analysis Package", "open"}},
      {true, GateAnswer::yes, true, {"ask", "parse", "open"}},
      {true, GateAnswer::yes, false, {"ask", "parse"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> steps;
    run_builder_gate(BuilderGateSteps{
        [&] { return c.unparsed; },
        [&] {
          steps.push_back("ask");
          return c.answer;
        },
        [&](std::function<void()> follow_up) {
          steps.push_back("parse");
          if (c.parse_succeeds) follow_up();
        },
        [&](const std::string& title, const std::string&) { steps.push_back("inform " + title); },
        [&] { steps.push_back("open"); },
    });
    EXPECT_EQ(steps, c.steps);
  }
}

}  // namespace
}  // namespace tovrin
