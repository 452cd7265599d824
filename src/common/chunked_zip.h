// ZIP archives whose large members are deflated in pieces on several cores.
// A member's content is cut into chunks of DEFLATE_CHUNK_BYTES; each chunk
// is deflated on its own at the level write_zip uses, with the 32 KiB before
// it as its dictionary, and ends in a sync flush (the last one in the final
// block), so the chunks laid end to end are one deflate stream that inflates
// to the member's bytes.  The chunk size is fixed, so the archive's bytes do
// not depend on how many workers deflated it.
//
// The archive has the layout write_zip gives it (the same headers, member
// order, sizes, CRCs, attributes and modification time); only the deflated
// bytes may differ.  Called by the automatic exports, which deflate the
// chunks of every deck's members on one pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "common/archive.h"

namespace tovrin {

inline constexpr std::size_t DEFLATE_CHUNK_BYTES = 128 * 1024;

// The number of chunks `size` bytes are cut into: at least one, so that an
// empty member still has its final block.
std::size_t deflate_chunk_count(std::size_t size);

struct DeflatedChunk {
  std::string bytes;
  std::uint32_t crc = 0;  // of the chunk's own content
  std::size_t size = 0;   // the chunk's content length
};

// Chunk `index` (below deflate_chunk_count) of `content`, deflated.  Throws
// ArchiveError when zlib refuses.
DeflatedChunk deflate_chunk(std::string_view content, std::size_t index);

// The ZIP of `entries` in their order, `deflated[i]` holding every chunk of
// entry i's content in order, each member stamped with `modified` (read in
// local time, as write_zip stamps a member with the time it was added).  An
// archive the plain ZIP format cannot hold (members or offsets of 4 GiB,
// 65,535 members) or with folders is built by zip_bytes instead.  Throws
// ArchiveError, also for a name given twice.
std::string chunked_zip_bytes(const std::vector<ZipEntry>& entries,
                              const std::vector<std::vector<DeflatedChunk>>& deflated, std::time_t modified);

// The same ZIP for `entries`, every chunk deflated on the worker pool.
std::string parallel_zip_bytes(const std::vector<ZipEntry>& entries);

}  // namespace tovrin
