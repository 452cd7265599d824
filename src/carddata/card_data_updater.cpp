/*
 * Brings the installed card data up to date when the server's date or the hashes of the files on
 * disk differ from the stored state. The download goes into a private temporary folder, one of two
 * readers cuts it into single cards, and a shared stager checks each and writes it as one compact
 * JSON line. The optional lookup is built from that staged text, and the state file records the
 * hashes of both. No target file is touched until all are staged; they are then installed in
 * order, the state last, and rolled back if a step fails.
 */
#include "carddata/card_data_updater.h"

#include <simdjson.h>
#include <stdlib.h>
#include <zlib.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "carddata/card_lookup.h"
#include "common/error_cause.h"
#include "common/files.h"
#include "common/hashing.h"
#include "common/json_document.h"
#include "common/text_lines.h"
#include "common/unicode_text.h"
#include "state/app_paths.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;

// Shared by the file buffers, the download pieces and both inflate buffers; it must fit zlib's
// uInt, to which the buffer sizes are cast.
constexpr std::size_t PIECE_BYTES = 1'048'576;
constexpr const char* LOOKUP_FILE_NAME = "arena_card_lookup.json.gz";

// The decompressed text passed its cap: reported as it is, not as a
// validation failure, since the data may be sound but is too large.
class DecompressedLimitError : public CardDataUpdaterError {
 public:
  using CardDataUpdaterError::CardDataUpdaterError;
};

// A failure inside validation; the caller sees VALIDATION_MESSAGE with this
// as its cause.
class StagingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A private folder (mode 0700) in the system's temporary folder, removed
// with everything in it on every way out of the run.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string pattern = (fs::temp_directory_path() / "tovrin-scryfall-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so the string holds the real folder name
    // only after this call.
    if (!::mkdtemp(pattern.data())) {
      throw CardDataUpdaterError("The temporary folder for the card-data update could not be made.");
    }
    path_ = pattern;
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    // The error code form is used because this often runs while an exception unwinds, where a
    // second one would end the program.
    fs::remove_all(path_, ignored);
  }
  // A copy would remove the folder while the other object still uses it.
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// A file written in large pieces; close() reports what the writes and the
// flush to the disk did not.
class OutputFile {
 public:
  explicit OutputFile(const fs::path& path) : path_(path), file_(std::fopen(path.c_str(), "wb")) {
    if (!file_) throw FileWriteError("The file " + path.string() + " could not be created.");
    // The buffer size must be set before the first read or write on the stream.
    std::setvbuf(file_.get(), nullptr, _IOFBF, PIECE_BYTES);
  }
  void write(std::string_view bytes) {
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size()) {
      throw FileWriteError("The file " + path_.string() + " could not be written.");
    }
  }
  // Must be called once, after the last write. Buffered bytes may fail only here, for example on a
  // full disk, and the destructor closes the file without reporting anything.
  void close() {
    const bool flushed = std::fflush(file_.get()) == 0 && sync_file_stream(file_.get());
    // release() gives up ownership first, so the destructor does not close the stream a second
    // time; the close happens even when the flush failed.
    const bool closed = std::fclose(file_.release()) == 0;
    if (!flushed || !closed) throw FileWriteError("The file " + path_.string() + " could not be written.");
  }

 private:
  fs::path path_;
  std::unique_ptr<std::FILE, FileCloser> file_;
};

std::vector<std::pair<std::string, std::string>> request_headers() {
  return {{"User-Agent", std::string(USER_AGENT)}, {"Accept", "application/json"}};
}

// The pointer leads into `object` itself and is good only while that object lives unchanged. Null
// stands for a missing, non-text or empty value alike.
const std::string* non_empty_text(const Json& object, std::string_view key) {
  const Json& value = json_member(object, key);
  if (!value.is_string() || value.get_ref<const std::string&>().empty()) return nullptr;
  return &value.get_ref<const std::string&>();
}

