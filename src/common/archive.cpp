/*
 * Compresses and inflates gzip data and reads, writes and edits ZIP archives, turning the failures
 * of zlib and libzip into ArchiveError. Gzip text is read through GzipReader, which pulls input on
 * demand: gzip_decompress and read_gzip_file drain it into one string, GzipReadAhead runs it on a
 * thread of its own and passes the pieces over a bounded queue. ZipReader lists the members when
 * it opens an archive, and its ways to get at a member share stream_member, which enforces the
 * sizes. When writing, libzip only collects changes until zip_close, so contents must stay alive
 * up to that call.
 */
#include "common/archive.h"

#include "common/os_calls.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace tovrin {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t CHUNK = 256 * 1024;

}  // namespace

// The zlib stream behind GzipReader.  Several members one after the other
// (what `cat a.gz b.gz` makes) read as one stream; zero bytes after the
// last member (block-device padding) are tolerated, anything else is not.
struct GzipReader::State {
  // Gives the next piece of compressed bytes, empty at the end. The view has to stay valid until
  // the next call, as `input` points into it.
  std::function<std::string_view()> next_input;
  std::size_t max_bytes;
  // Text bytes produced so far, over all members and read calls, never above max_bytes.
  std::size_t total = 0;
  std::string_view input;
  bool input_ended = false;
  bool started = false;
  bool between_members = false;
  bool padding = false;
  // zlib's own state points back to this struct, so it must stay at one address; the State on the
  // heap gives it that.
  z_stream stream{};

  void refill() {
    if (input_ended) return;
    input = next_input();
    input_ended = input.empty();
  }
};

GzipReader::GzipReader(std::function<std::string_view()> next_input, std::size_t max_bytes)
    : state_(std::make_unique<State>()) {
  state_->next_input = std::move(next_input);
  state_->max_bytes = max_bytes;
  // 15 is zlib's largest window and the added 16 makes it accept a gzip wrapper only, so bare zlib
  // data is refused.
  if (inflateInit2(&state_->stream, 15 + 16) != Z_OK) throw ArchiveError("The gzip decoder could not be started.");
}

GzipReader::GzipReader(std::string_view bytes, std::size_t max_bytes)
    : GzipReader(
          [bytes, given = false]() mutable -> std::string_view {
            // The whole input is one piece, given once. The bytes are not copied and must outlive
            // the reader.
            if (given) return {};
            given = true;
            return bytes;
          },
          max_bytes) {}

GzipReader::~GzipReader() { inflateEnd(&state_->stream); }

// Fills `out` up to `capacity` and returns less only at the end of the data, 0 when nothing is
// left; read_all and GzipReadAhead rely on that to see the end. What follows the last text byte is
// reached for certain only by a read that asks for more than the text holds.
std::size_t GzipReader::read(char* out, std::size_t capacity) {
  State& s = *state_;
  std::size_t produced = 0;
  while (produced < capacity) {
    if (s.input.empty()) s.refill();
    if (s.between_members || !s.started) {
      // The data may end here, before its first member or after one.
      if (s.input.empty()) break;
      if (s.between_members) {
        // Zeros are dropped one by one. Once one was seen, a further member is refused as well:
        // member, zeros, member ends in the error below.
        if (s.input.front() == '\0') {
          s.padding = true;
          s.input.remove_prefix(1);
          continue;
        }
        if (s.padding) throw ArchiveError("The gzip data has unexpected bytes after its end.");
        if (inflateReset(&s.stream) != Z_OK) throw ArchiveError("The gzip decoder could not be reset.");
        s.between_members = false;
      }
      s.started = true;
    }
    const std::size_t in_size = std::min<std::size_t>(s.input.size(), UINT_MAX);
    const std::size_t out_size = std::min<std::size_t>(capacity - produced, UINT_MAX);
    s.stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.input.data()));
    s.stream.avail_in = static_cast<uInt>(in_size);
    s.stream.next_out = reinterpret_cast<Bytef*>(out + produced);
    s.stream.avail_out = static_cast<uInt>(out_size);
    const int status = inflate(&s.stream, Z_NO_FLUSH);
    const std::size_t made = out_size - s.stream.avail_out;
    const std::size_t used = in_size - s.stream.avail_in;
    if (status != Z_OK && status != Z_STREAM_END && !(status == Z_BUF_ERROR && made == 0)) {
      throw ArchiveError("The data is not valid gzip data (it is corrupt or of another format).");
    }
    // Written as a subtraction so that it cannot overflow. With max_bytes 1000 and total 900, a
    // step that made 101 bytes throws.
    if (made > s.max_bytes - s.total) throw ArchiveError("The gzip data expands beyond the allowed size.");
    s.total += made;
    produced += made;
    s.input.remove_prefix(used);
    if (status == Z_STREAM_END) {
      s.between_members = true;
      continue;
    }
    // The top of the loop has already asked the source for more, so an empty input here means that
    // it ended inside a member. Input that is left but untouched would keep the loop turning
    // forever, hence the other error.
    if (made == 0 && used == 0) {
      if (!s.input.empty()) throw ArchiveError("The gzip decoder made no progress.");
      // A member is open and zlib holds nothing more: only new data helps.
      s.refill();
      if (s.input.empty()) throw ArchiveError("The gzip data is truncated.");
    }
  }
  return produced;
}

