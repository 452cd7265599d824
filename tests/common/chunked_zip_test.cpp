/*
 * Checks that content deflated in separate chunks joins into one valid stream, and that zip
 * archives built from such chunks are sound. Joined chunks are inflated with zlib directly, while
 * whole archives are read back through ZipReader or compared byte for byte with what zip_bytes
 * builds. Content sizes are set around multiples of the chunk size, where a wrong split would
 * show. The worker count is passed through an environment variable, which the fixture clears after
 * each test.
 */
#include "common/chunked_zip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/files.h"
#include "support/sample_bytes.h"

namespace tovrin {
namespace {
namespace fs = std::filesystem;

// JSON-like text that compresses well, so matches reach across chunks.
std::string sample_json_lines(std::size_t size) {
  std::string out;
  for (long long i = 0; out.size() < size; ++i)
    out += "{\"turn\": " + std::to_string(i * 7919 % 10007) + ", \"zone\": \"battlefield\"},\n";
  // The cut usually falls inside a line, so the text is not valid JSON. Nothing here parses it.
  out.resize(size);
  return out;
}

using tovrin::testing::pseudo_random;

// Inflates one raw deflate stream that must end exactly at the end of
// `deflated`.
std::string raw_inflate(const std::string& deflated, std::size_t expected_size) {
  z_stream stream{};
  // Negative window bits select raw deflate, with no zlib header or check sum, which is the form a
  // zip member holds.
  EXPECT_EQ(inflateInit2(&stream, -MAX_WBITS), Z_OK);
  // The 64 spare bytes let a stream that is slightly too long show up as extra text, and keep the
  // buffer from being empty when the expected size is 0.
  std::string out(expected_size + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
  stream.avail_in = static_cast<uInt>(deflated.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&stream, Z_FINISH);
  EXPECT_EQ(status, Z_STREAM_END);
  // inflate stops at the first block marked final. If an earlier chunk carried that mark,
  // everything after it would be left over here.
  EXPECT_EQ(stream.avail_in, 0u) << "bytes after the final block";
  out.resize(out.size() - stream.avail_out);
  inflateEnd(&stream);
  return out;
}

const std::size_t CHUNK = DEFLATE_CHUNK_BYTES;
// Covers empty content, one byte either side of a full chunk, a short last chunk of 17 bytes and
// an exact multiple.
const std::size_t BOUNDARY_SIZES[] = {0, 1, CHUNK - 1, CHUNK, CHUNK + 1, 3 * CHUNK + 17, 5 * CHUNK};

class ChunkedZipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tovrin_chunked_zip_test_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    fs::remove_all(dir_);
    // The variable belongs to the process, so a value left set would reach later tests.
    unsetenv("TOVRIN_WORKERS");
  }
  fs::path dir_;
};

TEST_F(ChunkedZipTest, ChunksJoinIntoOneStreamOfTheContentAroundChunkBoundaries) {
  for (const std::size_t size : BOUNDARY_SIZES) {
    for (const std::string& content : {sample_json_lines(size), pseudo_random(size)}) {
      const std::size_t count = deflate_chunk_count(size);
      // Rounds up, so CHUNK + 1 bytes need 2 chunks. Empty content still gets one, because a
      // deflate stream needs a final block even without data.
      EXPECT_EQ(count, size == 0 ? 1 : (size + CHUNK - 1) / CHUNK) << size;
      std::string joined;
      for (std::size_t index = 0; index < count; ++index) {
        const DeflatedChunk chunk = deflate_chunk(content, index);
        // size counts the bytes before compression: for 3 * CHUNK + 17 the first three chunks
        // report CHUNK and the last 17.
        EXPECT_EQ(chunk.size, std::min(CHUNK, size - index * CHUNK)) << size << " chunk " << index;
        joined += chunk.bytes;
      }
      EXPECT_EQ(raw_inflate(joined, size), content) << "size " << size;
    }
    // Indexes start at 0, so the count itself is the first one out of range.
    EXPECT_THROW(deflate_chunk(sample_json_lines(size), deflate_chunk_count(size)), ArchiveError);
  }
}

TEST_F(ChunkedZipTest, ArchiveReadsBackThroughLibzipWithEveryMemberWhole) {
  std::vector<ZipEntry> entries;
  for (const std::size_t size : BOUNDARY_SIZES) {
    entries.push_back({"text-" + std::to_string(size) + ".json", sample_json_lines(size)});
    entries.push_back({"noise-" + std::to_string(size) + ".bin", pseudo_random(size)});
  }
  entries.push_back({"Zo\u00eb \u2014 deck.json", "{\"name\": \"Zo\u00eb\"}"});
  const fs::path path = dir_ / "chunked.zip";
  write_file(path, parallel_zip_bytes(entries));
  const ZipReader reader(path);
  ASSERT_EQ(reader.members().size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ZipMember& member = reader.members()[i];
    EXPECT_EQ(member.name, entries[i].name);
    EXPECT_EQ(member.declared_size, entries[i].content.size()) << member.name;
    // libzip checks each member's CRC as it reads it to the end.
    EXPECT_EQ(reader.read(member, 1u << 26), entries[i].content) << member.name;
  }
}

// Members of one chunk deflate exactly as write_zip deflates them, so the
// whole archive must be the one zip_bytes builds: every header field, the
// modification time and the member order included.
TEST_F(ChunkedZipTest, ArchiveOfSingleChunkMembersIsTheOneZipBytesBuilds) {
  const std::vector<std::vector<ZipEntry>> cases = {
      {{"one.txt", "a"}},
      {{"README.txt", "read me\n"},
       {"manifest.json", sample_json_lines(5000)},
       {"noise.bin", pseudo_random(CHUNK - 1)}},
      {{"Zo\u00eb \u2014 deck.json", "{\"name\": \"Zo\u00eb\"}"}, {"empty.txt", ""}},
      {{"logs/", ""}, {"logs/Player.log", sample_json_lines(3000)}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::string expected;
    std::string built;
    // Members carry a time stamp, so a pass counts only if both archives were built within one
    // second. After five tries the last pair is compared anyway.
    for (int attempt = 0; attempt < 5; ++attempt) {
      const std::time_t before = std::time(nullptr);
      expected = zip_bytes(cases[i]);
      built = parallel_zip_bytes(cases[i]);
      if (std::time(nullptr) == before) break;
    }
    // Comparing inside EXPECT_TRUE keeps a failure from printing both archives in full.
    EXPECT_TRUE(built == expected) << "case " << i;
  }
}

TEST_F(ChunkedZipTest, BytesDoNotDependOnTheWorkerCount) {
  // These make 1, 8 and 3 chunks, so even eight workers have more chunks than they can take at
  // once, and chunks may finish out of order.
  const std::vector<ZipEntry> entries = {{"README.txt", "read me\n"},
                                         {"package.json", sample_json_lines(7 * CHUNK + 123)},
                                         {"noise.bin", pseudo_random(2 * CHUNK + 5)}};
  std::string one;
  std::string eight;
  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::time_t before = std::time(nullptr);
    setenv("TOVRIN_WORKERS", "1", 1);
    one = parallel_zip_bytes(entries);
    setenv("TOVRIN_WORKERS", "8", 1);
    eight = parallel_zip_bytes(entries);
    if (std::time(nullptr) == before) break;
  }
  EXPECT_EQ(one, eight);
}

TEST_F(ChunkedZipTest, RefusesNamesGivenTwiceAndChunksThatDoNotCoverTheContent) {
  EXPECT_THROW(parallel_zip_bytes({{"a.txt", "one"}, {"a.txt", "two"}}), ArchiveError);
  const std::vector<ZipEntry> entries = {{"a.txt", sample_json_lines(CHUNK + 1)}};
  // CHUNK + 1 bytes need two chunks and only the first is supplied. The next call supplies no
  // chunk list at all for its one entry.
  EXPECT_THROW(chunked_zip_bytes(entries, {{deflate_chunk(entries[0].content, 0)}}, std::time(nullptr)), ArchiveError);
  EXPECT_THROW(chunked_zip_bytes(entries, {}, std::time(nullptr)), ArchiveError);
}

}  // namespace
}  // namespace tovrin
