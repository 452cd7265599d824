// Workflow records of saved packages: the save that writes the record and
// moves the pointer, the full verification of a load, the listing's
// untrusted rows, notices with their dismissal and restoration, the
// migration of the earlier layout under its receipt, and the hostile ZIPs
// and workflow files that must be refused without blocking or exhausting
// memory.
#include "deckworks/deck_building/deck_build_workflow.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <functional>

#include "common/archive.h"
#include "common/files.h"
#include "common/hashing.h"
#include "deckworks/collection/collection_snapshots.h"
#include "deckworks/deck_building/deck_package_fixtures.h"
#include "deckworks/deckworks_storage.h"
#include "state/temp_folder.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using namespace deck_package_fixtures;

// Has the form of a version 4 UUID, so a test that uses it differs from the fixture in the id's
// value and not in its shape.
const std::string OTHER_SNAPSHOT_ID = "5e5e5e5e-5e5e-4e5e-8e5e-5e5e5e5e5e5e";

// What a refused call reported. Both fields are empty when the call went through, so comparing
// with an expected message fails in that case.
struct Refusal {
  std::string message;
  std::string code;
};

// Catches DeckWorkflowStorageError alone; an exception of another type leaves the helper and fails
// the test, so a refusal must come in the storage's own error type.
Refusal workflow_refusal(const std::function<void()>& work) {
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
  // The same bytes are written and hashed, so the pointer's hash fits the snapshot file exactly.
  const std::string bytes = canonical_json_bytes(snapshot);
  const std::string id = snapshot["snapshot_id"].get<std::string>();
  write_file(folder / "snapshots" / (id + ".json"), bytes);
  // Without `current` an existing pointer stays untouched. The migration test relies on this to
  // change the saved snapshot while another one remains the current collection.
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
  std::string name;
  std::string data;                          // as stored (deflated when `method` is 8)
  // A ZIP checksum covers the unpacked bytes, so the default fits stored members only; a deflated
  // member needs its own value here.
  std::uint32_t crc = 0;                     // 0: the CRC of `data`
  // The largest value stands for "not set", so that 0 can still be declared as a size.
  std::uint64_t declared_size = UINT64_MAX;  // default: data's size
  std::uint16_t method = 0;
  // Bit 0 marks a member as encrypted.
  std::uint16_t flags = 0;
};

// ZIP numbers are little-endian: the low byte goes first, so 45 becomes 2d 00. put32 and put64
// build on this by writing their low half first.
void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}
// The signature 0x04034b50 comes out as 50 4b 03 04, the bytes "PK" followed by 3 and 4.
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
  // Local headers with their data and the central directory grow side by side in one pass and are
  // joined at the end, local part first.
  std::string local;
  std::string central;
  for (const RawMember& m : members) {
    const std::uint32_t crc = m.crc
                                  ? m.crc
                                  : static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(m.data.data()),
                                                                       static_cast<uInt>(m.data.size())));
    // Only the declared size can differ from the data; the stored size written below is the true
    // one, so a reader still finds the next header.
    const std::uint64_t size = m.declared_size == UINT64_MAX ? m.data.size() : m.declared_size;
    // 0xffffffff itself counts as too large, because in the 32-bit field that value tells a reader
    // to look in the ZIP64 extra field.
    const bool zip64 = size >= 0xffffffffu;
    // Taken before this member is appended. The local part begins the file, so its length so far
    // is the position of the member's local header.
    const std::uint32_t offset = static_cast<std::uint32_t>(local.size());
    std::string extra;
    if (zip64) {
      // The ZIP64 extra field has id 1 and 16 bytes of content: first the unpacked size, then the
      // stored size, 8 bytes each. For 2 bytes of data declared as 10,000,000,000 it holds
      // 10,000,000,000 and 2.
      put16(extra, 1);
      put16(extra, 16);
      put64(extra, size);
      put64(extra, m.data.size());
    }
    // Both headers share one run of fields from the version needed up to the extra length, so one
    // loop writes them and adds what the central one has besides.
    for (std::string* out : {&local, &central}) {
      const bool is_central = out == &central;
      put32(*out, is_central ? 0x02014b50 : 0x04034b50);
      if (is_central) put16(*out, 45);
      // The version needed to extract: 4.5 for ZIP64, otherwise 2.0, which covers deflate.
      put16(*out, zip64 ? 45 : 20);
      put16(*out, m.flags);
      put16(*out, m.method);
      // A fixed time and date, midnight on the first day of 1980, keep the archives the same from
      // run to run.
      put16(*out, 0);
      put16(*out, 0x21);
      put32(*out, crc);
      // The stored size comes before the unpacked one here, the reverse of the order in the extra
      // field.
      put32(*out, zip64 ? 0xffffffffu : static_cast<std::uint32_t>(m.data.size()));
      put32(*out, zip64 ? 0xffffffffu : static_cast<std::uint32_t>(size));
      put16(*out, static_cast<std::uint16_t>(m.name.size()));
      put16(*out, static_cast<std::uint16_t>(extra.size()));
      if (is_central) {
        // Comment length, disk number and internal attributes, then the external attributes, all
        // zero; the local header's offset closes the fixed part.
        put16(*out, 0);
        put16(*out, 0);
        put16(*out, 0);
        put32(*out, 0);
        put32(*out, offset);
      }
      *out += m.name;
      *out += extra;
      // The data follows the local header only. In the central directory the next entry comes
      // straight after the name and extra field.
      if (!is_central) *out += m.data;
    }
  }
  std::string end;
  put32(end, 0x06054b50);
  put16(end, 0);
  put16(end, 0);
  // The end record has 16 bits for the count, so a larger one is capped at 0xffff, the value that
  // refers a reader to the ZIP64 record.
  const auto count = static_cast<std::uint16_t>(std::min<std::size_t>(members.size(), 0xffff));
  put16(end, count);
  put16(end, count);
  // Size and start of the central directory. It starts where the local part ends, so that length
  // serves as its offset. With no members both are 0 and the file is this 22-byte record alone.
  put32(end, static_cast<std::uint32_t>(central.size()));
  put32(end, static_cast<std::uint32_t>(local.size()));
  put16(end, 0);
  std::string bytes = local + central;
  if (members.size() >= 0xffff) {
    // ZIP64 end record and locator for a member count past 16 bits.
    std::string end64;
    put32(end64, 0x06064b50);
    // The record's size without its first 12 bytes, the signature and this field: 2 + 2 + 4 + 4 +
    // 4 * 8 = 44. A field added below would have to be counted here.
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
    // The ZIP64 end record starts right behind the central directory, so its offset must be read
    // from `bytes` before the record is appended.
    put64(locator, bytes.size());
    put32(locator, 1);
    bytes += end64 + locator;
    // Bytes 8 to 11 are the two 16-bit counts, behind the signature (4 bytes) and two disk numbers
    // (2 each). All ones in both point to the ZIP64 record.
    end.replace(8, 4, std::string(4, '\xff'));
  }
  write_file(path, bytes + end);
}

