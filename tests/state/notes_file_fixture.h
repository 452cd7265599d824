// A notes file in a fresh folder, a store over it whose clock stands at
// 2026-03-01T18:30:00Z, and a fixed zone six hours behind UTC with no
// daylight saving, so that every time the store writes is known exactly.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "common/json.h"
#include "state/note_store.h"
#include "temp_folder.h"

namespace tovrin::testing {

inline const SystemTime NOTES_CLOCK_TIME =
    SystemTime(std::chrono::sys_days(std::chrono::year(2026) / 3 / 1).time_since_epoch() + std::chrono::hours(18) +
               std::chrono::minutes(30));
// NOTES_CLOCK_TIME as the store writes it.
inline constexpr const char* NOTES_CLOCK_TEXT = "2026-03-01T12:30:00-06:00";

class NotesFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "CST6", 1);
    tzset();
  }

  TempFolder temp;
  std::filesystem::path path = temp / "analysis" / NOTES_FILE_NAME;
  NoteStore store{path, [] { return NOTES_CLOCK_TIME; }};

  // The exact bytes of a notes file, valid or not.
  void write_notes(const std::string& bytes) const { write_text_file(path, bytes); }
  void write_notes(const char* bytes) const { write_text_file(path, bytes); }
  void write_notes(const Json& notes) const { write_text_file(path, report_json(notes, false)); }
  Json stored() const { return Json::parse(read_text_file(path)); }
};

}  // namespace tovrin::testing
