/*
 * Establishes which Windows executable a path holds: its version, its SHA-256 digest and its
 * architecture. The identification checks name, limits, size and headers before it hashes the
 * whole file in chunks, then asks the supplied version provider for the version and accepts the
 * result only if architecture and version text pass. The provider here parses the PE format
 * itself, going from the headers through the section table and resource tree to the fixed version
 * record. Reads past the parsed bytes throw, and failures during identification surface as one
 * error type with the cause nested.
 */
#include "deckworks/capture/arena_binary_identity.h"

#include "common/unicode_text.h"
#include "platform/read_only_file.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include <sys/stat.h>

namespace tovrin {
namespace {

// Local to this file, so callers of file_version can catch it only as std::runtime_error;
// identify_arena_binary nests it in a BinaryIdentityError.
class PeFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The executable's bytes, read where the headers say, as unsigned bytes.
class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const std::filesystem::path& path) : file_(path) {}

  // Up to `size` bytes at `offset`; fewer at the end of the file.
  std::vector<unsigned char> read_at(std::uint64_t offset, std::size_t size) const {
    // Unsigned bytes matter to the integer readers below: a signed 0xBD would widen to 0xFFFFFFBD
    // and spoil the upper bits.
    const std::string bytes = file_.read_at(offset, size);
    return std::vector<unsigned char>(bytes.begin(), bytes.end());
  }
  std::uint64_t size() const { return file_.status().size; }

 private:
  platform::ReadOnlyFile file_;
};

// Throws when the four bytes are not all present, so the parser can pass offsets taken from the
// file. Bytes 04 03 02 01 read as 0x01020304.
std::uint32_t le32(const std::vector<unsigned char>& b, std::size_t at) {
  if (at + 4 > b.size()) throw PeFormatError("truncated");
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::uint16_t le16(const std::vector<unsigned char>& b, std::size_t at) {
  if (at + 2 > b.size()) throw PeFormatError("truncated");
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// Addresses are relative to the loaded image, while raw_pointer is a file offset. The field order
// differs from the section table's, so the initializer that fills it must keep this order.
struct Section {
  std::uint32_t virtual_address, virtual_size, raw_pointer, raw_size;
};

constexpr std::uint32_t RT_VERSION = 16;
// Bounds the buffer allocated for a size that the file itself declares.
constexpr std::size_t MAX_VERSION_RESOURCE_BYTES = 1u << 20;
constexpr std::uint32_t FIXED_FILE_INFO_SIGNATURE = 0xFEEF04BD;

bool matches_version_pattern(const std::string& text) {
  int groups = 0;
  std::size_t pos = 0;
  while (true) {
    const std::size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    if (pos == start) return false;
    ++groups;
    if (pos == text.size()) break;
    if (text[pos] != '.') return false;
    ++pos;
  }
  return groups >= 2 && groups <= 4;
}

std::string hex_digest(const unsigned char* digest, unsigned int length) {
  static const char* HEX = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(HEX[digest[i] >> 4]);
    out.push_back(HEX[digest[i] & 0xF]);
  }
  return out;
}

}  // namespace

