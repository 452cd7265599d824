// The window services' logic, without a display: placement, the month
// grid, counted always-on-top pins, background tasks and the user guide.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "desktop/background_task.h"
#include "desktop/month_grid.h"
#include "desktop/pin_counts.h"
#include "desktop/user_guide.h"
#include "desktop/window_placement.h"
#include "state/temp_folder.h"

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// Each expected text reads width x height + left + top. The offsets are half of what the window
// leaves free on the screen: 1280 - 980 leaves 300, so left is 150, and 720 - 590 leaves 130, so
// top is 65. Where the window is larger than the screen, as 680 on 600, the offset stays at 0
// instead of going negative.
TEST(ScreenSafeGeometry, FitsTheWindowOnTheScreen) {
  struct Case {
    WindowSize screen, preferred, minimum;
    // Both the expected geometry and the label printed when a case fails.
    const char* text;
  };
  const Case cases[] = {
      {{1280, 720}, DEFAULT_PREFERRED_SIZE, DEFAULT_MINIMUM_SIZE, "980x590+150+65"},
      {{800, 600}, DEFAULT_PREFERRED_SIZE, DEFAULT_MINIMUM_SIZE, "720x560+40+20"},
      // Narrower and lower than the minimum: the minimum, at the origin.
      {{600, 400}, DEFAULT_PREFERRED_SIZE, DEFAULT_MINIMUM_SIZE, "680x560+0+0"},
      {{1920, 1080}, {760, 640}, {560, 420}, "760x640+580+220"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(safe_window_geometry(c.screen, c.preferred, c.minimum).text(), c.text) << c.text;
  }
}

TEST(MonthGrid, WeeksStartOnSundayWithZeroesAround) {
  auto january = month_grid(2026, 1);  // 1 January 2026 is a Thursday
  // Four leading zeroes and 31 days fill exactly 35 cells, hence five weeks. A wrong count must
  // end the test here, since january[4] is read below.
  ASSERT_EQ(january.size(), 5u);
  EXPECT_EQ(january[0], (std::array<int, 7>{0, 0, 0, 0, 1, 2, 3}));
  EXPECT_EQ(january[4], (std::array<int, 7>{25, 26, 27, 28, 29, 30, 31}));
  // Padding cells are 0, so counting the other cells gives the length of the month: 29 days in the
  // leap year 2028, 28 in 2027.
  int february_2028_days = 0, february_2027_days = 0;
  for (const auto& week : month_grid(2028, 2))
    for (int day : week) february_2028_days += day != 0;
  for (const auto& week : month_grid(2027, 2))
    for (int day : week) february_2027_days += day != 0;
  EXPECT_EQ(february_2028_days, 29);
  EXPECT_EQ(february_2027_days, 28);
  // 28 days starting on a Sunday need no padding, so no extra week of zeroes may appear.
  EXPECT_EQ(month_grid(2026, 2).size(), 4u);  // a February from Sunday to Saturday
  EXPECT_THROW(month_grid(2026, 13), std::invalid_argument);
}

TEST(MonthGrid, StepsAcrossYearsAndNamesTheMonth) {
  EXPECT_EQ(previous_month({2026, 1}), (CalendarMonth{2025, 12}));
  EXPECT_EQ(next_month({2025, 12}), (CalendarMonth{2026, 1}));
  EXPECT_EQ(month_heading({2028, 2}), "February 2028");
}

TEST(MonthGrid, ReadsOnlyRealIsoDates) {
  EXPECT_EQ(parse_iso_calendar_date("2026-01-15"), (CalendarDate{2026, 1, 15}));
  EXPECT_EQ(parse_iso_calendar_date("2028-02-29"), (CalendarDate{2028, 2, 29}));
  // Each text breaks the format or the calendar: wrong order and separators, an unpadded month, 29
  // February outside a leap year, month 13, day 0, nothing at all, and a character after a
  // complete date.
  for (const char* text : {"15/01/2026", "2026-1-15", "2027-02-29", "2026-13-01", "2026-01-00", "", "2026-01-15x"}) {
    EXPECT_FALSE(parse_iso_calendar_date(text).has_value()) << text;
  }
  EXPECT_EQ(iso_calendar_date({2026, 3, 7}), "2026-03-07");
}

TEST(PinCounts, ReleasingOnePinKeepsTheOthers) {
  PinCounts pins;
  // restore_window's 150 ms pin and a dialog's pin on the same window.
  EXPECT_TRUE(pins.pin(1, false));
  // The window is already on top because of the first pin, so this true must not be taken for its
  // own preference; otherwise the last release would leave it on top.
  EXPECT_TRUE(pins.pin(1, true));
  EXPECT_TRUE(pins.release(1));   // the dialog is still open
  EXPECT_FALSE(pins.release(1));  // back to the window's own preference
  EXPECT_EQ(pins.pins(1), 0);
  EXPECT_FALSE(pins.release(1));  // a stray release changes nothing
}

TEST(PinCounts, TheWindowsOwnPreferenceOutlivesThePins) {
  PinCounts pins;
  EXPECT_TRUE(pins.set_preference(7, true));  // "Always on top" chosen
  EXPECT_TRUE(pins.pin(7, true));
  EXPECT_TRUE(pins.release(7));
  // Pinned again so that the preference changes while a pin is held. The result stays true until
  // that pin is released, and then follows the new preference, not the true passed here.
  EXPECT_TRUE(pins.pin(7, true));
  EXPECT_TRUE(pins.set_preference(7, false));  // turned off while pinned: still pinned
  EXPECT_FALSE(pins.release(7));
  // Other windows are counted apart.
  pins.pin(8, false);
  EXPECT_EQ(pins.pins(7), 0);
  EXPECT_EQ(pins.pins(8), 1);
}

// Polls up to 500 times with 10 ms pauses, so a task that never finishes gives nullopt after about
// five seconds instead of hanging the test. The outcome it returns has been taken from the task; a
// later poll finds none.
template <typename Result>
std::optional<BackgroundOutcome<Result>> wait_for_outcome(BackgroundTask<Result>& task) {
  for (int i = 0; i < 500; ++i) {
    if (auto outcome = task.poll()) return outcome;
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

TEST(BackgroundTask, HandsOutItsOneOutcomeOnce) {
  // Holds the worker back, so that running() and the empty poll are checked before it can finish.
  // The worker reads the flag by reference, so it is declared ahead of the task.
  std::atomic<bool> release{false};
  BackgroundTask<int> task([&] {
    while (!release) std::this_thread::sleep_for(1ms);
    return 42;
  });
  task.start();
  EXPECT_TRUE(task.running());
  EXPECT_FALSE(task.poll().has_value());
  release = true;
  auto outcome = wait_for_outcome(task);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->success);
  EXPECT_EQ(*outcome->result, 42);
  EXPECT_FALSE(task.poll().has_value());
  EXPECT_FALSE(task.running());
  // Having finished and handed out its outcome does not make a task startable again.
  try {
    task.start();
    FAIL() << "a second start must be refused";
  } catch (const BackgroundTaskError& error) {
    EXPECT_STREQ(error.what(), "Background task has already been started.");
  }
}

TEST(BackgroundTask, AnyThrownValueBecomesTheErrorOutcome) {
  BackgroundTask<std::string> ordinary([]() -> std::string { throw std::runtime_error("disk gone"); });
  // An int carries no what() text, so its outcome gets the fixed message checked below.
  BackgroundTask<std::string> odd([]() -> std::string { throw 17; });
  ordinary.start();
  odd.start();
  auto first = wait_for_outcome(ordinary);
  auto second = wait_for_outcome(odd);
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(first->success);
  EXPECT_EQ(first->error_text, "disk gone");
  // The outcome keeps the original exception beside its text, so a caller can still tell its type.
  EXPECT_THROW(std::rethrow_exception(first->error), std::runtime_error);
  EXPECT_FALSE(second->success);
  EXPECT_EQ(second->error_text, "Unknown error.");
}

TEST(UserGuide, OpensTheFirstCandidateThatWorks) {
  testing::TempFolder root;
  auto [pdf, text] = guide_candidates(root.path());
  EXPECT_EQ(pdf, root.path() / "docs" / "TOVRIN_USER_GUIDE.pdf");
  EXPECT_EQ(text, root.path() / "docs" / "TOVRIN_USER_MANUAL.md");
  std::vector<std::string> opened;
  auto opener = [&](const std::string& path) { opened.push_back(path); };

  // Neither file exists yet, so the error lists both candidates, one per line, PDF first.
  try {
    open_user_guide(root.path(), opener);
    FAIL() << "nothing to open";
  } catch (const UserGuideOpenError& error) {
    EXPECT_EQ(std::string(error.what()), "Not found: " + pdf.string() + "\nNot found: " + text.string());
  }

  testing::write_text_file(text, "# Guide\n");
  EXPECT_EQ(open_user_guide(root.path(), opener), text);

  // A PDF that the desktop cannot open is followed by the text guide.
  testing::write_text_file(pdf, "%PDF");
  // The successful call above recorded the text guide; without clearing, the list would hold it
  // twice.
  opened.clear();
  // Throws before recording, so only a path that was really opened ends up in the list.
  auto refusing_pdf = [&](const std::string& path) {
    if (path.ends_with(".pdf")) throw std::runtime_error("no viewer");
    opened.push_back(path);
  };
  EXPECT_EQ(open_user_guide(root.path(), refusing_pdf), text);
  EXPECT_EQ(opened, std::vector<std::string>{text.string()});

  // Both files exist now, so each line of the error gives the opener's own reason instead of "Not
  // found".
  auto refusing_all = [](const std::string&) { throw std::runtime_error("no viewer"); };
  try {
    open_user_guide(root.path(), refusing_all);
    FAIL();
  } catch (const UserGuideOpenError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Could not open " + pdf.string() + ": no viewer\nCould not open " + text.string() + ": no viewer");
  }
}

}  // namespace
}  // namespace tovrin
