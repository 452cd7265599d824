// Workflow records of saved packages: the save that writes the record and
// moves the pointer, the full verification of a load, the listing's
// untrusted rows, notices with their dismissal and restoration, the
// migration of the earlier layout under its receipt, and the hostile ZIPs
// and workflow files that must be refused without blocking or exhausting
// memory.
#include "deckworks/deck_build_workflow.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <functional>

#include "common/archive.h"
#include "common/files.h"
#include "common/hashing.h"
#include "deckworks/collection_snapshots.h"
#include "deckworks/deck_package_fixtures.h"
#include "deckworks/deckworks_storage.h"
#include "state/temp_folder.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using namespace deck_package_fixtures;

const std::string OTHER_SNAPSHOT_ID = "5e5e5e5e-5e5e-4e5e-8e5e-5e5e5e5e5e5e";

// Both fields are empty when the work finished without being refused, so a test that expects a
// refusal then fails on both comparisons.
struct Refusal {
  std::string message;
  std::string code;
};

// Only DeckWorkflowStorageError is turned into a value. An exception of another type passes
// through and fails the test, so a refusal raised as the wrong type cannot look like an expected
// one.
Refusal refusal(const std::function<void()>& work) {
  try {
    work();
    return {"", ""};
  } catch (const DeckWorkflowStorageError& error) {
    return {error.what(), error.code()};
  }
}

// Puts `snapshot` into the collection store as it would have been
// confirmed, optionally as the profile's current one.
void store_snapshot(const fs::path& data_root, const Json& snapshot, bool current) {
  const fs::path folder = collection_profile_folder(data_root, PROFILE_ID);
  // Serialised once, because the pointer's snapshot_sha256 has to be the hash of exactly the bytes
  // that are written to the snapshot file.
  const std::string bytes = canonical_json_bytes(snapshot);
  const std::string id = snapshot["snapshot_id"].get<std::string>();
  write_file(folder / "snapshots" / (id + ".json"), bytes);
  // A snapshot that is not current is still stored under its id, and the profile's existing
  // pointer, if there is one, stays as it was.
  if (!current) return;
  Json pointer = Json::object();
  pointer["schema"] = CURRENT_COLLECTION_SCHEMA;
  pointer["profile_id"] = PROFILE_ID;
  pointer["snapshot_id"] = id;
  pointer["snapshot_sha256"] = sha256_hex(bytes);
  write_file(folder / "current.json", canonical_json_bytes(pointer));
}

// One raw ZIP member, for archives the writer would never make.
struct RawMember {
  // The cases below fill this struct by position, as in {"PROVENANCE.json", plain, 0x12345678},
  // where the third value is the checksum. Reordering the fields would change what those cases
  // build.
  std::string name;
  std::string data;                        // as stored (deflated when `method` is 8)
  std::uint32_t crc = 0;                   // 0: the CRC of `data`
  // Replaces only the uncompressed size in the headers; the compressed size is always the real
  // length of `data`, so the archive can still be walked member by member.
  std::uint64_t declared_size = UINT64_MAX;  // default: data's size
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
};

// ZIP numbers are little-endian, so the low byte goes first: 0x1234 becomes the bytes 34 12. The
// wider writers split their value and call this one, low half first, which makes the signature
// 0x04034b50 come out as 50 4b 03 04, or "PK" and two control bytes.
void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v & 0xffff));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}
void put64(std::string& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v & 0xffffffff));
  put32(out, static_cast<std::uint32_t>(v >> 32));
}

