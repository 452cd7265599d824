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

namespace tovrin {

// The file no longer holds the texts as they were written (it is gone,
// unreadable, or not as long as it was written).
class WrittenTextsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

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

 private:
  struct Range {
    std::uint64_t offset = 0;
    std::size_t length = 0;
  };

  std::filesystem::path file_;
  std::uint64_t file_size_ = 0;
  std::vector<Range> ranges_;
};

// Writes report_json_list of `items` (report_json_list_item texts) into
// `target`; the i-th written text is items[i].  The items are taken, so a
// caller that moves them in holds them no longer once the file is written.
WrittenTexts write_report_json_list_texts(const std::filesystem::path& target, std::vector<std::string> items);

}  // namespace tovrin