struct DownloadChoice {
  std::string url;
  bool json_lines = false;
};

// fetch_metadata has already checked that one of the two is there.
DownloadChoice download_choice(const Json& metadata) {
  // The JSONL form wins when both are offered: it is inflated as a stream, while the plain list is
  // loaded into memory whole.
  if (const auto* jsonl = non_empty_text(metadata, "jsonl_download_uri")) return {*jsonl, true};
  return {*non_empty_text(metadata, "download_uri"), false};
}

// Nothing is returned for a missing or unreadable file, which matches() counts as a difference, so
// a damaged installation leads to a new download instead of an error.
std::optional<std::string> file_sha256(const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return std::nullopt;
  try {
    return sha256_file_hex(path);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A missing, unreadable or invalid state file is no state at all.
Json read_state(const fs::path& path) {
  try {
    Json state = read_json_file(path.string());
    if (state.is_object()) return state;
  } catch (const std::exception&) {
  }
  // Valid JSON that is not an object ends here too. With no stored date or hash in it, the empty
  // object makes the update run.
  return Json::object();
}

bool matches(const Json& state, std::string_view key, const std::optional<std::string>& hash) {
  const Json& stored = json_member(state, key);
  return hash && stored.is_string() && stored.get_ref<const std::string&>() == *hash;
}

// Copies `source` beside `target` and renames it over the target, so a
// reader opening the target meanwhile gets the old file or the new one.
// The copy keeps the source's modification time.
void replace_through_sibling(const fs::path& source, const fs::path& target) {
  // The copy lies in the target's own folder because a rename replaces a file in one step only
  // within one file system, and the temporary folder may be on another. For "cards.jsonl" the name
  // is ".cards.jsonl.tmp-" and eight characters of a new UUID, which keeps concurrent runs apart.
  const fs::path sibling =
      target.parent_path() / ("." + target.filename().string() + ".tmp-" + new_uuid4().substr(0, 8));
  try {
    fs::copy_file(source, sibling);
    fs::last_write_time(sibling, fs::last_write_time(source));
    // The bytes are flushed before the rename; otherwise a power loss could leave the target's
    // name on an incomplete file.
    FileDescriptor descriptor = FileDescriptor::open(sibling, FileDescriptor::Open::read);
    const bool synced = descriptor && descriptor.sync();
    if (descriptor) descriptor.close();
    if (!synced) throw FileWriteError("The file " + sibling.string() + " could not be flushed to the disk.");
    fs::rename(sibling, target);
  } catch (...) {
    // A failed removal is ignored so that the caller gets the error that stopped the replacement.
    std::error_code ignored;
    fs::remove(sibling, ignored);
    throw;
  }
}

struct InstallTarget {
  fs::path staged;
  fs::path target;
  fs::path backup;
  bool existed = false;
  // Whether the staged file took the target's place.  One that never did
  // still holds its own bytes: there is nothing to put back, and trying
  // would only fail again for the reason the installation stopped.
  bool replaced = false;
};

// Each file has its own try block, so one that cannot be put back is noted in `failures` and the
// rest are still restored.
void restore(const std::vector<InstallTarget>& handled, std::vector<std::string>& failures) {
  for (auto it = handled.rbegin(); it != handled.rend(); ++it) {
    if (!it->replaced) continue;
    try {
      if (it->existed) {
        replace_through_sibling(it->backup, it->target);
      } else if (fs::exists(fs::symlink_status(it->target))) {
        // There was no file before the installation, so putting things back means removing the new
        // one.
        fs::remove(it->target);
      }
    } catch (const std::exception& e) {
      failures.push_back(it->target.string() + ": " + e.what());
    }
  }
}

// Installs the targets in order, each backed up first; on any failure the
// ones handled so far, the failing one included, are put back in reverse
// order and the failure is reported.
void install(const std::vector<InstallTarget>& targets, const fs::path& temporary,
             const CardDataUpdaterConfig& config) {
  std::vector<InstallTarget> handled;
  try {
    for (const InstallTarget& planned : targets) {
      InstallTarget target = planned;
      create_parent_folder(target.target);
      // The running number keeps backups apart when two targets in different folders share a file
      // name: "cards.json" handled first becomes "cards.json.0.backup", handled second
      // "cards.json.1.backup".
      target.backup =
          temporary / (target.target.filename().string() + "." + std::to_string(handled.size()) + ".backup");
      target.existed = fs::exists(fs::symlink_status(target.target));
      if (target.existed) {
        fs::copy_file(target.target, target.backup);
        fs::last_write_time(target.backup, fs::last_write_time(target.target));
      }
      // Recorded before the replacement, with `replaced` still false; the flag turns true only
      // once the rename is done, so restore() passes over a target whose replacement failed.
      handled.push_back(target);
      replace_through_sibling(target.staged, target.target);
      handled.back().replaced = true;
      // Runs after the flag is set, so a standard exception thrown by the callback rolls this file
      // back as well.
      if (config.on_installed) config.on_installed(target.target);
    }
  } catch (const std::exception& e) {
    std::vector<std::string> failures;
    restore(handled, failures);
    // With everything put back, the original exception goes on unchanged; the combined message
    // below is only for an incomplete restoration.
    if (failures.empty()) throw;
    std::string message = std::string("The card data could not be installed (") + e.what() +
                          ") and the previous files could not all be restored:";
    for (const auto& failure : failures) message += " " + failure;
    throw CardDataUpdaterError(message);
  }
}

// Refused before anything is downloaded: a folder, or anything else that is
// no file, where a file is to go.
void check_target(const fs::path& target) {
  std::error_code error;
  // symlink_status looks at the name itself, so a symbolic link is refused even if it leads to a
  // plain file. A missing target passes.
  const fs::file_status status = fs::symlink_status(target, error);
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    throw CardDataUpdaterError("The card-data file " + target.string() +
                               " is not a plain file; the installed data was not changed.");
  }
}

// Validation and the installed form shared by both download shapes.
class CardStager {
 public:
  // The configuration is kept by reference and must outlive the stager.
  CardStager(const fs::path& staged, const CardDataUpdaterConfig& config) : out_(staged), config_(config) {}

  void record(std::string_view text, const char* not_an_object) {
    // Checked before parsing. JSONL lines have already met this bound in BoundedLines, but
    // elements of a plain card list meet it first here.
    if (text.size() > config_.record_max_bytes) {
      throw StagingError("A Scryfall record is longer than " + std::to_string(config_.record_max_bytes) + " bytes.");
    }
    Json card = parse_json_document(text, config_.record_max_depth);
    if (!card.is_object()) throw StagingError(not_an_object);
    if (!has_arena_id_ && json_truthy(json_member(card, "arena_id"))) has_arena_id_ = true;
    JsonWriteOptions options;
    options.compact = true;
    // Writing the parsed card anew gives both download shapes the same installed form: line breaks
    // between tokens vanish and those inside strings stay escaped, so one card is exactly one
    // line.
    line_ = write_json(card, options);
    line_ += '\n';
    out_.write(line_);
    ++records_;
  }

  // Makes the checks that need the whole download, so a well-formed but far too short list is
  // still refused. The file is closed first, which lets a write error surface before any complaint
  // about the content. No record may follow.
  std::uint64_t finish() {
    out_.close();
    if (records_ < MINIMUM_CARD_RECORDS) {
      throw StagingError("The download held " + std::to_string(records_) + " card records; at least " +
                         std::to_string(MINIMUM_CARD_RECORDS) + " are expected.");
    }
    if (!has_arena_id_) throw StagingError("No card record of the download carries an Arena id.");
    return records_;
  }

 private:
  OutputFile out_;
  const CardDataUpdaterConfig& config_;
  std::string line_;
  std::uint64_t records_ = 0;
  bool has_arena_id_ = false;
};

// Cuts decompressed text into lines, each bounded before it is whole.
class BoundedLines {
 public:
  BoundedLines(CardStager& stager, std::size_t max_line) : stager_(stager), max_line_(max_line) {}

  // `partial_` carries the unfinished end of a line from one chunk to the next. Its length is
  // tested before anything is appended: with a limit of 10 bytes, 7 held and 4 arriving make 11
  // and are refused without being stored, while 3 arriving are accepted.
  void feed(std::string_view chunk) {
    while (!chunk.empty()) {
      const std::size_t end = chunk.find('\n');
      const std::string_view part = chunk.substr(0, end);
      if (partial_.size() + part.size() > max_line_) {
        throw StagingError("A Scryfall JSONL line is longer than " + std::to_string(max_line_) + " bytes.");
      }
      if (end == std::string_view::npos) {
        partial_.append(part);
        return;
      }
      if (partial_.empty()) {
        // A line lying wholly inside one chunk is passed on without a copy.
        line(part);
      } else {
        partial_.append(part);
        line(partial_);
        partial_.clear();
      }
      // The line break goes too: in "ab\ncd" it is at index 2, so 3 bytes are dropped and "cd"
      // remains.
      chunk.remove_prefix(end + 1);
    }
  }
  void finish() {
    // The last line may lack a line break and would otherwise be lost.
    if (!partial_.empty()) line(partial_);
    partial_.clear();
  }

 private:
  void line(std::string_view text) {
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    // UTF-8 is checked on the whole line, not on a chunk, because a chunk may end in the middle of
    // a multi-byte character.
    if (!is_valid_utf8(text)) throw StagingError("A Scryfall JSONL line is not valid UTF-8.");
    if (!has_visible_text(text)) return;
    stager_.record(text, "A Scryfall JSONL record was not a card object.");
  }

  CardStager& stager_;
  std::size_t max_line_;
  std::string partial_;
};

struct InflateStream {
  // Zeroed fields make zlib use its own allocator, and inflateInit2 reads them. `open` is set only
  // after that call succeeds, so inflateEnd never meets a stream that was not started.
  z_stream stream{};
  bool open = false;
  ~InflateStream() {
    if (open) inflateEnd(&stream);
  }
};

// Inflates a gzip file (members one after another read as one text) piece
// by piece into `lines`, counting the text against its cap.
void inflate_json_lines(const fs::path& download, BoundedLines& lines, std::uint64_t max_bytes) {
  std::unique_ptr<std::FILE, FileCloser> in(std::fopen(download.c_str(), "rb"));
  if (!in) throw StagingError("The download " + download.string() + " could not be opened.");
  InflateStream inflater;
  // 15 selects the largest window, 32 KiB, and adding 16 makes zlib accept the gzip wrapper only.
  if (inflateInit2(&inflater.stream, 15 + 16) != Z_OK) throw StagingError("The decompressor could not be started.");
  inflater.open = true;
  std::vector<unsigned char> input(PIECE_BYTES);
  std::vector<unsigned char> output(PIECE_BYTES);
  // Counts across all gzip members, so splitting the text into several does not raise the cap.
  std::uint64_t total = 0;
  // Cleared only when more input follows a finished member. At the end of the file it therefore
  // tells complete data from data that was cut off.
  bool member_ended = false;
  bool any_input = false;
  while (true) {
    const std::size_t read = std::fread(input.data(), 1, input.size(), in.get());
    if (read == 0) {
      if (std::ferror(in.get())) throw StagingError("The download " + download.string() + " could not be read.");
      break;
    }
    any_input = true;
    z_stream& z = inflater.stream;
    z.next_in = input.data();
    z.avail_in = static_cast<uInt>(read);
    // One piece of input can expand to many pieces of output, so inflate is called with an emptied
    // output buffer until the input is used up.
    while (z.avail_in > 0) {
      if (member_ended) {
        // Another gzip member follows the one that ended.
        if (inflateReset(&z) != Z_OK) throw StagingError("The decompressor could not be reset.");
        member_ended = false;
      }
      z.next_out = output.data();
      z.avail_out = static_cast<uInt>(output.size());
      const int status = inflate(&z, Z_NO_FLUSH);
      // Z_BUF_ERROR means only that no progress was possible, not that the data is bad.
      if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
        throw StagingError(std::string("The download is not valid gzip data: ") + (z.msg ? z.msg : "inflate failed") +
                           ".");
      }
      const std::size_t produced = output.size() - z.avail_out;
      total += produced;
      // Tested before the text is passed on, so at most one output buffer beyond the cap is ever
      // inflated and none of it reaches the stager.
      if (total > max_bytes) throw DecompressedLimitError(DOWNLOAD_LIMIT_MESSAGE);
      lines.feed(std::string_view(reinterpret_cast<const char*>(output.data()), produced));
      if (status == Z_STREAM_END) member_ended = true;
      if (status == Z_BUF_ERROR && produced == 0) break;
    }
  }
  // More output may still sit in the decompressor once the input is used up.
  while (!member_ended && any_input) {
    z_stream& z = inflater.stream;
    z.next_out = output.data();
    z.avail_out = static_cast<uInt>(output.size());
    const int status = inflate(&z, Z_NO_FLUSH);
    const std::size_t produced = output.size() - z.avail_out;
    total += produced;
    if (total > max_bytes) throw DecompressedLimitError(DOWNLOAD_LIMIT_MESSAGE);
    lines.feed(std::string_view(reinterpret_cast<const char*>(output.data()), produced));
    if (status == Z_STREAM_END) member_ended = true;
    if (produced == 0 || (status != Z_OK && status != Z_STREAM_END)) break;
  }
  // An empty file counts as truncated. This comes before lines.finish(), so the tail of a cut-off
  // download is not taken for a last record.
  if (!any_input || !member_ended) throw StagingError("The download is truncated gzip data.");
  lines.finish();
}

