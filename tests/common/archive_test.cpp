/*
 * Checks gzip compression, two streaming gzip readers and zip reading and writing by round trips,
 * damaged inputs and size caps. The plain gzip_decompress is the yardstick for streaming: a reader
 * must give its text, or fail with its exact message, whatever the step sizes. The zip tests write
 * an archive, open it with ZipReader, then pass entries of its member list back to read or
 * extract_to. Tests that touch the disk share a fixture that hands each one an empty directory and
 * deletes it afterwards.
 */
#include "common/archive.h"

#include "common/files.h"
#include "support/sample_bytes.h"
#include "support/sanitized_tree.h"
#include "support/shared_data.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace tovrin {
namespace {
namespace fs = std::filesystem;

// Text that compresses well but is not one repeated byte.
std::string sample_text(std::size_t size) {
  // The numbers run 0, 7919, 5831 and so on, and repeat only after 10007 lines, about 99 KB. That
  // is further back than deflate's 32 KB window reaches, so long texts don't collapse into one
  // repeated match.
  std::string out;
  for (long long i = 0; out.size() < size; ++i) out += "line " + std::to_string(i * 7919 % 10007) + "\n";
  // Cuts the last line to give exactly the size asked for. A shorter text is therefore a prefix of
  // a longer one, which the read-ahead test relies on.
  out.resize(size);
  return out;
}

using tovrin::testing::pseudo_random;

// gzip_decompress's text, or its error (and no text).
std::pair<std::string, std::string> decompressed_or_error(const std::string& input) {
  try {
    // The empty second string is what marks success. Empty text can't mark failure, because empty
    // input also decompresses to empty text.
    return {gzip_decompress(input), ""};
  } catch (const ArchiveError& error) {
    return {"", error.what()};
  }
}

TEST(GzipTest, RoundTripsAssortedContent) {
  // The three-byte string needs its explicit length, since a plain literal would end at the
  // leading zero byte and test an empty string again.
  const std::string inputs[] = {"", "a", std::string("\0\x01\xff", 3), sample_text(3 * 1024 * 1024 + 5),
                                pseudo_random(700 * 1024)};
  for (const std::string& input : inputs) {
    const std::string packed = gzip_compress(input);
    // A gzip member has a header of at least 10 bytes and a trailer of 8, so even empty input
    // can't pack into fewer than 18. The two bytes checked next are the gzip signature.
    ASSERT_GE(packed.size(), 18u);
    EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>(packed[1]), 0x8b);
    EXPECT_EQ(gzip_decompress(packed), input) << input.size() << " bytes";
  }
}

TEST(GzipTest, ReadsConcatenatedMembersAndZeroPadding) {
  // The middle member holds no text, so a reader that took an empty result for the end would lose
  // "second".
  const std::string joined = gzip_compress("first,") + gzip_compress("") + gzip_compress("second");
  EXPECT_EQ(gzip_decompress(joined), "first,second");
  EXPECT_EQ(gzip_decompress(joined + std::string(512, '\0')), "first,second");
  // No member at all counts as empty text, not as a truncated file.
  EXPECT_EQ(gzip_decompress(""), "");
}

TEST(GzipTest, RefusesCorruptTruncatedAndForeignInput) {
  const std::string good = gzip_compress(sample_text(100000));
  std::string flipped = good;
  // Damages the middle of the compressed data, well away from header and trailer. The fault may
  // show as an invalid code or only as a wrong check sum, and both must end in ArchiveError.
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x55);
  std::string bad_crc = good;
  // The trailer is four bytes of check sum followed by four of length, so the sixth byte from the
  // end lies in the check sum. The compressed data stays intact and only the final comparison can
  // fail.
  bad_crc[bad_crc.size() - 6] = static_cast<char>(bad_crc[bad_crc.size() - 6] ^ 0x01);
  // The two cuts stop at different places: one loses just the length field, the other keeps only
  // the 10-byte header. The last case shows that zero padding ends the file: a valid member behind
  // it is refused.
  const std::string cases[] = {
      flipped,
      bad_crc,
      good.substr(0, good.size() - 4),
      good.substr(0, 10),
      "plain text, not gzip",
      good + "garbage",
      good + std::string(4, '\0') + gzip_compress("x"),
  };
  for (const std::string& input : cases) {
    EXPECT_THROW(gzip_decompress(input), ArchiveError) << input.size() << " bytes";
  }
}