// Writes the members as they are: duplicate names, wrong checksums,
// encryption flags and declared sizes above 4 GiB (as a ZIP64 extra field).
void write_raw_zip(const fs::path& path, const std::vector<RawMember>& members) {
  // Local headers with their data and the central directory grow side by side and are joined at
  // the end. The central directory therefore starts at local.size(), which is the offset the end
  // record gives.
  std::string local;
  std::string central;
  for (const RawMember& m : members) {
    const std::uint32_t crc =
        m.crc ? m.crc : static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(m.data.data()),
                                                           static_cast<uInt>(m.data.size())));
    const std::uint64_t size = m.declared_size == UINT64_MAX ? m.data.size() : m.declared_size;
    // The comparison includes 0xffffffff itself, because in a 32-bit size field that value means
    // "look in the ZIP64 extra field" and cannot stand for a real size.
    const bool zip64 = size >= 0xffffffffu;
    // Taken before this member's header is appended, so it points at the header's first byte. With
    // two members named PROVENANCE.json holding "{}", the first is at 0 and the second at 30 + 15
    // + 2 = 47.
    const std::uint32_t offset = static_cast<std::uint32_t>(local.size());
    std::string extra;
    if (zip64) {
      put16(extra, 1);
      put16(extra, 16);
      // The extra field holds the uncompressed size first and the compressed size second, the
      // reverse of their order in the headers below.
      put64(extra, size);
      put64(extra, m.data.size());
    }
    // Both headers share the middle fields in the same order. The central one adds a version in
    // front and five fields after the lengths, ending with the offset of the local header.
    for (std::string* out : {&local, &central}) {
      const bool is_central = out == &central;
      put32(*out, is_central ? 0x02014b50 : 0x04034b50);
      if (is_central) put16(*out, 45);
      put16(*out, zip64 ? 45 : 20);
      put16(*out, m.flags);
      put16(*out, m.method);
      put16(*out, 0);
      put16(*out, 0x21);
      put32(*out, crc);
      put32(*out, zip64 ? 0xffffffffu : static_cast<std::uint32_t>(m.data.size()));
      put32(*out, zip64 ? 0xffffffffu : static_cast<std::uint32_t>(size));
      put16(*out, static_cast<std::uint16_t>(m.name.size()));
      put16(*out, static_cast<std::uint16_t>(extra.size()));
      if (is_central) {
        put16(*out, 0);
        put16(*out, 0);
        put16(*out, 0);
        put32(*out, 0);
        put32(*out, offset);
      }
      *out += m.name;
      *out += extra;
      // Member data follows the local header only; the central directory refers back to it by
      // offset.
      if (!is_central) *out += m.data;
    }
  }
  std::string end;
  put32(end, 0x06054b50);
  put16(end, 0);
  put16(end, 0);
  // 100,000 members are written here as 65,535, the value that sends a reader to the ZIP64 end
  // record for the real count.
  const auto count = static_cast<std::uint16_t>(std::min<std::size_t>(members.size(), 0xffff));
  put16(end, count);
  put16(end, count);
  put32(end, static_cast<std::uint32_t>(central.size()));
  put32(end, static_cast<std::uint32_t>(local.size()));
  put16(end, 0);
  std::string bytes = local + central;
  if (members.size() >= 0xffff) {
    // ZIP64 end record and locator for a member count past 16 bits.
    std::string end64;
    put32(end64, 0x06064b50);
    // The record's size leaves out its own signature and this size field: 2 + 2 + 4 + 4 bytes and
    // four 8-byte numbers make 44.
    put64(end64, 44);
    put16(end64, 45);
    put16(end64, 45);
    put32(end64, 0);
    put32(end64, 0);
    put64(end64, members.size());
    put64(end64, members.size());
    put64(end64, central.size());
    put64(end64, local.size());
    std::string locator;
    put32(locator, 0x07064b50);
    put32(locator, 0);
    // `bytes` still ends with the central directory here, so its size is the offset at which the
    // ZIP64 end record will start. Appending that record first would make the locator point past
    // it.
    put64(locator, bytes.size());
    put32(locator, 1);
    bytes += end64 + locator;
    // Bytes 8 to 11 are the two 16-bit member counts, after four bytes of signature and four of
    // disk numbers.
    end.replace(8, 4, std::string(4, '\xff'));
  }
  write_file(path, bytes + end);
}