// The pieces inflated and not yet read, at most READ_AHEAD_PIECES of them;
// the inflating thread stops at the text's end, at its first error or when
// the reader is dropped.
constexpr std::size_t READ_AHEAD_PIECE = 128 * 1024;
// At 128 KiB a piece this is up to 512 KiB waiting, plus the one piece the thread has inflated and
// holds until a place is free.
constexpr std::size_t READ_AHEAD_PIECES = 4;

struct GzipReadAhead::State {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> pieces;
  std::size_t taken = 0;  // bytes already read of pieces.front()
  bool ended = false;
  std::exception_ptr failure;
  bool dropped = false;
  std::thread inflater;

  // Runs on the inflating thread. Inflating is done without the lock, which is held only to hand a
  // piece over, so the reader can take queued pieces meanwhile.
  void inflate(std::string_view bytes) {
    try {
      GzipReader reader(bytes);
      while (true) {
        std::string piece(READ_AHEAD_PIECE, '\0');
        piece.resize(reader.read(piece.data(), piece.size()));
        const bool last = piece.empty();
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return dropped || pieces.size() < READ_AHEAD_PIECES; });
        if (dropped) return;
        if (last) {
          ended = true;
        } else {
          pieces.push_back(std::move(piece));
        }
        changed.notify_all();
        if (last) return;
      }
    } catch (...) {
      // An exception that left the thread function would end the program, so it is stored for read
      // to throw. Pieces queued before it stay readable.
      const std::lock_guard lock(mutex);
      failure = std::current_exception();
      changed.notify_all();
    }
  }
};

GzipReadAhead::GzipReadAhead(std::string_view bytes) : state_(std::make_unique<State>()) {
  // The thread gets the State's address, not `this`, and works on the caller's bytes without a
  // copy: they must stay valid until the destructor has joined it.
  state_->inflater = std::thread([state = state_.get(), bytes] { state->inflate(bytes); });
}

GzipReadAhead::~GzipReadAhead() {
  {
    // Set under the lock so that an inflater about to wait cannot miss it. join then waits at most
    // for the piece being inflated, and must come before the State is freed.
    const std::lock_guard lock(state_->mutex);
    state_->dropped = true;
  }
  state_->changed.notify_all();
  state_->inflater.join();
}

std::size_t GzipReadAhead::read(char* out, std::size_t capacity) {
  State& s = *state_;
  std::size_t produced = 0;
  std::unique_lock lock(s.mutex);
  while (produced < capacity) {
    s.changed.wait(lock, [&] { return !s.pieces.empty() || s.ended || s.failure; });
    if (s.pieces.empty()) {
      // GzipReader throws for a read that reaches the error, whatever
      // it had inflated before it.
      if (s.failure) std::rethrow_exception(s.failure);
      break;
    }
    const std::string& piece = s.pieces.front();
    // A piece may serve several reads: of 131072 bytes a read of 100000 leaves `taken` at 100000,
    // the next gets the other 31072, and only then is the piece dropped and the inflater woken.
    const std::size_t size = std::min(capacity - produced, piece.size() - s.taken);
    std::memcpy(out + produced, piece.data() + s.taken, size);
    produced += size;
    s.taken += size;
    if (s.taken == piece.size()) {
      s.pieces.pop_front();
      s.taken = 0;
      s.changed.notify_all();
    }
  }
  return produced;
}