// Resource locations are given as image addresses, so both the directory and the version data must
// be mapped through a section to a file offset before they can be read.
std::string PeVersionResourceProvider::file_version(const std::filesystem::path& path) {
  const ReadOnlyFile file(path);
  const std::uint64_t file_size = file.size();

  const auto dos = file.read_at(0, 64);
  if (dos.size() < 64 || dos[0] != 'M' || dos[1] != 'Z') throw PeFormatError("no DOS header");
  const std::uint32_t pe_offset = le32(dos, 60);
  // The 4-byte signature and the 20-byte COFF header, which holds the section count and the size
  // of the optional header that follows.
  const auto headers = file.read_at(pe_offset, 24);
  if (headers.size() < 24 || headers[0] != 'P' || headers[1] != 'E' || headers[2] || headers[3]) {
    throw PeFormatError("no PE header");
  }
  const std::uint16_t section_count = le16(headers, 6);
  const std::uint16_t optional_size = le16(headers, 20);
  // The 64-bit constant keeps the sum from wrapping when the offset read from the file is near 4
  // GiB.
  const auto optional = file.read_at(pe_offset + 24ULL, optional_size);
  if (optional.size() != optional_size) throw PeFormatError("truncated optional header");
  const std::uint16_t magic = le16(optional, 0);
  std::size_t directory_count_at = 0;
  // PE32+ and PE32 place the directory count differently because some of their fields differ in
  // width.
  if (magic == 0x20B) directory_count_at = 108;
  else if (magic == 0x10B) directory_count_at = 92;
  else throw PeFormatError("unknown optional header");
  const std::uint32_t directory_count = le32(optional, directory_count_at);
  // Resources are the third directory entry, so at least three must exist. In PE32+ its address
  // lies at 108 + 4 + 2 * 8 = 128.
  if (directory_count < 3) throw PeFormatError("no resource directory");
  const std::uint32_t resource_rva = le32(optional, directory_count_at + 4 + 2 * 8);
  const std::uint32_t resource_size = le32(optional, directory_count_at + 4 + 2 * 8 + 4);
  if (resource_rva == 0 || resource_size == 0) throw PeFormatError("no resource directory");

  if (section_count == 0 || section_count > 96) throw PeFormatError("bad section count");
  const auto table = file.read_at(pe_offset + 24ULL + optional_size, section_count * 40u);
  if (table.size() != section_count * 40u) throw PeFormatError("truncated section table");
  std::vector<Section> sections;
  for (std::size_t i = 0; i < section_count; ++i) {
    sections.push_back(
        {le32(table, i * 40 + 12), le32(table, i * 40 + 8), le32(table, i * 40 + 20), le32(table, i * 40 + 16)});
  }
  // The section holding the resource directory, and the directory's bytes.
  const Section* home = nullptr;
  for (const auto& section : sections) {
    // Either size can be the larger: raw data is padded to file alignment, and memory may extend
    // past it with zeros. The 64-bit extent keeps the sum below from wrapping.
    const std::uint64_t extent = std::max(section.virtual_size, section.raw_size);
    if (resource_rva >= section.virtual_address && resource_rva < section.virtual_address + extent) home = &section;
  }
  if (!home) throw PeFormatError("resource directory outside every section");
  const std::uint64_t in_section = resource_rva - home->virtual_address;
  // An address in the zero-filled tail belongs to the section but has no bytes in the file.
  if (in_section >= home->raw_size) throw PeFormatError("resource directory outside the file");
  const std::uint64_t available = home->raw_size - in_section;
  const std::uint64_t start = static_cast<std::uint64_t>(home->raw_pointer) + in_section;
  if (start >= file_size) throw PeFormatError("resource directory outside the file");
  // The smallest limit wins: with 1536 bytes left in the section, a declared size of 1200 and a
  // longer file, 1200 are read. Directory offsets below count from the start of this buffer.
  const std::size_t span = static_cast<std::size_t>(
      std::min<std::uint64_t>({available, resource_size, file_size - start, 4u * 1024u * 1024u}));
  const auto resources = file.read_at(start, span);

  // Three levels: type RT_VERSION, then its first name, then its first
  // language.  Only the first entries are followed, so a directory that
  // points back at itself cannot loop.
  const auto entry_of = [&](std::uint32_t directory, std::optional<std::uint32_t> wanted_id) -> std::uint32_t {
    // A directory has a 16-byte header ending in the counts of named and numbered entries, then 8
    // bytes per entry. An inflated count ends in a throw from le32 once the buffer runs out.
    const std::uint16_t named = le16(resources, directory + 12);
    const std::uint16_t ids = le16(resources, directory + 14);
    const std::size_t count = static_cast<std::size_t>(named) + ids;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t at = directory + 16 + i * 8;
      const std::uint32_t name = le32(resources, at);
      const std::uint32_t target = le32(resources, at + 4);
      // A set high bit in the name field means a string name, which must not match a numeric id.
      // Without a wanted id the first entry is taken.
      if (!wanted_id || (!(name & 0x80000000u) && name == *wanted_id)) return target;
    }
    throw PeFormatError("no version resource");
  };
  std::uint32_t target = entry_of(0, RT_VERSION);
  for (int level = 0; level < 2; ++level) {
    // The high bit of a target marks a subdirectory and the other 31 bits are its offset; after
    // the third level it must be clear, marking a data entry.
    if (!(target & 0x80000000u)) throw PeFormatError("version resource too shallow");
    target = entry_of(target & 0x7FFFFFFFu, std::nullopt);
  }
  if (target & 0x80000000u) throw PeFormatError("version resource too deep");
  // Unlike the offsets in the tree, this is an image address, so it needs its own section lookup.
  const std::uint32_t data_rva = le32(resources, target);
  const std::uint32_t data_size = le32(resources, target + 4);
  // 92 is the smallest usable size: 40 bytes of header, key and padding, plus the 52-byte fixed
  // record.
  if (data_size < 92 || data_size > MAX_VERSION_RESOURCE_BYTES) throw PeFormatError("bad version resource size");
  const Section* data_home = nullptr;
  for (const auto& section : sections) {
    // Comparing before subtracting avoids unsigned wraparound, and raw_size is the bound because
    // the data must exist in the file.
    if (data_rva >= section.virtual_address && data_rva - section.virtual_address < section.raw_size) {
      data_home = &section;
    }
  }
  if (!data_home ||
      data_rva - data_home->virtual_address + static_cast<std::uint64_t>(data_size) > data_home->raw_size) {
    throw PeFormatError("version resource outside its section");
  }
  const auto data = file.read_at(
      static_cast<std::uint64_t>(data_home->raw_pointer) + (data_rva - data_home->virtual_address), data_size);
  if (data.size() != data_size) throw PeFormatError("version resource outside the file");
  // VS_VERSIONINFO: wLength, wValueLength, wType, L"VS_VERSION_INFO\0",
  // padding to 32 bits, then VS_FIXEDFILEINFO.
  static const char KEY[] = "VS_VERSION_INFO";
  // sizeof includes the terminator, so a longer key that merely begins with this text is refused.
  for (std::size_t i = 0; i < sizeof KEY; ++i) {
    if (le16(data, 6 + i * 2) != static_cast<unsigned char>(KEY[i])) throw PeFormatError("invalid version resource");
  }
  // 6 + 16 * 2 = 38, rounded up to a multiple of four, gives 40.
  const std::size_t fixed = (6 + sizeof KEY * 2 + 3) & ~std::size_t{3};
  if (le16(data, 2) < 52 || le32(data, fixed) != FIXED_FILE_INFO_SIGNATURE) {
    throw PeFormatError("invalid version resource");
  }
  const std::uint32_t ms = le32(data, fixed + 8);
  const std::uint32_t ls = le32(data, fixed + 12);
  return std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." + std::to_string(ls >> 16) + "." +
         std::to_string(ls & 0xFFFF);
}