// What the streaming readers are held to gzip_decompress over, made from
// the whole member `good`: nothing, the member, members one after another
// with padding behind them, a cut end, a wrong check sum and bytes behind.
std::vector<std::string> streamed_gzip_inputs(const std::string& good) {
  std::string bad_crc = good;
  bad_crc[bad_crc.size() - 6] = static_cast<char>(bad_crc[bad_crc.size() - 6] ^ 0x01);
  // The failing inputs here break only after all the compressed data of the first member, so a
  // streaming reader may already have handed out text when it throws.
  return {
      "",
      good,
      gzip_compress("first,") + gzip_compress("") + gzip_compress("second") + std::string(9, '\0'),
      good.substr(0, good.size() - 4),
      bad_crc,
      good + "garbage",
  };
}

// Read a piece at a time, the data and the text may be cut anywhere: the
// reader gives gzip_decompress's text, or its very error.
TEST(GzipTest, ReadsInPiecesWhatItReadsWhole) {
  const std::string good = gzip_compress(sample_text(100000));
  std::vector<std::string> inputs = streamed_gzip_inputs(good);
  // When this arrives one byte at a time, the zeros and the member behind them come in separate
  // pieces, so the reader has to remember that padding has begun.
  inputs.push_back(good + std::string(4, '\0') + gzip_compress("x"));
  for (const std::string& input : inputs) {
    const auto [whole, failure] = decompressed_or_error(input);
    // The last step offers the whole input as one piece. The added 1 keeps the step above zero for
    // the empty input.
    for (const std::size_t in_step : {std::size_t{1}, std::size_t{7}, input.size() + 1}) {
      for (const std::size_t out_step : {std::size_t{1}, std::size_t{4093}, std::size_t{1} << 20}) {
        std::size_t offset = 0;
        // Hands out the next piece and moves offset on first, which is why the view starts at
        // offset - size. Once the input is used up the size is 0, and that empty view signals the
        // end. The views point into input, which outlives the reader.
        GzipReader reader([&]() -> std::string_view {
          const std::size_t size = std::min(in_step, input.size() - offset);
          offset += size;
          return {input.data() + offset - size, size};
        });
        std::string text;
        std::string buffer(out_step, '\0');
        // A read may fill less than the buffer, so only the returned count is appended, and 0 ends
        // the loop. Getting there is right only if the whole-input call succeeded too. After a
        // throw the messages are compared, not the text gathered so far.
        try {
          while (const std::size_t size = reader.read(buffer.data(), buffer.size())) text.append(buffer, 0, size);
          EXPECT_TRUE(failure.empty()) << in_step << " " << out_step << " " << failure;
          EXPECT_EQ(text, whole) << in_step << " " << out_step;
        } catch (const ArchiveError& error) {
          EXPECT_EQ(error.what(), failure) << in_step << " " << out_step;
        }
      }
    }
  }
}

// Inflated on its own thread ahead of the reader, over more pieces than it
// keeps ahead: the same text or the same error, and a reader dropped
// part-way stops the thread.
TEST(GzipTest, ReadsAheadWhatItReadsWhole) {
  const std::string good = gzip_compress(sample_text(3 * 1024 * 1024 + 11));
  std::string flipped = good;
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x55);
  std::vector<std::string> inputs = streamed_gzip_inputs(good);
  inputs.push_back(flipped);
  inputs.push_back("plain text, not gzip");
  for (const std::string& input : inputs) {
    const auto [whole, failure] = decompressed_or_error(input);
    // The steps range from a single byte to 8 MiB, more than the largest text here, so one read
    // can ask for everything at once.
    for (const std::size_t out_step :
         {std::size_t{1}, std::size_t{4093}, std::size_t{300} * 1024, std::size_t{8} << 20}) {
      // A byte at a time through megabytes is millions of reads: the
      // sanitized tree makes them on the whole text only, and meets the
      // failing inputs' errors in larger steps.
      if (out_step == 1 && input != good && tovrin::testing::in_sanitized_tree()) continue;
      GzipReadAhead reader(input);
      std::string text;
      std::string buffer(out_step, '\0');
      try {
        while (const std::size_t size = reader.read(buffer.data(), buffer.size())) text.append(buffer, 0, size);
        EXPECT_TRUE(failure.empty()) << input.size() << " " << out_step << " " << failure;
        EXPECT_EQ(text, whole) << input.size() << " " << out_step;
        // Reading again after the end must keep returning 0 instead of blocking or throwing.
        EXPECT_EQ(reader.read(buffer.data(), buffer.size()), 0u);
      } catch (const ArchiveError& error) {
        EXPECT_EQ(error.what(), failure) << input.size() << " " << out_step;
      }
    }
  }
  // Only 4096 of about 3 MiB are read before this goes out of scope. The stop has no assertion of
  // its own: the test can finish only if the destructor returns. It is declared after good, so it
  // is destroyed before the data it was given.
  GzipReadAhead dropped(good);
  std::string buffer(4096, '\0');
  EXPECT_EQ(dropped.read(buffer.data(), buffer.size()), buffer.size());
  EXPECT_EQ(buffer, sample_text(4096));
}