namespace {

zip_t* as_zip(void* archive) { return static_cast<zip_t*>(archive); }

std::string zip_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

struct ZipFileClose {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// Calls `sink` with each piece of the member's bytes, refusing to go past
// the smaller of its declared size and `max_bytes`: a member whose data
// inflates further than its header says is a crafted or damaged archive.
void check_readable(const ZipMember& member, std::uint64_t max_bytes) {
  if (member.encrypted) {
    throw ArchiveError("The archive member " + member.name + " is encrypted and cannot be read.");
  }
  if (member.declared_size > max_bytes) {
    throw ArchiveError("The archive member " + member.name + " is larger than the allowed size.");
  }
}

// Hands pieces to `sink` as they are read, so a size error can come after some were passed on:
// read drops its string and extract_to deletes its file, but a caller of stream has to discard
// what it got.
template <typename Sink>
void stream_member(zip_t* archive, const ZipMember& member, std::uint64_t max_bytes, Sink&& sink) {
  check_readable(member, max_bytes);
  std::unique_ptr<zip_file_t, ZipFileClose> file(zip_fopen_index(archive, member.index, 0));
  if (!file) {
    throw ArchiveError("The archive member " + member.name + " could not be opened: " + zip_strerror(archive) + ".");
  }
  const std::uint64_t limit = member.declared_size;
  std::uint64_t total = 0;
  std::string buffer(CHUNK, '\0');
  while (true) {
    // One byte more than the limit allows is enough to see an overrun.
    const std::uint64_t want = std::min<std::uint64_t>(buffer.size(), limit - total + 1);
    // With a limit of 10 the first call asks for 11 bytes. A member that keeps to its size gives
    // 10, the next call asks for 1 and gets 0; an eleventh byte throws before the sink sees that
    // piece.
    const zip_int64_t got = zip_fread(file.get(), buffer.data(), want);
    if (got < 0) {
      throw ArchiveError("The archive member " + member.name + " could not be read: " + zip_file_strerror(file.get()) +
                         ".");
    }
    if (got == 0) break;
    total += static_cast<std::uint64_t>(got);
    if (total > limit) {
      throw ArchiveError("The archive member " + member.name + " holds more data than its declared size.");
    }
    sink(buffer.data(), static_cast<std::size_t>(got));
  }
  if (total != limit) {
    throw ArchiveError("The archive member " + member.name + " holds less data than its declared size.");
  }
}

}  // namespace

std::string gzip_compress(std::string_view bytes) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw ArchiveError("The gzip encoder could not be started.");
  }
  std::string out;
  out.reserve(bytes.size() / 3 + 64);
  std::string buffer(CHUNK, '\0');
  std::size_t offset = 0;
  int status = Z_OK;
  do {
    // zlib takes at most UINT_MAX bytes a call, so only input beyond that needs a second piece.
    // Empty input gives an empty piece that is already the last, which still writes a complete
    // gzip member.
    const std::size_t piece = std::min<std::size_t>(bytes.size() - offset, UINT_MAX);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + offset));
    stream.avail_in = static_cast<uInt>(piece);
    const bool last = offset + piece == bytes.size();
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
      stream.avail_out = static_cast<uInt>(buffer.size());
      status = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
      if (status == Z_STREAM_ERROR) {
        deflateEnd(&stream);
        throw ArchiveError("The gzip encoder failed.");
      }
      // A full buffer means that more may be waiting, so the inner loop goes on until one is left
      // partly empty; by then the piece is used up as well.
      out.append(buffer.data(), buffer.size() - stream.avail_out);
    } while (stream.avail_out == 0);
    offset += piece;
  } while (status != Z_STREAM_END);
  deflateEnd(&stream);
  return out;
}

namespace {

// The whole text of `reader`, inflated straight into the string instead
// of being copied in from a small buffer: `expected` bytes at once, then a
// chunk at a time, so that only bytes the text fills are ever touched (the
// string's spare capacity stays unused memory, not resident memory).
std::string read_all(GzipReader& reader, std::size_t expected) {
  std::string out;
  out.reserve(expected);
  // The room is larger than the text when `expected` is right, so one read suffices: a text of
  // 1000000 bytes stated as such gives room for 1000001, and 1000000 < 1000001 ends the loop.
  std::size_t room = std::max(expected, CHUNK);
  while (true) {
    const std::size_t size = out.size();
    out.resize(size + room);
    const std::size_t got = reader.read(out.data() + size, room);
    out.resize(size + got);
    if (got < room) return out;
    room = CHUNK;
  }
}

}  // namespace