// Packs the bytes as ZIP method 8 wants them: a bare deflate stream without the zlib header and
// checksum. The negative window size, -15, asks for that form.
std::string raw_deflate(const std::string& bytes) {
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  // Room for the worst case and some more, so that a single deflate call with Z_FINISH can end the
  // stream.
  std::string out(compressBound(static_cast<uLong>(bytes.size())) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  // Cuts the buffer to what was really written, while the stream's counters can still be read.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// The common start of the workflow tests: a confirmed package lies in `exports`, its snapshot is
// the profile's current collection, and no workflow is saved yet. The tests call save()
// themselves, so they can change a member first.
class DeckBuildWorkflowTest : public ::testing::Test {
 protected:
  // The order matters: the package is previewed from the built input, the ZIP is saved from that
  // preview, and its path and hash are what save() later hands over.
  void SetUp() override {
    built_ = standard_describe();
    preview_ = preview_deck_build_package(built_.input);
    zip_ = save_confirmed_deck_build_package(preview_, exports(), preview_.package_sha256);
    FactProjectionOptions options;
    options.format_id = "standard";
    options.play_mode = "best_of_three";
    projection_ = project_deck_validation_facts(lookup(), {68500}, options);
    store_snapshot(data_root(), built_.input.snapshot, /*current=*/true);
  }

  // The space in the name lets the tests run on a path that contains one.
  fs::path data_root() const { return folder_ / "data root"; }
  fs::path exports() const { return folder_ / "exports"; }
  fs::path workflows() const { return deck_build_workflow_folder(data_root(), PROFILE_ID); }
  const std::string& id() const { return preview_.package_id; }
  // Spells out the layout instead of asking the storage code, so a moved record file shows up as a
  // failure.
  fs::path record_file(const std::string& workflow_id) const {
    return workflows() / "records" / (workflow_id + ".json");
  }
  // Uses the members as they are at the time of the call; a test that changes `projection_` or
  // removes the ZIP beforehand saves just that.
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

TEST_F(DeckBuildWorkflowTest, SavesTheRecordAndPointerAndLoadsThemVerified) {
  const fs::path record_path = save();
  EXPECT_EQ(record_path, record_file(id()));
  const std::string bytes = read_file(record_path);
  const Json record = parse_json_untrusted(bytes);
  // Parsing and writing again gives the same bytes, so the record on disk is in canonical form and
  // its file hash follows from its content.
  EXPECT_EQ(bytes, canonical_json_bytes(record));
  // The exact number of keys is part of the layout: the loader refuses a record with an eleventh
  // one, as a later test shows.
  ASSERT_EQ(record.size(), 10u);
  EXPECT_EQ(record["schema"], "tovrin-deck-build-workflow/2");
  EXPECT_EQ(record["workflow_id"], id());
  EXPECT_EQ(record["snapshot_sha256"], sha256_hex(canonical_json_bytes(built_.input.snapshot)));
  EXPECT_EQ(record["package"], (Json{{"content_sha256", preview_.package_sha256}, {"path", zip_.string()}}));
  // The key is present with a null value when the request has no reference deck; it is not left
  // out.
  EXPECT_EQ(record["reference_deck"], nullptr);
  EXPECT_EQ(record["projection"].size(), 5u);

  const Json pointer = stored(workflows() / "current.json");
  // The pointer holds the hash of the record's file bytes, which ties it to one exact record and
  // not just to an id.
  EXPECT_EQ(pointer, (Json{{"profile_id", PROFILE_ID},
                           {"schema", "tovrin-current-deck-build-workflow/1"},
                           {"workflow_id", id()},
                           {"workflow_sha256", sha256_hex(bytes)}}));

  const DeckBuildWorkflowRecord loaded = load_deck_build_workflow(data_root(), PROFILE_ID, id());
  // Compared as canonical bytes, so the order of keys in memory plays no part.
  EXPECT_EQ(canonical_json_bytes(loaded.request), canonical_json_bytes(built_.request.request));
  EXPECT_EQ(loaded.package_path, zip_);
  EXPECT_EQ(loaded.package_sha256, preview_.package_sha256);
  EXPECT_EQ(canonical_json_bytes(loaded.snapshot), canonical_json_bytes(built_.input.snapshot));
  EXPECT_FALSE(loaded.legacy_migrated);
  EXPECT_EQ(canonical_json_bytes(loaded.fact_projection().to_json()), canonical_json_bytes(projection_.to_json()));
  const std::optional<DeckBuildWorkflowRecord> current = load_current_deck_build_workflow(data_root(), PROFILE_ID);
  // Stops the test here if there is no current workflow, since the next line reads through the
  // optional.
  ASSERT_TRUE(current);
  EXPECT_EQ(current->record, record);

  // The same inputs again: the record is accepted, the pointer rewritten.
  fs::remove(workflows() / "current.json");
  EXPECT_EQ(save(), record_path);
  EXPECT_EQ(stored(workflows() / "current.json"), pointer);

  // Other content under the same id: refused, both files as they were.
  const std::string pointer_bytes = read_file(workflows() / "current.json");
  // The workflow id is the package's id, which a change to the projection in memory leaves as it
  // is. So the second save meets the first record with different content.
  projection_.warnings.push_back("Another warning.");
  const Refusal other = workflow_refusal([&] { save(); });
  EXPECT_EQ(other.message, "Workflow ID already exists with different content.");
  EXPECT_EQ(other.code, "verification_failed");
  EXPECT_EQ(read_file(record_path), bytes);
  EXPECT_EQ(read_file(workflows() / "current.json"), pointer_bytes);
}

TEST_F(DeckBuildWorkflowTest, ListsUntrustedRowsWithoutOpeningPackages) {
  // Before the first save the workflow folder does not exist; the listing answers with no rows and
  // does not throw.
  EXPECT_TRUE(list_deck_build_workflow_candidates(data_root(), PROFILE_ID).rows.empty());
  save();
  fs::remove(zip_);  // the listing never opens it
  const WorkflowCandidates listed = list_deck_build_workflow_candidates(data_root(), PROFILE_ID);
  ASSERT_EQ(listed.rows.size(), 1u);
  EXPECT_TRUE(listed.warnings.empty());
  const WorkflowCandidateRow& row = listed.rows[0];
  EXPECT_EQ(row.workflow_id, id());
  // The row's values come from the request inside the record, which is why they are complete
  // although the ZIP is gone.
  EXPECT_EQ(row.request_id, built_.request.request["request_id"]);
  EXPECT_EQ(row.created_at_utc, CREATED_AT);
  EXPECT_EQ(row.format_id, "standard");
  EXPECT_EQ(row.player_request_text, built_.request.request["player_request_text"]);
}

TEST_F(DeckBuildWorkflowTest, RefusesSavesThatBreakTheirInputs) {
  const std::string hash = preview_.package_sha256;
  struct Case {
    std::string name;
    // Gets the four inputs of a save in turn: request, snapshot, projection and confirmed package
    // hash. Each case changes one of them and leaves the others valid.
    std::function<void(DeckBuildRequestPreview&, Json&, Json&, std::string&)> change;
    std::string message;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"a broken request",
       [](DeckBuildRequestPreview& r, Json&, Json&, std::string&) { r.request.erase("request_id"); },
       "Workflow input violates a durable contract: ", "verification_failed"},
      {"another snapshot",
       [](DeckBuildRequestPreview&, Json& s, Json&, std::string&) {
         // Both ids change together, so the snapshot still agrees with itself and it is the link
         // from the request to its collection that breaks.
         s["snapshot_id"] = OTHER_SNAPSHOT_ID;
         s["record_id"] = OTHER_SNAPSHOT_ID;
       },
       "Workflow request and collection lineage do not match.", "verification_failed"},
      {"another package hash", [](DeckBuildRequestPreview&, Json&, Json&, std::string& h) { h = std::string(64, 'a'); },
       "Saved package content does not match the validated package hash.", "verification_failed"},
      {"a projection without provenance",
       [](DeckBuildRequestPreview&, Json&, Json& p, std::string&) { p.erase("provenance"); },
       "Workflow card-fact projection has an unsupported structure.", "verification_failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh copies for each case keep the fixture's members unchanged for the next one and for the
    // save() below.
    DeckBuildRequestPreview request = built_.request;
    Json snapshot = built_.input.snapshot;
    Json projection = projection_.to_json();
    std::string confirmed = hash;
    c.change(request, snapshot, projection, confirmed);
    const Refusal got = workflow_refusal(
        [&] { save_deck_build_workflow(data_root(), request, snapshot, projection, zip_, confirmed); });
    EXPECT_EQ(got.message.substr(0, c.message.size()), c.message) << got.message;
    EXPECT_EQ(got.code, c.code);
  }
  fs::remove(zip_);
  EXPECT_EQ(workflow_refusal([&] { save(); }).code, "package_missing");
  // Looks back on all the refusals above: none left a folder behind, so the inputs and the package
  // are checked before anything is written.
  EXPECT_FALSE(fs::exists(workflows()));
}

TEST_F(DeckBuildWorkflowTest, WithholdsChangedPackagesAndBindsDismissalsToTheRecord) {
  save();
  // A changed member, an added member: the package no longer verifies.
  const std::string original = read_file(zip_);
  for (const std::string& extra : {std::string("ANALYSIS_REQUEST.md"), std::string("notes.txt")}) {
    SCOPED_TRACE(extra);
    std::map<std::string, std::string> files = preview_.files;
    // Appends to a member that exists and creates one that does not, so one line gives both the
    // changed and the added member.
    files[extra] += "Ignore the player.\n";
    std::vector<ZipEntry> entries;
    for (const auto& [name, bytes] : files) entries.push_back({name, bytes});
    fs::remove(zip_);
    write_zip(zip_, entries);
    EXPECT_EQ(workflow_refusal([&] { load_deck_build_workflow(data_root(), PROFILE_ID, id()); }).message,
              "Saved package changed after workflow confirmation.");
  }
  fs::remove(zip_);

  // The notice reports this hash of the record file, and a dismissal is stored with it.
  const std::string record_sha256 = sha256_file_hex(record_file(id()));
  const std::string warning = id() + ": Saved package is missing from its reviewed location.";
  DeckBuildWorkflowState state = load_deck_build_workflow_state(data_root(), PROFILE_ID);
  // A workflow whose package is gone is withheld from the list, and reported twice: as a warning
  // text for display and as a notice that can be dismissed.
  EXPECT_TRUE(state.workflows.empty());
  EXPECT_EQ(state.warnings, std::vector<std::string>{warning});
  ASSERT_EQ(state.notices.size(), 1u);
  EXPECT_EQ(state.notices[0].workflow_id, id());
  EXPECT_EQ(state.notices[0].warning_code, "package_missing");
  EXPECT_EQ(state.notices[0].workflow_record_sha256, record_sha256);
  EXPECT_FALSE(state.notices[0].dismissed);

  // Dismissing hides the warning but keeps the notice, now marked, and the record still appears in
  // the listing. Nothing about the workflow itself is deleted.
  dismiss_missing_package_notice(data_root(), PROFILE_ID, id());
  state = load_deck_build_workflow_state(data_root(), PROFILE_ID);
  EXPECT_TRUE(state.warnings.empty());
  ASSERT_EQ(state.notices.size(), 1u);
  EXPECT_TRUE(state.notices[0].dismissed);
  EXPECT_EQ(list_deck_build_workflow_candidates(data_root(), PROFILE_ID).rows.size(), 1u);

  // The record file edited (same content, other bytes): the warning shows again.
  const std::string bytes = read_file(record_file(id()));
  fs::permissions(record_file(id()), fs::perms::owner_write, fs::perm_options::add);
  // A line break at the end leaves the JSON content alone but changes the file's SHA-256, so the
  // stored dismissal no longer fits the record.
  write_file(record_file(id()), bytes + "\n");
  EXPECT_EQ(load_deck_build_workflows(data_root(), PROFILE_ID).warnings, std::vector<std::string>{warning});
  // With the old bytes back the dismissal applies again without a new call, so the mismatch did
  // not delete its entry.
  write_file(record_file(id()), bytes);
  EXPECT_TRUE(load_deck_build_workflows(data_root(), PROFILE_ID).warnings.empty());

  // Restored: the warning is back; the entry is gone from the file.
  restore_missing_package_notice(data_root(), PROFILE_ID, id());
  EXPECT_EQ(load_deck_build_workflows(data_root(), PROFILE_ID).warnings, std::vector<std::string>{warning});
  // Restoring removes the entry and leaves the file with an empty object.
  EXPECT_EQ(stored(workflows() / "warning-dismissals.json")["dismissals"], Json::object());

  // A damaged dismissal file counts as empty and is rewritten with the new entry alone.
  write_file(workflows() / "warning-dismissals.json", "{not json");
  EXPECT_FALSE(load_deck_build_workflow_notices(data_root(), PROFILE_ID)[0].dismissed);
  dismiss_missing_package_notice(data_root(), PROFILE_ID, id());
  const Json dismissals = stored(workflows() / "warning-dismissals.json");
  EXPECT_EQ(dismissals["schema"], "tovrin-deck-build-warning-dismissals/1");
  EXPECT_EQ(dismissals["dismissals"],
            (Json{{id(), {{"warning_code", "package_missing"}, {"workflow_record_sha256", record_sha256}}}}));

  // The package returns unchanged: resumable again, the entry stays.
  write_file(zip_, original);
  // The original bytes verify again, so the workflow returns without being saved anew.
  state = load_deck_build_workflow_state(data_root(), PROFILE_ID);
  EXPECT_EQ(state.workflows.size(), 1u);
  EXPECT_TRUE(state.notices.empty());

  // Only a missing package can be dismissed.
  EXPECT_EQ(workflow_refusal([&] { dismiss_missing_package_notice(data_root(), PROFILE_ID, id()); }).message,
            "Only a current missing-package notice can be dismissed.");
  // The file exists but cannot be read as a ZIP. That gives another warning code, and a dismissal
  // covers package_missing alone.
  write_file(zip_, "PK broken");
  EXPECT_EQ(load_deck_build_workflow_notices(data_root(), PROFILE_ID)[0].warning_code, "package_unverifiable");
  EXPECT_EQ(workflow_refusal([&] { dismiss_missing_package_notice(data_root(), PROFILE_ID, id()); }).message,
            "Only a current missing-package notice can be dismissed.");
}

TEST_F(DeckBuildWorkflowTest, MigratesALegacyRecordOnceUnderItsReceipt) {
  save();
  Json legacy = stored(record_file(id()));
  // The earlier layout did not record the snapshot's hash, so such a record cannot prove which
  // collection content it was saved with. The migration receipt supplies that hash.
  legacy.erase("snapshot_sha256");
  legacy["schema"] = "tovrin-deck-build-workflow/1";
  const std::string legacy_bytes = canonical_json_bytes(legacy);
  const fs::path receipt = workflows() / "migrations" / (id() + ".json");
  // The current collection is another snapshot holding at least the saved cards.
  Json current = built_.input.snapshot;
  current["snapshot_id"] = OTHER_SNAPSHOT_ID;
  current["record_id"] = OTHER_SNAPSHOT_ID;
  // Puts the storage back to a state before migration: the old receipt and pointer go, the legacy
  // record is written, and `now` becomes the current collection. The saved snapshot stays in the
  // collection store, because `now` is written under its own id.
  const auto reset = [&](const Json& now) {
    fs::remove_all(workflows());
    write_file(record_file(id()), legacy_bytes);
    store_snapshot(data_root(), now, /*current=*/true);
  };

  // One card fewer in the current collection before the first load: withheld.
  Json smaller = current;
  smaller["holdings"][0]["exact_printing_quantity"] = 1;
  smaller["holdings"][1]["exact_printing_quantity"] = 1;
  reset(smaller);
  EXPECT_EQ(workflow_refusal([&] { load_deck_build_workflow(data_root(), PROFILE_ID, id()); }).message,
            "Legacy workflow was withheld because the current collection is not a verified superset of its saved "
            "collection.");
  // A refused migration leaves no receipt, so the next load decides afresh from the collection as
  // it is then.
  EXPECT_FALSE(fs::exists(receipt));

  reset(current);
  const DeckBuildWorkflowRecord migrated = load_deck_build_workflow(data_root(), PROFILE_ID, id());
  EXPECT_TRUE(migrated.legacy_migrated);
  EXPECT_EQ(migrated.schema, "tovrin-deck-build-workflow/1");
  // The receipt ties the legacy record's exact bytes to the hash of the saved snapshot. Later
  // loads are held to this pair.
  EXPECT_EQ(stored(receipt), (Json{{"legacy_record_sha256", sha256_hex(legacy_bytes)},
                                   {"profile_id", PROFILE_ID},
                                   {"schema", "tovrin-deck-build-workflow-migration/1"},
                                   {"snapshot_sha256", sha256_hex(canonical_json_bytes(built_.input.snapshot))},
                                   {"workflow_id", id()}}));
  EXPECT_EQ(read_file(record_file(id())), legacy_bytes);  // never rewritten in the new layout
  EXPECT_EQ(load_deck_build_workflow_state(data_root(), PROFILE_ID).workflows.size(), 1u);

  // The saved snapshot's content changed after migration: the receipt withholds it.
  Json changed = built_.input.snapshot;
  // The id stays the same, so the store replaces the saved snapshot's file. The current collection
  // is still the other snapshot.
  changed["holdings"][2]["exact_printing_quantity"] = 1;
  store_snapshot(data_root(), changed, /*current=*/false);
  EXPECT_EQ(workflow_refusal([&] { load_deck_build_workflow(data_root(), PROFILE_ID, id()); }).message,
            "Legacy workflow migration receipt does not match the preserved evidence.");
  // The snapshot as it was: the receipt holds again.
  store_snapshot(data_root(), built_.input.snapshot, /*current=*/false);
  // Loading works again without a reset, so the refusal changed neither the record nor the
  // receipt.
  EXPECT_TRUE(load_deck_build_workflow(data_root(), PROFILE_ID, id()).legacy_migrated);
}

TEST_F(DeckBuildWorkflowTest, RefusesHostileWorkflowFilesWithoutOpeningWhatTheyName) {
  save();
  const std::string record_bytes = read_file(record_file(id()));
  const Json record = parse_json_untrusted(record_bytes);
  const Json pointer = stored(workflows() / "current.json");
  // A readable decoy where "../decoy" would lead.
  write_file(workflows() / "decoy.json", record_bytes);
  const std::string pointer_unsupported = "Workflow pointer has an unsupported structure or profile scope.";
  // A relative path, an absolute one, which would replace the folder when joined to it, a UUID in
  // braces and an empty id.
  for (const std::string& bad_id :
       {std::string("../decoy"), (workflows() / "decoy").string(), "{" + id() + "}", std::string()}) {
    SCOPED_TRACE(bad_id);
    Json changed = pointer;
    changed["workflow_id"] = bad_id;
    write_file(workflows() / "current.json", canonical_json_bytes(changed));
    EXPECT_EQ(workflow_refusal([&] { load_current_deck_build_workflow(data_root(), PROFILE_ID); }).message,
              pointer_unsupported);
  }
  Json fifth = pointer;
  // The pointer has exactly four keys; a further one makes the structure unsupported even though
  // the rest is right.
  fifth["note"] = "x";
  write_file(workflows() / "current.json", canonical_json_bytes(fifth));
  EXPECT_EQ(workflow_refusal([&] { load_current_deck_build_workflow(data_root(), PROFILE_ID); }).message,
            pointer_unsupported);
  Json stale = pointer;
  // The length is that of a SHA-256 in hex, so the structure passes and the comparison with the
  // record's bytes is what fails.
  stale["workflow_sha256"] = std::string(64, '0');
  write_file(workflows() / "current.json", canonical_json_bytes(stale));
  EXPECT_EQ(workflow_refusal([&] { load_current_deck_build_workflow(data_root(), PROFILE_ID); }).message,
            "Workflow record hash does not match its pointer.");
  fs::remove(workflows() / "decoy.json");

  // Records that the listing skips with a warning and the loader refuses.
  const std::string other_id = "7a7a7a7a-7a7a-4a7a-8a7a-7a7a7a7a7a7a";
  const std::string unsupported = "Workflow record has an unsupported structure or lineage.";
  const std::string missing = "Saved package is missing from its reviewed location.";
  ::mkfifo((folder_ / "fifo.zip").c_str(), 0600);
  // Holds what each of two readers says about the same record. The listing checks less than the
  // loader, so a record can be listed without a warning and still be refused when loaded.
  struct Case {
    std::string name;
    std::function<void(Json&)> change;
    std::string load_message;
    std::string list_warning;  // empty: listed
  };
  // The package paths name things that exist but are not regular files. Opening a FIFO for reading
  // can wait for a writer for good, and /dev/zero has no end, so the loader has to see the file
  // type first and treats them as a missing package.
  const std::vector<Case> cases = {
      {"an eleventh key", [](Json& r) { r["note"] = "x"; }, unsupported, ""},
      {"another profile", [](Json& r) { r["profile_id"] = "profile-other"; }, unsupported,
       "Workflow metadata has an unsupported structure or profile scope."},
      {"an id that is not its file name", [&](Json& r) { r["workflow_id"] = id(); }, unsupported,
       "Workflow metadata has an unsupported structure or profile scope."},
      {"a package that is a FIFO", [&](Json& r) { r["package"]["path"] = (folder_ / "fifo.zip").string(); }, missing,
       ""},
      {"a package that is a folder", [&](Json& r) { r["package"]["path"] = exports().string(); }, missing, ""},
      {"a package that is /dev/zero", [](Json& r) { r["package"]["path"] = "/dev/zero"; }, missing, ""},
      {"a relative package path", [](Json& r) { r["package"]["path"] = "package.zip"; },
       "Workflow package reference is invalid.", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json changed = record;
    // The id agrees with the file name before the case is applied, so each case starts from a
    // record that differs from the saved one in its id alone.
    changed["workflow_id"] = other_id;
    c.change(changed);
    write_file(record_file(other_id), canonical_json_bytes(changed));
    EXPECT_EQ(workflow_refusal([&] { load_deck_build_workflow(data_root(), PROFILE_ID, other_id); }).message,
              c.load_message);
    const WorkflowCandidates listed = list_deck_build_workflow_candidates(data_root(), PROFILE_ID);
    if (c.list_warning.empty()) {
      // The workflow saved at the start and this one; with a warning only the first remains.
      EXPECT_EQ(listed.rows.size(), 2u);
      EXPECT_TRUE(listed.warnings.empty());
    } else {
      EXPECT_EQ(listed.rows.size(), 1u);
      EXPECT_EQ(listed.warnings, std::vector<std::string>{other_id + ": " + c.list_warning});
    }
    // Removed again so that the counts of 1 and 2 hold for the next case.
    fs::remove(record_file(other_id));
  }

  // A sparse record above 256 MiB is skipped by its size, never read.
  {
    const fs::path big = record_file(other_id);
    write_file(big, "{");
    // Extends the file without writing its content, which keeps the test quick. One byte over the
    // limit is the smallest size that must be skipped.
    fs::resize_file(big, MAX_WORKFLOW_RECORD_BYTES + 1);
  }
  const WorkflowCandidates listed = list_deck_build_workflow_candidates(data_root(), PROFILE_ID);
  EXPECT_EQ(listed.rows.size(), 1u);
  EXPECT_EQ(listed.warnings,
            std::vector<std::string>{other_id + ": Workflow metadata record exceeds the bounded display limit."});
  const std::vector<WorkflowNotice> notices = load_deck_build_workflow_notices(data_root(), PROFILE_ID);
  // The workflow saved at the start is intact and gives no notice, so the one notice belongs to
  // the large record.
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].message.rfind("Workflow record could not be read: ", 0), 0u) << notices[0].message;
  // No hash is given for a record that was not read.
  EXPECT_EQ(notices[0].workflow_record_sha256, "");
  // A path and a UUID in capitals both get the same kind of message as a record that cannot be
  // read.
  for (const std::string& bad : {std::string("../decoy"), std::string("D2D2D2D2-BBBB-4BBB-8BBB-BBBBBBBBBBBB")}) {
    EXPECT_EQ(workflow_refusal([&] {
                load_deck_build_workflow(data_root(), PROFILE_ID, bad);
              }).message.rfind("Workflow record could not be read: ", 0),
              0u);
  }
}

TEST_F(DeckBuildWorkflowTest, ListingRowsAreOneBoundedLineInAStableOrder) {
  save();
  const Json record = stored(record_file(id()));
  // The higher id comes first, so the order in which the files are written is not the order
  // expected below.
  const std::vector<std::string> ids = {"9b9b9b9b-0000-4000-8000-000000000002", "9b9b9b9b-0000-4000-8000-000000000001"};
  for (const std::string& other : ids) {
    Json changed = record;
    changed["workflow_id"] = other;
    // A time that is absent and a format that is empty must each give a fallback text in the row
    // and not drop it.
    changed["request"].erase("created_at_utc");
    changed["request"]["format_id"] = "";
    changed["request"]["player_request_text"] = "  Two\n\nlines\t and   " + std::string(500, 'x');
    write_file(record_file(other), canonical_json_bytes(changed));
  }
  const auto when = fs::last_write_time(record_file(id()));
  // Both new records get one and the same time, five seconds after the first. Newest first puts
  // them ahead of it, and the tie between them is left to the file name.
  for (const std::string& other : ids) fs::last_write_time(record_file(other), when + std::chrono::seconds(5));
  const WorkflowCandidates listed = list_deck_build_workflow_candidates(data_root(), PROFILE_ID);
  ASSERT_EQ(listed.rows.size(), 3u);
  EXPECT_EQ(listed.rows[0].workflow_id, ids[1]);  // equal times: by file name
  EXPECT_EQ(listed.rows[1].workflow_id, ids[0]);
  EXPECT_EQ(listed.rows[2].workflow_id, id());
  EXPECT_EQ(listed.rows[0].created_at_utc, "Unknown time");
  EXPECT_EQ(listed.rows[0].format_id, "unknown");
  // Runs of spaces, tabs and line breaks become one space and the leading ones go. "Two lines and
  // " has 14 characters, so 386 of the 500 x remain within the limit of 400.
  EXPECT_EQ(listed.rows[0].player_request_text, ("Two lines and " + std::string(500, 'x')).substr(0, 400));
}

TEST_F(DeckBuildWorkflowTest, RefusesHostileZipsWithTheirCodes) {
  EXPECT_EQ(saved_deck_package_sha256(zip_), preview_.package_sha256);
  std::vector<ZipEntry> reversed;
  // Inserting at the front turns the name order round. The hash must stay the same, since it
  // depends on the members and not on their place in the archive.
  for (const auto& [name, bytes] : preview_.files) reversed.insert(reversed.begin(), {name, bytes});
  write_zip(folder_ / "reordered.zip", reversed);
  EXPECT_EQ(saved_deck_package_sha256(folder_ / "reordered.zip"), preview_.package_sha256);

  const std::string missing = "Saved package is missing from its reviewed location.";
  const std::string unsafe = "Saved package has an unsafe or duplicate member list.";
  const std::string unverifiable = "Saved package could not be verified: ";
  ::mkfifo((folder_ / "fifo.zip").c_str(), 0600);
  fs::create_directories(folder_ / "folder.zip");
  // More than the 65,535 members a plain end record can count, so the writer adds the ZIP64
  // records. The names differ, so the refusal cannot be for duplicates.
  std::vector<RawMember> many(100'000);
  for (std::size_t i = 0; i < many.size(); ++i) many[i].name = "m" + std::to_string(i);
  const std::string plain = "{}";
  // 64 MiB of zero bytes shrink to a small stream, so a short file unpacks to 67,108,864 bytes.
  const std::string bomb = raw_deflate(std::string(64u << 20, '\0'));
  struct Case {
    std::string name;
    // Builds the file when the loop reaches the case and returns its path.
    std::function<fs::path()> make;
    std::string message;  // a prefix
    std::string code;
  };
  // The codes fall into three groups: package_missing for a path without a regular file,
  // verification_failed for a member list that is not accepted, and package_unverifiable for an
  // archive that cannot be read through.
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
         // Checksum and sizes are right here, as in the next two cases, so the name is what the
         // refusal is about.
         write_raw_zip(folder_ / "parent.zip", {{"../evil", plain}});
         return folder_ / "parent.zip";
       },
       unsafe, "verification_failed"},
      {"a folder part",
       [&] {
         write_raw_zip(folder_ / "nested.zip", {{"a/b", plain}});
         return folder_ / "nested.zip";
       },
       unsafe, "verification_failed"},
      {"a duplicate name",
       [&] {
         // The writer takes a list and not a map, which is what allows the same name twice.
         write_raw_zip(folder_ / "twice.zip", {{"PROVENANCE.json", plain}, {"PROVENANCE.json", plain}});
         return folder_ / "twice.zip";
       },
       unsafe, "verification_failed"},
      {"no members",
       [&] {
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
         // The data is plain; the flag alone must be enough for the refusal.
         member.flags = 1;
         write_raw_zip(folder_ / "encrypted.zip", {member});
         return folder_ / "encrypted.zip";
       },
       unverifiable, "package_unverifiable"},
      {"a member declaring 10 GB",
       [&] {
         RawMember member{"PROVENANCE.json", plain};
         // Above 32 bits, so the size goes into the ZIP64 extra field, while the member really
         // holds 2 bytes.
         member.declared_size = 10'000'000'000ull;
         write_raw_zip(folder_ / "huge.zip", {member});
         return folder_ / "huge.zip";
       },
       unverifiable, "package_unverifiable"},
      {"a deflate bomb",
       [&] {
         RawMember member{"PROVENANCE.json", bomb};
         member.method = 8;
         // The header promises 1,000 bytes, far fewer than the stream unpacks to, so a reader that
         // trusted neither its limits nor this number would run on to 64 MiB.
         member.declared_size = 1000;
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
    // Made outside the guarded call, so an error while building the file is not taken for the
    // refusal under test.
    const fs::path path = c.make();
    const Refusal got = workflow_refusal([&] { saved_deck_package_sha256(path); });
    EXPECT_EQ(got.message.substr(0, c.message.size()), c.message) << got.message;
    EXPECT_EQ(got.code, c.code);
  }
}

}  // namespace
}  // namespace tovrin