// Negative window bits give a bare deflate stream without the zlib header and trailer, which is
// the form ZIP method 8 stores. The output buffer is sized from compressBound, so a single call
// with Z_FINISH can take the whole input, and total_out then trims the buffer to what was written.
std::string raw_deflate(const std::string& bytes) {
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  std::string out(compressBound(static_cast<uLong>(bytes.size())) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Each test starts with its own temporary folder, a package already saved in exports and the
// matching snapshot as the profile's current one. No workflow exists until the test calls save().
class DeckBuildWorkflowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    built_ = standard_describe();
    preview_ = preview_deck_build_package(built_.input);
    // The preview's own hash is passed as the confirmed one, so the saved package is exactly what
    // was previewed.
    zip_ = save_confirmed_deck_build_package(preview_, exports(), preview_.package_sha256);
    FactProjectionOptions options;
    options.format_id = "standard";
    options.play_mode = "best_of_three";
    projection_ = project_deck_validation_facts(lookup(), {68500}, options);
    store_snapshot(data_root(), built_.input.snapshot, /*current=*/true);
  }

  fs::path data_root() const { return folder_ / "data root"; }
  fs::path exports() const { return folder_ / "exports"; }
  fs::path workflows() const { return deck_build_workflow_folder(data_root(), PROFILE_ID); }
  // The package id doubles as the workflow id, which is why record files and listed rows are
  // looked up with it.
  const std::string& id() const { return preview_.package_id; }
  fs::path record_file(const std::string& workflow_id) const {
    return workflows() / "records" / (workflow_id + ".json");
  }
  // Reads the fixture's members at the time of the call, so a test can change projection_ and save
  // again to offer other content under the same id.
  fs::path save() {
    return save_deck_build_workflow(data_root(), built_.request, built_.input.snapshot, projection_, zip_,
                                    preview_.package_sha256);
  }
  Json stored(const fs::path& path) const { return parse_json_untrusted(read_file(path)); }

  testing::TempFolder folder_;
  Built built_;
  DeckBuildPackagePreview preview_;
  fs::path zip_;
  FactProjection projection_;
};

// The steps build on one another's files: a first save, both ways of loading, a repeat with the
// same inputs, and last a save that conflicts.
TEST_F(DeckBuildWorkflowTest, SavesTheRecordAndPointerAndLoadsThemVerified) {
  const fs::path record_path = save();
  EXPECT_EQ(record_path, record_file(id()));
  const std::string bytes = read_file(record_path);
  const Json record = parse_json_untrusted(bytes);
  // Parsing and serialising again must give the same bytes, which shows that the file on disk is
  // in canonical form.
  EXPECT_EQ(bytes, canonical_json_bytes(record));
  ASSERT_EQ(record.size(), 10u);
  EXPECT_EQ(record["schema"], "tovrin-deck-build-workflow/2");
  EXPECT_EQ(record["workflow_id"], id());
  EXPECT_EQ(record["snapshot_sha256"], sha256_hex(canonical_json_bytes(built_.input.snapshot)));
  EXPECT_EQ(record["package"], (Json{{"content_sha256", preview_.package_sha256}, {"path", zip_.string()}}));
  EXPECT_EQ(record["reference_deck"], nullptr);
  EXPECT_EQ(record["projection"].size(), 5u);

  // The pointer names the record and also carries the hash of its file bytes, so it is bound to
  // one exact content and not just to an id.
  const Json pointer = stored(workflows() / "current.json");
  EXPECT_EQ(pointer, (Json{{"profile_id", PROFILE_ID},
                           {"schema", "tovrin-current-deck-build-workflow/1"},
                           {"workflow_id", id()},
                           {"workflow_sha256", sha256_hex(bytes)}}));

  const DeckBuildWorkflowRecord loaded = load_deck_build_workflow(data_root(), PROFILE_ID, id());
  EXPECT_EQ(canonical_json_bytes(loaded.request), canonical_json_bytes(built_.request.request));
  EXPECT_EQ(loaded.package_path, zip_);
  EXPECT_EQ(loaded.package_sha256, preview_.package_sha256);
  EXPECT_EQ(canonical_json_bytes(loaded.snapshot), canonical_json_bytes(built_.input.snapshot));
  EXPECT_FALSE(loaded.legacy_migrated);
  EXPECT_EQ(canonical_json_bytes(loaded.fact_projection().to_json()), canonical_json_bytes(projection_.to_json()));
  const std::optional<DeckBuildWorkflowRecord> current = load_current_deck_build_workflow(data_root(), PROFILE_ID);
  ASSERT_TRUE(current);
  EXPECT_EQ(current->record, record);

  // The same inputs again: the record is accepted, the pointer rewritten.
  fs::remove(workflows() / "current.json");
  // With the pointer gone, the comparison that follows can only pass if this save writes it again.
  EXPECT_EQ(save(), record_path);
  EXPECT_EQ(stored(workflows() / "current.json"), pointer);

  // Other content under the same id: refused, both files as they were.
  const std::string pointer_bytes = read_file(workflows() / "current.json");
  // The extra warning alters the projection while the id, which comes from the package, stays the
  // same. That makes the next save a conflict and not a new record.
  projection_.warnings.push_back("Another warning.");
  const Refusal other = refusal([&] { save(); });
  EXPECT_EQ(other.message, "Workflow ID already exists with different content.");
  EXPECT_EQ(other.code, "verification_failed");
  EXPECT_EQ(read_file(record_path), bytes);
  EXPECT_EQ(read_file(workflows() / "current.json"), pointer_bytes);
}