std::string gzip_decompress(std::string_view bytes, std::size_t max_bytes) {
  // The trailer gives the (last member's) text size: one byte more makes
  // room to see the end without growing.  Deflate makes at most about 1032
  // bytes of one, so a false trailer asks for no more than that.
  std::size_t expected = 0;
  if (bytes.size() >= 18) {
    const auto* tail = reinterpret_cast<const unsigned char*>(bytes.data() + bytes.size() - 4);
    // The size is stored lowest byte first: E8 03 00 00 is 232 + 3 * 256 = 1000, so expected
    // becomes 1001. It is only a hint; a wrong one changes how the string grows, not the result.
    const std::size_t stated = tail[0] | (tail[1] << 8) | (tail[2] << 16) | (static_cast<std::size_t>(tail[3]) << 24);
    expected = std::min({stated, max_bytes, bytes.size() * 1032}) + 1;
  }
  GzipReader reader(bytes, max_bytes);
  return read_all(reader, expected);
}

std::string read_gzip_file(const fs::path& path, std::size_t max_bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ArchiveError("The file " + path.string() + " could not be opened.");
  try {
    std::string buffer(CHUNK, '\0');
    GzipReader reader(
        [&]() -> std::string_view {
          if (!in) return {};
          in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
          if (in.bad()) throw ArchiveError("reading stopped part-way.");
          return {buffer.data(), static_cast<std::size_t>(in.gcount())};
        },
        max_bytes);
    return read_all(reader, 0);
  } catch (const ArchiveError& error) {
    throw ArchiveError("The file " + path.string() + " could not be decompressed: " + error.what());
  }
}

namespace {

// Opens the archive without blocking: a FIFO or a device at the name (a
// tampered path) is refused before libzip reads from it.
zip_t* open_archive(const fs::path& path) {
  const auto failed = [&](const std::string& reason) {
    return ArchiveError("The archive " + path.string() + " could not be opened: " + reason + ".");
  };
  int code = 0;
  std::string failure;
  zip_t* archive = open_zip_for_reading(path, code, failure);
  if (!archive) throw failed(failure.empty() ? zip_error_text(code) : failure);
  return archive;
}

}  // namespace

// Lists the members in archive order, so that a member's index is also its place in members_;
// read, stream and extract_to rely on this to check the member they are given.
ZipReader::ZipReader(const fs::path& path) {
  zip_t* archive = open_archive(path);
  archive_ = archive;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  members_.reserve(static_cast<std::size_t>(std::max<zip_int64_t>(count, 0)));
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME)) {
      const std::string reason = zip_strerror(archive);
      zip_discard(archive);
      archive_ = nullptr;
      throw ArchiveError("The archive " + path.string() + " has an unreadable member: " + reason + ".");
    }
    ZipMember member;
    member.name = stat.name;
    member.index = static_cast<std::uint64_t>(i);
    // A member without a stated size counts as 0 bytes, and stream_member then refuses its first
    // byte of data.
    member.declared_size = (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
    member.compressed_size = (stat.valid & ZIP_STAT_COMP_SIZE) ? stat.comp_size : 0;
    member.encrypted = (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE;
    member.is_directory = !member.name.empty() && member.name.back() == '/';
    members_.push_back(std::move(member));
  }
}

ZipReader::~ZipReader() {
  if (archive_) zip_discard(as_zip(archive_));
}

std::string ZipReader::read(const ZipMember& member, std::uint64_t max_bytes) const {
  // A ZipMember must fit this archive: index and name both have to match. From here on the
  // reader's own record is used, so changed sizes in the caller's copy have no effect.
  if (member.index >= members_.size() || members_[member.index].name != member.name) {
    throw ArchiveError("The archive has no member " + member.name + ".");
  }
  const ZipMember& own = members_[member.index];
  if (own.is_directory) return {};
  std::string out;
  // Capped, because the size has not been checked yet: a declared 5000000000 with max_bytes
  // 1000000 reserves 1000000 and is then refused in stream_member.
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(own.declared_size, max_bytes)));
  stream_member(as_zip(archive_), own, max_bytes,
                [&out](const char* data, std::size_t size) { out.append(data, size); });
  return out;
}

