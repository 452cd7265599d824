#include "common/chunked_zip.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <set>

#include "common/os_calls.h"
#include "common/worker_pool.h"

namespace tovrin {

namespace {

// What write_zip's deflate uses: its level, raw deflate with the largest
// window, zlib's largest memory level.
constexpr int DEFLATE_LEVEL = ZIP_DEFLATE_LEVEL;
constexpr int DEFLATE_WINDOW_BITS = -MAX_WBITS;
constexpr int DEFLATE_MEMORY_LEVEL = MAX_MEM_LEVEL;
constexpr std::size_t DICTIONARY_BYTES = 32 * 1024;

// The header fields write_zip writes: made by Unix, ZIP 6.3; needs 2.0;
// the level's flag bits (0x0002 "maximum" above 7, 0x0004 "fast" below 3,
// none between); a regular file, rw-rw-rw-.
constexpr std::uint16_t VERSION_MADE_BY = (3 << 8) | 63;
constexpr std::uint16_t VERSION_NEEDED = 20;
constexpr std::uint16_t FLAG_LEVEL = DEFLATE_LEVEL > 7 ? 0x0002 : DEFLATE_LEVEL < 3 ? 0x0004 : 0;
constexpr std::uint16_t FLAG_UTF_8_NAME = 0x0800;
constexpr std::uint16_t METHOD_DEFLATE = 8;
constexpr std::uint32_t EXTERNAL_ATTRIBUTES = 0100666u << 16;
constexpr std::uint64_t PLAIN_ZIP_LIMIT = std::numeric_limits<std::uint32_t>::max();

void put16(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}

void put32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}

struct DosTime {
  std::uint16_t time = 0;
  std::uint16_t date = (1 << 5) | 1;  // 1980-01-01, when the time cannot be read
};

DosTime dos_time(std::time_t when) {
  DosTime dos;
  const std::optional<LocalCalendar> calendar = local_calendar(when);
  if (!calendar) return dos;
  const std::tm& local = calendar->tm;
  const int year = std::max(local.tm_year, 80);
  dos.date = static_cast<std::uint16_t>(((year + 1900 - 1980) << 9) + ((local.tm_mon + 1) << 5) + local.tm_mday);
  dos.time = static_cast<std::uint16_t>((local.tm_hour << 11) + (local.tm_min << 5) + (local.tm_sec >> 1));
  return dos;
}

// write_zip marks a name as UTF-8 only when it is not plain ASCII.
bool ascii(std::string_view name) {
  return std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

struct Placed {
  std::uint32_t crc = 0;
  std::uint64_t compressed = 0;
  std::uint64_t offset = 0;
  std::uint16_t flags = 0;
};

// The fields a local header and its central directory entry share, from
// "version needed" to the name's length.
void put_common_fields(std::string& out, const ZipEntry& entry, const Placed& placed, const DosTime& stamp) {
  put16(out, VERSION_NEEDED);
  put16(out, placed.flags);
  put16(out, METHOD_DEFLATE);
  put16(out, stamp.time);
  put16(out, stamp.date);
  put32(out, placed.crc);
  put32(out, static_cast<std::uint32_t>(placed.compressed));
  put32(out, static_cast<std::uint32_t>(entry.content.size()));
  put16(out, static_cast<std::uint16_t>(entry.name.size()));
  put16(out, 0);  // no extra field
}

}  // namespace

std::size_t deflate_chunk_count(std::size_t size) {
  return size == 0 ? 1 : (size + DEFLATE_CHUNK_BYTES - 1) / DEFLATE_CHUNK_BYTES;
}

DeflatedChunk deflate_chunk(std::string_view content, std::size_t index) {
  const std::size_t count = deflate_chunk_count(content.size());
  if (index >= count) throw ArchiveError("A chunk past the end of a member was asked to be compressed.");
  const std::size_t start = index * DEFLATE_CHUNK_BYTES;
  const std::size_t size = std::min(DEFLATE_CHUNK_BYTES, content.size() - start);
  const bool last = index + 1 == count;

  z_stream stream{};
  const auto failed = [&stream] {
    deflateEnd(&stream);
    return ArchiveError("A member could not be compressed.");
  };
  if (deflateInit2(&stream, DEFLATE_LEVEL, Z_DEFLATED, DEFLATE_WINDOW_BITS, DEFLATE_MEMORY_LEVEL, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    throw ArchiveError("A member could not be compressed.");
  }
  if (start > 0) {
    // The window a single stream would have at this point, so that matches
    // reach back into the chunk before.
    const std::size_t from = start - std::min(start, DICTIONARY_BYTES);
    if (deflateSetDictionary(&stream, reinterpret_cast<const Bytef*>(content.data() + from),
                             static_cast<uInt>(start - from)) != Z_OK) {
      throw failed();
    }
  }
  DeflatedChunk chunk;
  chunk.size = size;
  chunk.crc = static_cast<std::uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(content.data() + start), static_cast<uInt>(size)));
  // The bound holds the whole chunk; a sync flush adds its empty stored
  // block, and the loop grows the buffer should zlib still need more.
  chunk.bytes.resize(deflateBound(&stream, static_cast<uLong>(size)) + 16);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data() + start));
  stream.avail_in = static_cast<uInt>(size);
  std::size_t written = 0;
  const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
  for (;;) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk.bytes.data() + written);
    stream.avail_out = static_cast<uInt>(chunk.bytes.size() - written);
    const int status = deflate(&stream, flush);
    written = chunk.bytes.size() - stream.avail_out;
    if (status == Z_STREAM_END) break;
    if (status != Z_OK && status != Z_BUF_ERROR) throw failed();
    // A sync flush is complete once zlib leaves room in the buffer.
    if (!last && stream.avail_in == 0 && stream.avail_out > 0) break;
    chunk.bytes.resize(chunk.bytes.size() * 2);
  }
  deflateEnd(&stream);
  // The bound is the whole chunk, the text a small part of it: a member's
  // chunks wait for each other, and only what they hold should.
  chunk.bytes.resize(written);
  chunk.bytes.shrink_to_fit();
  return chunk;
}