[[noreturn]] void simdjson_failure(simdjson::error_code error) {
  throw StagingError(std::string("The Scryfall card list is not valid JSON: ") + simdjson::error_message(error));
}

// Reads the array element by element; each element is parsed on its own,
// so no tree of the whole list is ever built.
void stage_card_list(const fs::path& download, CardStager& stager) {
  // simdjson needs readable padding behind the text. The parser, the document and the raw views
  // below all refer to this buffer or to each other, so they must stay alive through the loop.
  simdjson::padded_string text;
  if (const auto error = simdjson::padded_string::load(download.string()).get(text)) simdjson_failure(error);
  simdjson::ondemand::parser parser;
  simdjson::ondemand::document document;
  if (const auto error = parser.iterate(text).get(document)) simdjson_failure(error);
  simdjson::ondemand::array cards;
  if (document.get_array().get(cards)) throw StagingError("The Scryfall download was not a card list.");
  // On-demand parsing goes forward only and finds errors as it reaches them, so a fault late in
  // the list appears after earlier cards have been staged; the staged file is then given up with
  // the temporary folder.
  for (auto element : cards) {
    simdjson::ondemand::value card;
    if (const auto error = element.get(card)) simdjson_failure(error);
    simdjson::ondemand::json_type type;
    if (const auto error = card.type().get(type)) simdjson_failure(error);
    if (type != simdjson::ondemand::json_type::object) throw StagingError("A Scryfall record was not a card object.");
    simdjson::ondemand::object object;
    if (const auto error = card.get_object().get(object)) simdjson_failure(error);
    std::string_view raw;
    // Yields the object's source text as a view and moves past it, so the element is not read
    // again through simdjson.
    if (const auto error = object.raw_json().get(raw)) simdjson_failure(error);
    stager.record(raw, "A Scryfall record was not a card object.");
  }
}

}  // namespace