void ZipReader::stream(const ZipMember& member, std::uint64_t max_bytes,
                       const std::function<void(std::string_view)>& sink) const {
  if (member.index >= members_.size() || members_[member.index].name != member.name) {
    throw ArchiveError("The archive has no member " + member.name + ".");
  }
  const ZipMember& own = members_[member.index];
  if (own.is_directory) return;
  stream_member(as_zip(archive_), own, max_bytes,
                [&sink](const char* data, std::size_t size) { sink(std::string_view(data, size)); });
}

void ZipReader::extract_to(const ZipMember& member, const fs::path& target, std::uint64_t max_bytes) const {
  if (member.index >= members_.size() || members_[member.index].name != member.name) {
    throw ArchiveError("The archive has no member " + member.name + ".");
  }
  const ZipMember& own = members_[member.index];
  if (own.is_directory) {
    std::error_code error;
    fs::create_directories(target, error);
    if (error) throw ArchiveError("The folder " + target.string() + " could not be created: " + error.message() + ".");
    return;
  }
  // Checked before the file is created, so a refused member leaves nothing at the target.
  check_readable(own, max_bytes);
  // Exclusive creation: extraction never overwrites a file already there.
  std::FILE* raw = std::fopen(target.string().c_str(), "wbx");
  if (!raw) {
    throw ArchiveError("The file " + target.string() +
                       " could not be created: " + std::generic_category().message(errno) + ".");
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(raw, &std::fclose);
  try {
    stream_member(as_zip(archive_), own, max_bytes, [&](const char* data, std::size_t size) {
      if (std::fwrite(data, 1, size, file.get()) != size) {
        throw ArchiveError("The file " + target.string() + " could not be written.");
      }
    });
    // Closed by hand because buffered bytes may fail only now; release keeps the deleter from
    // closing it a second time.
    if (std::fclose(file.release()) != 0) {
      throw ArchiveError("The file " + target.string() + " could not be written.");
    }
  } catch (...) {
    // Closes the file if it is still open, then removes the partial one. It is this call's own, as
    // creation was exclusive, and a failed removal must not replace the first error.
    file.reset();
    std::error_code ignored;
    fs::remove(target, ignored);
    throw;
  }
}

namespace {

// libzip writes no file at all for an archive without members; an empty
// ZIP is just its end record.
constexpr char EMPTY_ZIP[22] = {'P', 'K', 5, 6};

// Adds every entry to `archive`, deflated, in their order; `fail` throws.
template <typename Fail>
void add_zip_entries(zip_t* archive, const std::vector<ZipEntry>& entries, const Fail& fail) {
  for (const ZipEntry& entry : entries) {
    // A name ending in "/" makes a folder entry, and the entry's content is not looked at. `fail`
    // has to throw, or the loop would go on with a null source.
    if (!entry.name.empty() && entry.name.back() == '/') {
      if (zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8) < 0) fail("folder " + entry.name);
      continue;
    }
    // The buffers stay alive until zip_close, which is when libzip reads them.
    zip_source_t* source = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
    if (!source) fail("member " + entry.name);
    const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      // A source belongs to the archive only after a successful zip_file_add; until then it is
      // freed here.
      zip_source_free(source);
      fail("member " + entry.name);
    }
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, ZIP_DEFLATE_LEVEL) != 0) {
      fail("member " + entry.name);
    }
  }
}

struct ZipSourceFree {
  void operator()(zip_source_t* source) const { zip_source_free(source); }
};

// The whole content of a buffer source, which libzip has just written.
std::string source_bytes(zip_source_t* source) {
  const auto failed = [] { return ArchiveError("The archive built in memory could not be read back."); };
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_source_stat(source, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) throw failed();
  if (zip_source_open(source) != 0) throw failed();
  std::string bytes(static_cast<std::size_t>(stat.size), '\0');
  const zip_int64_t got = zip_source_read(source, bytes.data(), bytes.size());
  zip_source_close(source);
  if (got < 0 || static_cast<zip_uint64_t>(got) != stat.size) throw failed();
  return bytes;
}

}  // namespace