std::string chunked_zip_bytes(const std::vector<ZipEntry>& entries,
                              const std::vector<std::vector<DeflatedChunk>>& deflated, std::time_t modified) {
  if (deflated.size() != entries.size()) throw ArchiveError("The archive's members were not all compressed.");
  std::set<std::string_view> names;
  std::uint64_t total = 0;
  bool plain = !entries.empty() && entries.size() < 0xFFFF;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ZipEntry& entry = entries[i];
    if (!names.insert(entry.name).second) {
      throw ArchiveError("The archive could not be built in memory: member " + entry.name + " is given twice.");
    }
    std::uint64_t compressed = 0;
    std::uint64_t inflated = 0;
    for (const DeflatedChunk& chunk : deflated[i]) {
      compressed += chunk.bytes.size();
      inflated += chunk.size;
    }
    if (inflated != entry.content.size()) throw ArchiveError("The archive's members were not all compressed.");
    total += 30 + 46 + 2 * entry.name.size() + compressed;
    if (entry.name.empty() || entry.name.back() == '/' || entry.name.size() > 0xFFFF ||
        entry.content.size() >= PLAIN_ZIP_LIMIT || compressed >= PLAIN_ZIP_LIMIT)
      plain = false;
  }
  if (!plain || total + 22 >= PLAIN_ZIP_LIMIT) return zip_bytes(entries);

  const DosTime stamp = dos_time(modified);
  std::string out;
  out.reserve(static_cast<std::size_t>(total + 22));
  std::vector<Placed> placed(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ZipEntry& entry = entries[i];
    Placed& member = placed[i];
    member.offset = out.size();
    member.flags = static_cast<std::uint16_t>(FLAG_LEVEL | (ascii(entry.name) ? 0 : FLAG_UTF_8_NAME));
    uLong crc = crc32(0L, Z_NULL, 0);
    for (const DeflatedChunk& chunk : deflated[i]) {
      crc = crc32_combine(crc, chunk.crc, static_cast<z_off_t>(chunk.size));
      member.compressed += chunk.bytes.size();
    }
    member.crc = static_cast<std::uint32_t>(crc);
    put32(out, 0x04034b50);
    put_common_fields(out, entry, member, stamp);
    out += entry.name;
    for (const DeflatedChunk& chunk : deflated[i]) out += chunk.bytes;
  }
  const std::uint64_t directory_offset = out.size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    put32(out, 0x02014b50);
    put16(out, VERSION_MADE_BY);
    put_common_fields(out, entries[i], placed[i], stamp);
    put16(out, 0);  // no comment
    put16(out, 0);  // first disk
    put16(out, 0);  // internal attributes
    put32(out, EXTERNAL_ATTRIBUTES);
    put32(out, static_cast<std::uint32_t>(placed[i].offset));
    out += entries[i].name;
  }
  const std::uint64_t directory_size = out.size() - directory_offset;
  put32(out, 0x06054b50);
  put16(out, 0);  // this disk
  put16(out, 0);  // the directory's disk
  put16(out, static_cast<std::uint16_t>(entries.size()));
  put16(out, static_cast<std::uint16_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(directory_size));
  put32(out, static_cast<std::uint32_t>(directory_offset));
  put16(out, 0);  // no comment
  return out;
}

std::string parallel_zip_bytes(const std::vector<ZipEntry>& entries) {
  struct Piece {
    std::size_t entry;
    std::size_t chunk;
  };
  std::vector<Piece> pieces;
  std::vector<std::vector<DeflatedChunk>> deflated(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    deflated[i].resize(deflate_chunk_count(entries[i].content.size()));
    for (std::size_t chunk = 0; chunk < deflated[i].size(); ++chunk) pieces.push_back({i, chunk});
  }
  const std::time_t modified = std::time(nullptr);
  parallel_for(pieces.size(), [&](std::size_t index) {
    const Piece& piece = pieces[index];
    deflated[piece.entry][piece.chunk] = deflate_chunk(entries[piece.entry].content, piece.chunk);
  });
  return chunked_zip_bytes(entries, deflated, modified);
}

}  // namespace tovrin