TEST(GzipTest, CapsDecompressedSize) {
  const std::string input = sample_text(1000000);
  const std::string packed = gzip_compress(input);
  // The cap is inclusive: 1000000 bytes pass under a cap of 1000000 and fail under 999999.
  EXPECT_EQ(gzip_decompress(packed, input.size()), input);
  EXPECT_THROW(gzip_decompress(packed, input.size() - 1), ArchiveError);
  // The cap covers the members' sum. "ab" alone fits in 2, but "c" brings the total to 3.
  EXPECT_THROW(gzip_decompress(gzip_compress("ab") + gzip_compress("c"), 2), ArchiveError);
}

// Gives each test a directory named after the process and the test, so tests running side by side
// in separate processes don't touch each other's files.
class ArchiveFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tovrin_archive_test_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so an interrupted earlier run may have left files under the same
    // name.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(ArchiveFileTest, ReadsGzipFileInPiecesAndNamesBadFile) {
  const std::string input = sample_text(2 * 1024 * 1024 + 3);
  write_file(dir_ / "Player.log.gz", gzip_compress(input));
  EXPECT_EQ(read_gzip_file(dir_ / "Player.log.gz"), input);
  EXPECT_THROW(read_gzip_file(dir_ / "Player.log.gz", 1024), ArchiveError);
  write_file(dir_ / "broken.gz", "not gzip");
  // Caught by hand because the message matters here: it has to name the file. FAIL leaves the test
  // at once if nothing is thrown.
  try {
    read_gzip_file(dir_ / "broken.gz");
    FAIL() << "corrupt file accepted";
  } catch (const ArchiveError& error) {
    EXPECT_NE(std::string(error.what()).find("broken.gz"), std::string::npos);
  }
  EXPECT_THROW(read_gzip_file(dir_ / "missing.gz"), ArchiveError);
}

TEST(GzipRealLogTest, DecompressesSharedLogsToTheirRecordedSize) {
  const fs::path logs = fs::path(TOVRIN_SHARED_DIR) / "real-logs";
  if (!fs::is_directory(logs)) TOVRIN_SKIP_WITHOUT_SHARED_DATA() << "No real logs at " << logs;
  int seen = 0;
  for (const auto& entry : fs::directory_iterator(logs)) {
    // extension() returns only the last suffix, so "Player.log.gz" gives ".gz".
    if (entry.path().extension() != ".gz") continue;
    ++seen;
    const std::string packed = read_file(entry.path());
    // A gzip member ends with its uncompressed length modulo 2^32, lowest byte first: 00 00 10 00
    // means 1048576. It describes the last member only, so the comparison suits logs packed as a
    // single member.
    const auto* tail = reinterpret_cast<const unsigned char*>(packed.data() + packed.size() - 4);
    // The top byte is widened to unsigned before the shift, because as a plain int a value of 128
    // or more would shift into the sign bit.
    const std::uint32_t recorded = tail[0] | (tail[1] << 8) | (tail[2] << 16) | (std::uint32_t(tail[3]) << 24);
    const std::string text = read_gzip_file(entry.path());
    EXPECT_EQ(static_cast<std::uint32_t>(text.size()), recorded) << entry.path();
    EXPECT_EQ(text, gzip_decompress(packed)) << entry.path();
  }
  if (seen == 0) TOVRIN_SKIP_WITHOUT_SHARED_DATA() << "No .log.gz files in " << logs;
}

// Rewrites the uncompressed size of every member in both the local and the
// central headers, as a crafted archive would.
void forge_declared_size(const fs::path& path, std::uint32_t size) {
  std::string bytes = read_file(path);
  // Stores size lowest byte first, as zip headers do: 1000 is 0x3E8 and becomes E8 03 00 00.
  const auto put32 = [&](std::size_t at) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((size >> (8 * i)) & 0xff);
  };
  for (std::size_t i = 0; i + 4 <= bytes.size(); ++i) {
    // The length field sits 22 bytes into a local header but 24 into a central one, which carries
    // an extra two-byte version field. Both are changed so that the two headers still agree.
    if (bytes.compare(i, 4, "PK\x03\x04") == 0) put32(i + 22);
    if (bytes.compare(i, 4, "PK\x01\x02") == 0) put32(i + 24);
  }
  atomic_replace(path, bytes);
}