void write_zip(const fs::path& path, const std::vector<ZipEntry>& entries) {
  if (entries.empty()) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(EMPTY_ZIP, sizeof EMPTY_ZIP);
    out.close();
    if (!out) throw ArchiveError("The archive " + path.string() + " could not be written.");
    return;
  }
  int code = 0;
  zip_t* archive = zip_open(path.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!archive) {
    throw ArchiveError("The archive " + path.string() + " could not be created: " + zip_error_text(code) + ".");
  }
  const auto fail = [&](const std::string& what) {
    const std::string reason = zip_strerror(archive);
    zip_discard(archive);
    throw ArchiveError("The archive " + path.string() + " could not be written: " + what + " (" + reason + ").");
  };
  add_zip_entries(archive, entries, fail);
  // The file is written here. A failed zip_close leaves the archive open, so `fail` may still read
  // its error and discard it.
  if (zip_close(archive) != 0) fail("closing");
}

// Changes are applied in order to one open archive and reach the file together at zip_close: an
// unknown name or another failure before that discards them all and leaves the file as it was. A
// member renamed by an earlier change is found under its new name.
void change_zip_members(const fs::path& path, const std::vector<ZipMemberChange>& changes) {
  int code = 0;
  zip_t* archive = zip_open(path.string().c_str(), 0, &code);
  if (!archive) {
    throw ArchiveError("The archive " + path.string() + " could not be opened: " + zip_error_text(code) + ".");
  }
  const auto fail = [&](const std::string& what) {
    const std::string reason = zip_strerror(archive);
    zip_discard(archive);
    throw ArchiveError("The archive " + path.string() + " could not be changed: " + what + " (" + reason + ").");
  };
  for (const ZipMemberChange& change : changes) {
    const zip_int64_t found = zip_name_locate(archive, change.name.c_str(), 0);
    if (found < 0) fail("member " + change.name);
    const auto index = static_cast<zip_uint64_t>(found);
    if (change.content) {
      // The buffer stays alive until zip_close, which is when libzip reads it.
      zip_source_t* source = zip_source_buffer(archive, change.content->data(), change.content->size(), 0);
      if (!source) fail("member " + change.name);
      if (zip_file_replace(archive, index, source, ZIP_FL_ENC_UTF_8) != 0) {
        zip_source_free(source);
        fail("member " + change.name);
      }
      if (zip_set_file_compression(archive, index, ZIP_CM_DEFLATE, ZIP_DEFLATE_LEVEL) != 0)
        fail("member " + change.name);
    }
    if (!change.new_name.empty() && change.new_name != change.name &&
        zip_file_rename(archive, index, change.new_name.c_str(), ZIP_FL_ENC_UTF_8) != 0) {
      fail("member " + change.name);
    }
  }
  if (zip_close(archive) != 0) fail("closing");
}

std::string zip_bytes(const std::vector<ZipEntry>& entries) {
  if (entries.empty()) return std::string(EMPTY_ZIP, sizeof EMPTY_ZIP);
  zip_error_t error;
  zip_error_init(&error);
  // libzip counts references: 1 from creation, held by `buffer`, 2 after zip_source_keep. The
  // archive takes over one of them when it opens and gives it back when closed or discarded, which
  // leaves the last for source_bytes and the deleter.
  std::unique_ptr<zip_source_t, ZipSourceFree> buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
  if (!buffer) {
    const std::string reason = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw ArchiveError("The archive could not be built in memory: " + reason + ".");
  }
  // The archive frees its source when it closes; the buffer must outlive it.
  zip_source_keep(buffer.get());
  zip_t* archive = zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error);
  if (!archive) {
    // The open failed, so the archive took no reference and the kept one is given back here;
    // `buffer` frees the other.
    zip_source_free(buffer.get());
    const std::string reason = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw ArchiveError("The archive could not be built in memory: " + reason + ".");
  }
  zip_error_fini(&error);
  const auto fail = [&](const std::string& what) {
    const std::string reason = zip_strerror(archive);
    zip_discard(archive);
    throw ArchiveError("The archive could not be built in memory: " + what + " (" + reason + ").");
  };
  add_zip_entries(archive, entries, fail);
  if (zip_close(archive) != 0) fail("closing");
  return source_bytes(buffer.get());
}

}  // namespace tovrin
