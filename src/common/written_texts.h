// Texts that are written into a file once and read back from it by their
// byte range whenever they are needed again, so that they are held in
// memory only until the file is written: the page cache then holds them,
// not the process.  The parse writes each game's record text into the
// combined zone and turn reports this way, and the per-deck routing reads
// the texts of a group's games back from there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/files.h"

namespace tovrin {

// The file no longer holds the texts as they were written (it is gone,
// unreadable, or not as long as it was written).
class WrittenTextsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SpilledTexts;

class WrittenTexts {
 public:
  // No texts, in no file.
  WrittenTexts() = default;

  // Writes `pieces` one after another into `target` (write_file_pieces:
  // the file is created or replaced) and keeps where the pieces at
  // `places` stand in it, the i-th text being pieces[places[i]].  Throws
  // FileWriteError when the file cannot be written.
  static WrittenTexts write(const std::filesystem::path& target, const std::vector<std::string_view>& pieces,
                            const std::vector<std::size_t>& places);

  std::size_t size() const { return ranges_.size(); }
  const std::filesystem::path& file() const { return file_; }

  // The texts at `places` (indexes below size()), in that order, read back
  // with one opening of the file.  Throws WrittenTextsError when the file
  // cannot be read or is no longer as long as it was written, so that a
  // text is never taken from a file that was changed meanwhile.
  std::vector<std::string> read(const std::vector<std::size_t>& places) const;
  // Writes report_json_list of the texts at `places`, in that order, into
  // `target`, copying them from the file one at a time instead of holding
  // them all.  Throws as read() does, before `target` is created when the
  // file is no longer as long as it was written; a failure part-way leaves
  // no `target`.
  void write_list(const std::filesystem::path& target, const std::vector<std::size_t>& places) const;

 private:
  friend WrittenTexts write_report_json_list_texts(const std::filesystem::path& target, const SpilledTexts& items);
  struct Range {
    std::uint64_t offset = 0;
    std::size_t length = 0;
  };

  std::filesystem::path file_;
  std::uint64_t file_size_ = 0;
  std::vector<Range> ranges_;
};

// Texts set down as they are made, from any thread, each under its number,
// in a scratch file until the report that lists them is written from it:
// the page cache holds them meanwhile, not the process.  The parse's replay
// of the games sets down each game's record texts this way as the game is
// done.  The scratch file goes with the object.
class SpilledTexts {
 public:
  // Room for `count` texts, in a new scratch file beside `near`
  // (temporary_sibling).  Throws FileWriteError when it cannot be created.
  SpilledTexts(const std::filesystem::path& near, std::size_t count);

  std::size_t size() const { return ranges_.size(); }
  std::size_t length(std::size_t index) const { return ranges_.at(index).length; }
  // Sets down text `index` (below size()); each index once, from any
  // thread.  Throws FileWriteError.
  void put(std::size_t index, std::string_view text);
  // Text `index` as it was set down; empty when it never was.  Throws
  // WrittenTextsError when the scratch file cannot be read back.
  std::string text(std::size_t index) const;
  // The same into `out`, which keeps its room for the next one.
  void read_into(std::size_t index, std::string& out) const;

 private:
  struct Range {
    std::uint64_t offset = 0;
    std::size_t length = 0;
  };
  ScratchFile file_;
  std::vector<Range> ranges_;
};

// Writes report_json_list of `items` (report_json_list_item texts) into
// `target`; the i-th written text is items[i].  The items are taken, so a
// caller that moves them in holds them no longer once the file is written.
WrittenTexts write_report_json_list_texts(const std::filesystem::path& target, std::vector<std::string> items);
// The same for texts set down in a scratch file, copied into `target` one
// at a time.
WrittenTexts write_report_json_list_texts(const std::filesystem::path& target, const SpilledTexts& items);

}  // namespace tovrin