TEST_F(DeckBuildWorkflowTest, ListsUntrustedRowsWithoutOpeningPackages) {
  // Before the first save the listing has to come back empty and must not throw.
  EXPECT_TRUE(list_deck_build_workflow_candidates(data_root(), PROFILE_ID).rows.empty());
  save();
  fs::remove(zip_);  // the listing never opens it
  const WorkflowCandidates listed = list_deck_build_workflow_candidates(data_root(), PROFILE_ID);
  ASSERT_EQ(listed.rows.size(), 1u);
  // The deleted package must not lead to a warning either.
  EXPECT_TRUE(listed.warnings.empty());
  const WorkflowCandidateRow& row = listed.rows[0];
  EXPECT_EQ(row.workflow_id, id());
  EXPECT_EQ(row.request_id, built_.request.request["request_id"]);
  EXPECT_EQ(row.created_at_utc, CREATED_AT);
  EXPECT_EQ(row.format_id, "standard");
  EXPECT_EQ(row.player_request_text, built_.request.request["player_request_text"]);
}

TEST_F(DeckBuildWorkflowTest, RefusesHostileZipsWithTheirCodes) {
  EXPECT_EQ(saved_deck_package_sha256(zip_), preview_.package_sha256);
  std::vector<ZipEntry> reversed;
  // Inserting at the front turns the member order round. The hash expected for this archive is
  // unchanged, so it must depend on the members and not on their order in the file.
  for (const auto& [name, bytes] : preview_.files) reversed.insert(reversed.begin(), {name, bytes});
  write_zip(folder_ / "reordered.zip", reversed);
  EXPECT_EQ(saved_deck_package_sha256(folder_ / "reordered.zip"), preview_.package_sha256);

  const std::string missing = "Saved package is missing from its reviewed location.";
  const std::string unsafe = "Saved package has an unsafe or duplicate member list.";
  // Ends in a colon because a varying detail follows, which is why the cases compare prefixes and
  // not whole messages.
  const std::string unverifiable = "Saved package could not be verified: ";
  ::mkfifo((folder_ / "fifo.zip").c_str(), 0600);
  fs::create_directories(folder_ / "folder.zip");
  // Names run from "m0" to "m99999" with no data. The number is above 65,535, so write_raw_zip
  // takes its ZIP64 branch.
  std::vector<RawMember> many(100'000);
  for (std::size_t i = 0; i < many.size(); ++i) many[i].name = "m" + std::to_string(i);
  const std::string plain = "{}";
  // 64 MiB of zeros, 67,108,864 bytes, which deflate shrinks to a small fraction of that.
  const std::string bomb = raw_deflate(std::string(64u << 20, '\0'));
  // `make` runs only when its case is reached, so each archive is built just before it is checked.
  // The lambdas capture locals by reference and must not outlive this test.
  struct Case {
    std::string name;
    std::function<fs::path()> make;
    std::string message;  // a prefix
    std::string code;
  };
  // Reading a FIFO without a writer would block and /dev/zero never ends, so these paths have to
  // be refused for not being regular files before their content is read. They share the code of a
  // file that does not exist.
  const std::vector<Case> cases = {
      {"no file", [&] { return folder_ / "absent.zip"; }, missing, "package_missing"},
      {"a FIFO", [&] { return folder_ / "fifo.zip"; }, missing, "package_missing"},
      {"a folder", [&] { return folder_ / "folder.zip"; }, missing, "package_missing"},
      {"a device", [&] { return fs::path("/dev/zero"); }, missing, "package_missing"},
      {"no ZIP",
       [&] {
         write_file(folder_ / "text.zip", "PK but not really");
         return folder_ / "text.zip";
       },
       unverifiable, "package_unverifiable"},
      {"a parent path",
       [&] {
         write_raw_zip(folder_ / "parent.zip", {{"../evil", plain}});
         return folder_ / "parent.zip";
       },
       unsafe, "verification_failed"},
      {"a folder part",
       [&] {
         // This path stays inside the archive's folder and is refused all the same: member names
         // must be flat.
         write_raw_zip(folder_ / "nested.zip", {{"a/b", plain}});
         return folder_ / "nested.zip";
       },
       unsafe, "verification_failed"},
      {"a duplicate name",
       [&] {
         write_raw_zip(folder_ / "twice.zip", {{"PROVENANCE.json", plain}, {"PROVENANCE.json", plain}});
         return folder_ / "twice.zip";
       },
       unsafe, "verification_failed"},
      {"no members",
       [&] {
         // Leaves just the 22-byte end record. An empty member list is refused with the same
         // message as an unsafe one.
         write_raw_zip(folder_ / "empty.zip", {});
         return folder_ / "empty.zip";
       },
       unsafe, "verification_failed"},
      {"a bad CRC",
       [&] {
         write_raw_zip(folder_ / "crc.zip", {{"PROVENANCE.json", plain, 0x12345678}});
         return folder_ / "crc.zip";
       },
       unverifiable, "package_unverifiable"},
      {"an encrypted member",
       [&] {
         RawMember member{"PROVENANCE.json", plain};
         // Bit 0 of the flags marks a member as encrypted; the data itself stays plain, so the
         // flag alone must cause the refusal.
         member.flags = 1;
         write_raw_zip(folder_ / "encrypted.zip", {member});
         return folder_ / "encrypted.zip";
       },
       unverifiable, "package_unverifiable"},
      {"a member declaring 10 GB",
       [&] {
         RawMember member{"PROVENANCE.json", plain};
         // Above the 32-bit limit, so the size goes into the ZIP64 extra field, while the file
         // really holds two bytes for this member.
         member.declared_size = 10'000'000'000ull;
         write_raw_zip(folder_ / "huge.zip", {member});
         return folder_ / "huge.zip";
       },
       unverifiable, "package_unverifiable"},
      {"a deflate bomb",
       [&] {
         RawMember member{"PROVENANCE.json", bomb};
         member.method = 8;
         // The member claims 1,000 bytes but inflates to 67,108,864, so the declared size cannot
         // be relied on to limit the output.
         member.declared_size = 1000;
         // Any value but 0 keeps write_raw_zip from filling in a checksum of the deflated bytes.
         member.crc = 1;
         write_raw_zip(folder_ / "bomb.zip", {member});
         return folder_ / "bomb.zip";
       },
       unverifiable, "package_unverifiable"},
      {"100,000 members",
       [&] {
         write_raw_zip(folder_ / "many.zip", many);
         return folder_ / "many.zip";
       },
       unverifiable, "package_unverifiable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = c.make();
    const Refusal got = refusal([&] { saved_deck_package_sha256(path); });
    // If the package were accepted the message would be empty and differ from the prefix; the full
    // text is printed on failure because only its start is compared.
    EXPECT_EQ(got.message.substr(0, c.message.size()), c.message) << got.message;
    EXPECT_EQ(got.code, c.code);
  }
}

}  // namespace
}  // namespace tovrin
