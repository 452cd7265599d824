#include "common/written_texts.h"

#include <functional>

#include "common/files.h"
#include "common/json.h"

namespace tovrin {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail_read_back(const fs::path& file, const std::string& reason) {
  throw WrittenTextsError("The texts written to " + file.string() + " could not be read back: " + reason + ".");
}

// The file the texts were written to, checked on opening to be as long as
// it was written, so that a text is never taken from a file changed since.
class CheckedReader {
 public:
  CheckedReader(const fs::path& file, std::uint64_t size) : file_(file), reader_(file) {
    if (reader_.size() != size) {
      fail_read_back(
          file_, "it holds " + std::to_string(reader_.size()) + " bytes, not the " + std::to_string(size) + " written");
    }
  }

  // The `length` bytes from `offset` into `text`.
  void read(std::uint64_t offset, std::size_t length, std::string& text) {
    text.resize(length);
    if (reader_.read_at(offset, text) < length) {
      fail_read_back(file_, "it ends before byte " + std::to_string(offset + length));
    }
  }

 private:
  const fs::path& file_;
  RegularFile reader_;
};

// report_json_list of `count` items, item(i) giving the i-th item's text
// when it is to be written: the list's framing stands at the even places
// of its pieces, the items at the odd ones.
void write_list_of(const fs::path& target, std::size_t count,
                   const std::function<std::string_view(std::size_t)>& item) {
  const std::vector<std::string_view> framing = report_json_list_pieces(std::vector<std::string_view>(count));
  write_file_pieces(target, framing.size(), [&](std::size_t i) { return i % 2 == 1 ? item(i / 2) : framing[i]; });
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
    CheckedReader reader(file_, file_size_);
    for (const std::size_t place : places) {
      const Range& range = ranges_.at(place);
      reader.read(range.offset, range.length, texts.emplace_back());
    }
  } catch (const FileReadError& error) {
    fail_read_back(file_, error.what());
  }
  return texts;
}

void WrittenTexts::write_list(const fs::path& target, const std::vector<std::size_t>& places) const {
  try {
    CheckedReader reader(file_, file_size_);
    std::string text;
    write_list_of(target, places.size(), [&](std::size_t i) -> std::string_view {
      const Range& range = ranges_.at(places[i]);
      reader.read(range.offset, range.length, text);
      return text;
    });
  } catch (const FileReadError& error) {
    fail_read_back(file_, error.what());
  }
}

SpilledTexts::SpilledTexts(const fs::path& near, std::size_t count) : file_(temporary_sibling(near)), ranges_(count) {}

void SpilledTexts::put(std::size_t index, std::string_view text) {
  Range& range = ranges_.at(index);
  range.offset = file_.append(text);
  range.length = text.size();
}

void SpilledTexts::read_into(std::size_t index, std::string& out) const {
  const Range& range = ranges_.at(index);
  out.resize(range.length);
  try {
    file_.read_at(range.offset, out);
  } catch (const FileReadError& error) {
    fail_read_back(file_.path(), error.what());
  }
}

std::string SpilledTexts::text(std::size_t index) const {
  std::string out;
  read_into(index, out);
  return out;
}

WrittenTexts write_report_json_list_texts(const fs::path& target, const SpilledTexts& items) {
  const std::size_t count = items.size();
  const std::vector<std::string_view> framing = report_json_list_pieces(std::vector<std::string_view>(count));
  // Each item stands after the framing and the items before it.
  WrittenTexts written;
  written.ranges_.reserve(count);
  std::uint64_t at = 0;
  for (std::size_t i = 0; i < count; ++i) {
    at += framing[2 * i].size();
    written.ranges_.push_back({at, items.length(i)});
    at += items.length(i);
  }
  at += framing.back().size();
  std::string text;
  write_list_of(target, count, [&](std::size_t i) -> std::string_view {
    items.read_into(i, text);
    return text;
  });
  written.file_ = target;
  written.file_size_ = at;
  return written;
}

WrittenTexts write_report_json_list_texts(const fs::path& target, std::vector<std::string> items) {
  const std::vector<std::string_view> pieces = report_json_list_pieces({items.begin(), items.end()});
  // The items stand between the list's brackets and separators.
  std::vector<std::size_t> places(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) places[i] = 2 * i + 1;
  return WrittenTexts::write(target, pieces, places);
}

}  // namespace tovrin