TEST_F(ArchiveFileTest, ListsMembersInArchiveOrderWithDeclaredSizes) {
  const fs::path zip = dir_ / "logs.zip";
  const std::string big = sample_text(300000);
  // The names are deliberately out of alphabetical order, so a list sorted by name would fail. A
  // trailing slash is what makes an entry a directory.
  write_zip(zip, {{"z-last-name.log", "zzz"},
                  {"folder/", ""},
                  {"folder/Player.log", big},
                  {"empty.txt", ""},
                  {"caf\xC3\xA9.log", "utf8"}});
  ZipReader reader(zip);
  const auto& members = reader.members();
  ASSERT_EQ(members.size(), 5u);
  const std::vector<std::string> names = {"z-last-name.log", "folder/", "folder/Player.log", "empty.txt",
                                          "caf\xC3\xA9.log"};
  const std::vector<std::uint64_t> sizes = {3, 0, big.size(), 0, 4};
  const std::vector<bool> directories = {false, true, false, false, false};
  for (std::size_t i = 0; i < members.size(); ++i) {
    EXPECT_EQ(members[i].name, names[i]);
    EXPECT_EQ(members[i].index, i);
    EXPECT_EQ(members[i].declared_size, sizes[i]) << names[i];
    EXPECT_EQ(members[i].is_directory, directories[i]) << names[i];
    EXPECT_FALSE(members[i].encrypted);
  }
  EXPECT_LT(members[2].compressed_size, big.size());
  // Each cap equals the member's exact size, down to 0 for the empty file, so reaching the cap
  // must not count as exceeding it.
  EXPECT_EQ(reader.read(members[2], big.size()), big);
  EXPECT_EQ(reader.read(members[0], 3), "zzz");
  EXPECT_EQ(reader.read(members[3], 0), "");
}

TEST_F(ArchiveFileTest, ReadRefusesMemberLargerThanCallersCap) {
  const fs::path zip = dir_ / "a.zip";
  write_zip(zip, {{"Player.log", sample_text(5000)}});
  ZipReader reader(zip);
  // One byte under the member's 5000. The refused extraction must not leave an empty target behind
  // either.
  EXPECT_THROW(reader.read(reader.members()[0], 4999), ArchiveError);
  EXPECT_THROW(reader.extract_to(reader.members()[0], dir_ / "out.log", 4999), ArchiveError);
  EXPECT_FALSE(fs::exists(dir_ / "out.log"));
}

TEST_F(ArchiveFileTest, MemberInflatingPastDeclaredSizeIsRefusedAndPartialTargetRemoved) {
  const fs::path zip = dir_ / "forged.zip";
  write_zip(zip, {{"Player.log", sample_text(800000)}});
  // The header now promises 1000 bytes while the data still inflates to 800000.
  forge_declared_size(zip, 1000);
  ZipReader reader(zip);
  ASSERT_EQ(reader.members().size(), 1u);
  EXPECT_EQ(reader.members()[0].declared_size, 1000u);
  // The 1 GiB cap is far above both sizes, so the refusal has to come from output passing the
  // declared size.
  EXPECT_THROW(reader.read(reader.members()[0], 1u << 30), ArchiveError);
  EXPECT_THROW(reader.extract_to(reader.members()[0], dir_ / "Player.log", 1u << 30), ArchiveError);
  EXPECT_FALSE(fs::exists(dir_ / "Player.log"));
}

TEST_F(ArchiveFileTest, ExtractsMemberAndNeverOverwrites) {
  const fs::path zip = dir_ / "a.zip";
  const std::string text = sample_text(600000);
  write_zip(zip, {{"Player.log", text}, {"sub/", ""}});
  ZipReader reader(zip);
  reader.extract_to(reader.members()[0], dir_ / "Player.log", text.size());
  EXPECT_EQ(read_file(dir_ / "Player.log"), text);
  write_file(dir_ / "kept.log", "mine");
  // An existing target is an error and keeps its content, even though the member itself is
  // readable and within the cap.
  EXPECT_THROW(reader.extract_to(reader.members()[0], dir_ / "kept.log", text.size()), ArchiveError);
  EXPECT_EQ(read_file(dir_ / "kept.log"), "mine");
  // Extracting a directory member creates the directory. It has no bytes, so a cap of 0 is enough.
  reader.extract_to(reader.members()[1], dir_ / "sub", 0);
  EXPECT_TRUE(fs::is_directory(dir_ / "sub"));
}

