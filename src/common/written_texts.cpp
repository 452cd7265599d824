#include "common/written_texts.h"

#include "common/files.h"
#include "common/json.h"

namespace tovrin {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail_read_back(const fs::path& file, const std::string& reason) {
  throw WrittenTextsError("The texts written to " + file.string() + " could not be read back: " + reason + ".");
}

}  // namespace

WrittenTexts WrittenTexts::write(const fs::path& target, const std::vector<std::string_view>& pieces,
                                 const std::vector<std::size_t>& places) {
  // The pieces stand one after another from the file's start.
  std::vector<std::uint64_t> offsets(pieces.size() + 1, 0);
  for (std::size_t i = 0; i < pieces.size(); ++i) offsets[i + 1] = offsets[i] + pieces[i].size();
  WrittenTexts written;
  written.ranges_.reserve(places.size());
  for (const std::size_t place : places) written.ranges_.push_back({offsets.at(place), pieces.at(place).size()});
  write_file_pieces(target, pieces);
  written.file_ = target;
  written.file_size_ = offsets.back();
  return written;
}

std::vector<std::string> WrittenTexts::read(const std::vector<std::size_t>& places) const {
  std::vector<std::string> texts;
  if (places.empty()) return texts;
  texts.reserve(places.size());
  try {
    RegularFile reader(file_);
    if (reader.size() != file_size_) {
      fail_read_back(file_, "it holds " + std::to_string(reader.size()) + " bytes, not the " +
                                std::to_string(file_size_) + " written");
    }
    for (const std::size_t place : places) {
      const Range& range = ranges_.at(place);
      std::string& text = texts.emplace_back(range.length, '\0');
      if (reader.read_at(range.offset, text) < text.size()) {
        fail_read_back(file_, "it ends before byte " + std::to_string(range.offset + text.size()));
      }
    }
  } catch (const FileReadError& error) {
    fail_read_back(file_, error.what());
  }
  return texts;
}

WrittenTexts write_report_json_list_texts(const fs::path& target, std::vector<std::string> items) {
  const std::vector<std::string_view> pieces = report_json_list_pieces({items.begin(), items.end()});
  // The items stand between the list's brackets and separators.
  std::vector<std::size_t> places(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) places[i] = 2 * i + 1;
  return WrittenTexts::write(target, pieces, places);
}

}  // namespace tovrin