// The name and limit checks stand outside the try, so a bad limit keeps its configuration error
// type instead of being wrapped.
ArenaBinaryIdentity identify_arena_binary(const std::filesystem::path& path, FileVersionProvider& versions,
                                          std::int64_t max_bytes, std::int64_t chunk_bytes) {
  if (case_folded(path.filename().string()) != "mtga.exe") {
    throw BinaryIdentityError("The executable name was not exactly MTGA.exe.");
  }
  if (max_bytes <= 0 || chunk_bytes <= 0) {
    throw BinaryIdentityConfigError("Binary read ceilings must be positive integers.");
  }
  std::uint16_t machine = 0;
  std::string digest;
  std::string version;
  try {
    // The size taken here is compared with the bytes actually hashed further down. Symbolic links
    // are followed, and an empty file is refused.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0 || info.st_size > max_bytes) {
      throw BinaryIdentityError("The Arena executable size was invalid.");
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    const ReadOnlyFile file(path);
    const auto dos = file.read_at(0, 64);
    if (dos.size() < 64 || dos[0] != 'M' || dos[1] != 'Z') {
      throw BinaryIdentityError("The Arena executable had no valid DOS header.");
    }
    // The PE header must start after the 64-byte DOS header and leave room for its signature and
    // the 2-byte machine field.
    const std::uint64_t pe_offset = le32(dos, 60);
    if (pe_offset < 64 || pe_offset + 6 > size)
      throw BinaryIdentityError("The Arena executable PE offset was invalid.");
    const auto pe = file.read_at(pe_offset, 6);
    if (pe.size() < 6 || pe[0] != 'P' || pe[1] != 'E' || pe[2] != 0 || pe[3] != 0) {
      throw BinaryIdentityError("The Arena executable had no valid PE header.");
    }
    machine = le16(pe, 4);

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
      throw std::runtime_error("no SHA-256");
    }
    // The total is also the next read offset, so a short read skips nothing; only an empty read
    // ends the loop.
    std::uint64_t total = 0;
    while (true) {
      const auto piece = file.read_at(total, static_cast<std::size_t>(chunk_bytes));
      if (piece.empty()) break;
      total += piece.size();
      // Checked again while reading, since the file can grow after its size was taken.
      if (total > static_cast<std::uint64_t>(max_bytes)) {
        throw BinaryIdentityError("The Arena executable exceeded its byte ceiling.");
      }
      EVP_DigestUpdate(context.get(), piece.data(), piece.size());
    }
    if (total != size) throw BinaryIdentityError("The Arena executable changed or was read incompletely.");
    std::array<unsigned char, EVP_MAX_MD_SIZE> bytes{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), bytes.data(), &length);
    digest = hex_digest(bytes.data(), length);
    // Inside the try, so whatever the provider throws is reported as a BinaryIdentityError too.
    version = versions.file_version(path);
  } catch (const BinaryIdentityError&) {
    // Passes the specific messages above through unchanged; the catch-all below would bury them
    // under the general one.
    throw;
  } catch (...) {
    std::throw_with_nested(BinaryIdentityError("The Arena executable identity could not be read safely."));
  }
  if (machine != PE32_PLUS_X86_64_MACHINE) {
    throw BinaryIdentityError("The Arena executable architecture was unsupported.");
  }
  // The provider may be another implementation, so its text is trimmed and checked here rather
  // than taken as given.
  version = strip_white_space(version);
  if (!matches_version_pattern(version)) throw BinaryIdentityError("The Arena executable version was invalid.");
  return {version, digest, "windows-x86_64"};
}

}  // namespace tovrin