// Size and local write errors keep their own messages, since neither says that the content is
// invalid; all other failures are reported as a failed validation.
std::uint64_t stage_card_download(const fs::path& download, bool json_lines, const fs::path& staged,
                                  const CardDataUpdaterConfig& config) {
  try {
    CardStager stager(staged, config);
    if (json_lines) {
      BoundedLines lines(stager, config.record_max_bytes);
      inflate_json_lines(download, lines, config.decompressed_max_bytes);
    } else {
      stage_card_list(download, stager);
    }
    return stager.finish();
  } catch (const DecompressedLimitError&) {
    throw;
  } catch (const FileWriteError&) {
    throw;
  } catch (...) {
    throw_caused_by(CardDataUpdaterError(VALIDATION_MESSAGE), std::current_exception());
  }
}

// The client is kept as a pointer, not owned, and must outlive the updater.
CardDataUpdater::CardDataUpdater(CardDataUpdaterConfig config, HttpsClient& client)
    : config_(std::move(config)), client_(&client) {}

Json CardDataUpdater::fetch_metadata() const {
  if (!is_https_url(config_.endpoint)) throw CardDataUpdaterError(INSECURE_ENDPOINT_MESSAGE);
  HttpsRequest request;
  request.url = config_.endpoint;
  request.headers = request_headers();
  request.timeout = config_.metadata_timeout;
  request.max_bytes = config_.metadata_max_bytes;
  std::string body;
  try {
    // Only the size limit is translated; other errors of the request pass to the caller as they
    // are.
    client_->get(request, [&](std::string_view piece) { body.append(piece); });
  } catch (const HttpsBodyLimitError&) {
    throw CardDataUpdaterError(METADATA_LIMIT_MESSAGE);
  }
  Json metadata;
  try {
    JsonReadLimits limits;
    limits.max_bytes = config_.metadata_max_bytes;
    metadata = parse_json_untrusted(body, limits);
  } catch (const JsonError&) {
    throw_caused_by(CardDataUpdaterError(METADATA_CONTENT_MESSAGE), std::current_exception());
  }
  if (!metadata.is_object() ||
      (!non_empty_text(metadata, "jsonl_download_uri") && !non_empty_text(metadata, "download_uri")) ||
      !non_empty_text(metadata, "updated_at")) {
    throw CardDataUpdaterError(METADATA_CONTENT_MESSAGE);
  }
  // The download address comes from the server's answer, so it needs its own check besides that of
  // the endpoint. update_bulk_data later picks the same address from the same metadata.
  if (!is_https_url(download_choice(metadata).url)) throw CardDataUpdaterError(INSECURE_DOWNLOAD_MESSAGE);
  return metadata;
}