TEST_F(ArchiveFileTest, FlagsEncryptedMemberAndRefusesToReadIt) {
  std::uint16_t method = ZIP_EM_AES_256;
  // Which ciphers libzip offers depends on how it was built. AES is tried first, then the
  // traditional cipher, and the test is skipped if neither can encrypt.
  if (!zip_encryption_method_supported(method, 1)) method = ZIP_EM_TRAD_PKWARE;
  if (!zip_encryption_method_supported(method, 1)) GTEST_SKIP() << "libzip cannot write encrypted members.";
  const fs::path zip = dir_ / "locked.zip";
  {
    int code = 0;
    zip_t* archive = zip_open(zip.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    ASSERT_NE(archive, nullptr);
    // libzip uses these buffers without copying them and reads them when zip_close writes the
    // archive, so they must live at least until then.
    static const char PLAIN[] = "open";
    static const char SECRET[] = "secret log";
    zip_source_t* open_source = zip_source_buffer(archive, PLAIN, std::strlen(PLAIN), 0);
    ASSERT_GE(zip_file_add(archive, "open.log", open_source, 0), 0);
    zip_source_t* secret_source = zip_source_buffer(archive, SECRET, std::strlen(SECRET), 0);
    const zip_int64_t index = zip_file_add(archive, "secret.log", secret_source, 0);
    ASSERT_GE(index, 0);
    ASSERT_EQ(zip_file_set_encryption(archive, static_cast<zip_uint64_t>(index), method, "pw"), 0);
    ASSERT_EQ(zip_close(archive), 0);
  }
  ZipReader reader(zip);
  ASSERT_EQ(reader.members().size(), 2u);
  EXPECT_FALSE(reader.members()[0].encrypted);
  EXPECT_TRUE(reader.members()[1].encrypted);
  EXPECT_EQ(reader.read(reader.members()[0], 100), "open");
  // No password is ever given to the reader. The encrypted member fails by itself, while the open
  // one beside it stays readable.
  EXPECT_THROW(reader.read(reader.members()[1], 100), ArchiveError);
  EXPECT_THROW(reader.extract_to(reader.members()[1], dir_ / "secret.log", 100), ArchiveError);
  EXPECT_FALSE(fs::exists(dir_ / "secret.log"));
}

// The bytes built in memory are those write_zip leaves on disk (libzip
// stamps members with the current second, so both are made within one).
TEST_F(ArchiveFileTest, ZipBytesAreTheBytesWriteZipWrites) {
  const std::vector<std::vector<ZipEntry>> cases = {
      {},
      {{"empty.txt", ""}},
      {{"logs/", ""}, {"logs/Player.log", sample_text(300000)}, {"noise.bin", pseudo_random(5000)}},
      {{"README.txt", "read me\n"}, {"Zo\u00eb \u2014 deck.json", "{\"name\": \"Zo\u00eb\"}"}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const fs::path path = dir_ / ("case-" + std::to_string(i) + ".zip");
    std::string written;
    std::string built;
    // If the clock ticked between the two builds their stamps may differ, so both are made again,
    // up to five times. The file is read after the loop and thus belongs to the same pass as
    // built.
    for (int attempt = 0; attempt < 5; ++attempt) {
      const std::time_t before = std::time(nullptr);
      write_zip(path, cases[i]);
      built = zip_bytes(cases[i]);
      if (std::time(nullptr) == before) break;
    }
    written = read_file(path);
    EXPECT_EQ(built, written) << "case " << i;
    ZipReader reader(path);
    // Equal bytes could still be equally wrong, so the archive is also opened and its members
    // counted.
    ASSERT_EQ(reader.members().size(), cases[i].size()) << "case " << i;
  }
}

TEST_F(ArchiveFileTest, RefusesMissingAndCorruptArchives) {
  EXPECT_THROW(ZipReader(dir_ / "missing.zip"), ArchiveError);
  // Starts with the letters of a zip signature but has no central directory, so a check of the
  // first two bytes alone would let it through.
  write_file(dir_ / "junk.zip", "PK not really a zip archive");
  EXPECT_THROW(ZipReader(dir_ / "junk.zip"), ArchiveError);
}

TEST_F(ArchiveFileTest, WritesEmptyArchiveAndRefusesDuplicateNames) {
  write_zip(dir_ / "empty.zip", {});
  ZipReader empty(dir_ / "empty.zip");
  EXPECT_TRUE(empty.members().empty());
  // The repeated name makes the whole call fail, and no archive holding just the first entry may
  // remain on disk.
  EXPECT_THROW(write_zip(dir_ / "dup.zip", {{"a.log", "1"}, {"a.log", "2"}}), ArchiveError);
  EXPECT_FALSE(fs::exists(dir_ / "dup.zip"));
}

}  // namespace
}  // namespace tovrin