Json CardDataUpdater::update_bulk_data(const fs::path& bulk_path, const fs::path& state_path,
                                       const std::optional<fs::path>& lookup_path) const {
  const Json metadata = fetch_metadata();
  const std::string& updated_at = metadata["updated_at"].get_ref<const std::string&>();
  const Json state = read_state(state_path);

  // Files are hashed only when the dates agree, as the tests stop at the first difference. A state
  // saved without a lookup holds null for its hash, so asking for a lookup later makes the update
  // run even if the bulk file is unchanged.
  const bool current = json_member(state, "updated_at") == updated_at &&
                       matches(state, "bulk_sha256", file_sha256(bulk_path)) &&
                       (!lookup_path || matches(state, "lookup_sha256", file_sha256(*lookup_path)));
  if (current) {
    Json result = Json::object();
    result["status"] = "current";
    result["updated_at"] = updated_at;
    result["path"] = bulk_path.string();
    return result;
  }

  check_target(bulk_path);
  if (lookup_path) check_target(*lookup_path);
  check_target(state_path);
  create_parent_folder(bulk_path);
  create_parent_folder(state_path);
  // Holds the download, the staged files and the backups, so it must live until install() has
  // returned.
  const TemporaryFolder temporary;

  const DownloadChoice choice = download_choice(metadata);
  const fs::path download = temporary.path() / (choice.json_lines ? "default-cards.jsonl.gz" : "default-cards.json");
  {
    OutputFile out(download);
    std::string piece;
    piece.reserve(PIECE_BYTES);
    HttpsRequest request;
    request.url = choice.url;
    request.headers = request_headers();
    request.timeout = config_.download_timeout;
    request.max_bytes = config_.download_max_bytes;
    try {
      client_->get(request, [&](std::string_view bytes) {
        while (!bytes.empty()) {
          // Fills the piece to exactly its full size before writing. With 1,048,000 bytes held and
          // 1,000 arriving, 576 complete the piece, which is written and cleared, and 424 start
          // the next.
          const std::size_t take = std::min(bytes.size(), PIECE_BYTES - piece.size());
          piece.append(bytes.substr(0, take));
          bytes.remove_prefix(take);
          if (piece.size() == PIECE_BYTES) {
            out.write(piece);
            piece.clear();
          }
        }
      });
    } catch (const HttpsBodyLimitError&) {
      throw CardDataUpdaterError(DOWNLOAD_LIMIT_MESSAGE);
    }
    // Writes the remainder that never filled a piece. The close after it must succeed before the
    // file is read back for staging.
    out.write(piece);
    out.close();
  }

  const fs::path staged_bulk = temporary.path() / "default-cards.jsonl";
  const std::uint64_t card_records = stage_card_download(download, choice.json_lines, staged_bulk, config_);
  const std::string download_sha256 = sha256_file_hex(download);
  std::optional<fs::path> staged_lookup;
  if (lookup_path) {
    staged_lookup = temporary.path() / LOOKUP_FILE_NAME;
    // Built from the staged text rather than the raw download, which is why `lookup_source_sha256`
    // below equals `bulk_sha256`.
    build_card_lookup(staged_bulk, *staged_lookup, default_card_overrides());
  }
  const std::string bulk_sha256 = sha256_file_hex(staged_bulk);
  const std::optional<std::string> lookup_sha256 =
      staged_lookup ? std::optional<std::string>(sha256_file_hex(*staged_lookup)) : std::nullopt;

  Json new_state = Json::object();
  // The next run compares this date and the bulk and lookup hashes; `sha256` describes the raw
  // download, which is not kept.
  new_state["updated_at"] = updated_at;
  new_state["checked_at"] = utc_iso_offset(config_.now());
  new_state["sha256"] = download_sha256;
  new_state["bulk_sha256"] = bulk_sha256;
  new_state["lookup_sha256"] = optional_json(lookup_sha256);
  new_state["lookup_source_sha256"] = lookup_sha256 ? Json(bulk_sha256) : Json(nullptr);
  new_state["card_records"] = card_records;
  new_state["source"] = config_.endpoint;
  new_state["format"] = choice.json_lines ? "jsonl.gz" : "json";
  const fs::path staged_state = temporary.path() / CARD_DATA_STATE_FILE_NAME;
  {
    OutputFile out(staged_state);
    out.write(report_json(new_state, true));
    out.close();
  }

  std::vector<InstallTarget> targets;
  targets.push_back({staged_bulk, bulk_path, {}, false});
  if (lookup_path) targets.push_back({*staged_lookup, *lookup_path, {}, false});
  // The state goes last. If the process dies between two files, the old state still holds the old
  // hashes, which do not match a changed file, so the next run updates again.
  targets.push_back({staged_state, state_path, {}, false});
  install(targets, temporary.path(), config_);

  Json result = Json::object();
  result["status"] = "updated";
  result["path"] = bulk_path.string();
  result["lookup_path"] = lookup_path ? Json(lookup_path->string()) : Json(nullptr);
  // No state key is named status, path or lookup_path, so this loop overwrites none of the values
  // set above.
  for (const auto& [key, value] : new_state.items()) result[key] = value;
  return result;
}

}  // namespace tovrin
