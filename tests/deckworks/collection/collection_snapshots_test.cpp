/*
 * Checks how a reviewed preview is confirmed, stored and loaded again. A confirmation writes a
 * snapshot file named after its id and then a current.json pointer that holds the id and the hash
 * of the file's bytes; a load follows the pointer and checks both. The tests drive this through a
 * real CSV preview and then alter the files by hand, to see which sentence comes back and what
 * stays on disk. The last test covers the record ids and folder keys that those paths are built
 * from.
 */
#include "deckworks/collection/collection_snapshots.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/hashing.h"
#include "deckworks/collection/collection_csv_import.h"
#include "deckworks/collection/collection_fixtures.h"
#include "deckworks/deckworks_storage.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using namespace collection_fixtures;

// The mark is split off because the a of arena_id would be read as part of the hex escape. One id
// resolves and one does not, so the preview is valid with warnings and must still be confirmable.
const std::string IMPORT_CSV =
    "\xEF\xBB\xBF"
    "arena_id,quantity,source_note\r\n68500,4,Lightning Strike\r\n99999,2,\r\n";
const std::string THIRD_SNAPSHOT_ID = "33333333-3333-4333-8333-333333333333";

// Stored records come back with their keys in the canonical order, the
// preview has them in the order it built them: equal as records.
std::string canonical(const std::optional<Json>& record) { return record ? canonical_json_bytes(*record) : "none"; }

class CollectionSnapshotsTest : public ::testing::Test {
 protected:
  // The space in the name is part of the test: the paths must work with it. The folder is not
  // created here, so the first use starts without one.
  fs::path data_root() const { return folder_ / "data root"; }
  fs::path profile_folder() const { return collection_profile_folder(data_root(), PROFILE_ID); }
  fs::path pointer_path() const { return profile_folder() / "current.json"; }
  fs::path snapshot_file(const std::string& id) const { return profile_folder() / "snapshots" / (id + ".json"); }

  // Without `replaces` the preview states that no collection was current when it was built.
  // import.csv lies beside the data root, so clearing the data root does not touch it.
  Json preview(const std::string& snapshot_id, std::optional<std::string> replaces = std::nullopt,
               const std::string& content = IMPORT_CSV) {
    CollectionCsvOptions options = fixed_options(snapshot_id);
    options.replaces_snapshot_id = std::move(replaces);
    return preview_collection_csv(write_csv(folder_, "import.csv", content), PROFILE_ID, definitions(), options);
  }
  // Hands back the preview's own source hash, so the hash comparison passes; the test of the
  // preview checks calls the function directly to make it fail.
  fs::path confirm(const Json& record) {
    return confirm_collection_import(record, data_root(), PROFILE_ID,
                                     record["source_artifact"]["sha256"].get<std::string>());
  }
  // The message of the CollectionStorageError `run` raises, or "".
  static std::string failure(const std::function<void()>& run) {
    try {
      run();
      return "";
    } catch (const CollectionStorageError& error) {
      return error.what();
    }
  }
  std::string load_failure() {
    return failure([&] { load_current_collection_snapshot(data_root(), PROFILE_ID); });
  }

  testing::TempFolder folder_;
};

TEST_F(CollectionSnapshotsTest, ConfirmSavesTheReviewedBytesAndPointsAtThem) {
  // A profile without a pointer has no collection yet, which is an empty result and not an error.
  EXPECT_EQ(canonical(load_current_collection_snapshot(data_root(), PROFILE_ID)), "none");
  const Json record = preview(SNAPSHOT_ID);
  const fs::path saved = confirm(record);

  EXPECT_EQ(saved, snapshot_file(SNAPSHOT_ID));
  // The profile id contains a colon, so the folder is named by the first 24 hex digits of its hash
  // instead.
  EXPECT_EQ(profile_folder().filename().string(), sha256_hex(PROFILE_ID).substr(0, 24));
  EXPECT_EQ(profile_folder().parent_path(), data_root() / "Tovrin" / "data" / "collections");
  const std::string bytes = testing::read_text_file(saved);
  EXPECT_EQ(bytes, canonical_json_bytes(record));  // nothing added or changed on saving
  // The pointer's hash covers the snapshot's bytes as they lie on disk, not the parsed record; a
  // single added blank in the file breaks the match.
  EXPECT_EQ(testing::read_text_file(pointer_path()),
            canonical_json_bytes(Json{{"profile_id", PROFILE_ID},
                                      {"schema", "tovrin-current-collection/1"},
                                      {"snapshot_id", SNAPSHOT_ID},
                                      {"snapshot_sha256", sha256_hex(bytes)}}));
  EXPECT_EQ(canonical(load_current_collection_snapshot(data_root(), PROFILE_ID)), canonical(record));
  EXPECT_EQ(record["source_artifact"]["sha256"], sha256_hex(IMPORT_CSV));
  EXPECT_EQ(record["source_artifact"]["byte_size"], IMPORT_CSV.size());
  EXPECT_EQ(record["holdings"][1]["card_ref"]["identity_state"], "unresolved");

  // What a reviewer opens: the imported file and the data root it made.
  if (const char* artifacts = std::getenv("TOVRIN_TEST_ARTIFACTS"); artifacts && *artifacts) {
    const fs::path out = fs::path(artifacts) / "collection_snapshots";
    // Files of an earlier run must go first, since copying onto existing files without an
    // overwrite option is an error.
    fs::remove_all(out);
    fs::create_directories(out);
    fs::copy_file(folder_ / "import.csv", out / "import.csv");
    fs::copy(data_root(), out / "data root", fs::copy_options::recursive);
  }
}

TEST_F(CollectionSnapshotsTest, ConfirmingTheSamePreviewAgainWritesNothing) {
  const Json record = preview(SNAPSHOT_ID);
  const fs::path saved = confirm(record);
  // Both structures are zeroed here; stat fills them below, and the inode numbers are what is
  // compared.
  struct stat snapshot_before {
  }, pointer_before{};
  ASSERT_EQ(::stat(saved.c_str(), &snapshot_before), 0);
  ASSERT_EQ(::stat(pointer_path().c_str(), &pointer_before), 0);

  // The pointer now names this snapshot while the preview says it replaces none. That must not
  // count as stale, because the snapshot itself is the current one.
  EXPECT_EQ(confirm(record), saved);
  struct stat snapshot_after {
  }, pointer_after{};
  ASSERT_EQ(::stat(saved.c_str(), &snapshot_after), 0);
  ASSERT_EQ(::stat(pointer_path().c_str(), &pointer_after), 0);
  EXPECT_EQ(snapshot_after.st_ino, snapshot_before.st_ino);
  EXPECT_EQ(pointer_after.st_ino, pointer_before.st_ino);  // a replace would bring a new inode

  // The same id with other holdings is another snapshot under a taken name.
  const Json changed = preview(SNAPSHOT_ID, std::nullopt, "arena_id,quantity\n68500,3\n");
  // This preview also replaces none while a snapshot is current, yet the clash of ids is what gets
  // reported.
  EXPECT_EQ(failure([&] { confirm(changed); }), "Snapshot ID already exists with different content.");
}

TEST_F(CollectionSnapshotsTest, StalePreviewIsRefusedAndTheNewerSnapshotStaysCurrent) {
  const Json first = preview(SNAPSHOT_ID);
  // Both previews are built before either is confirmed, so both replace nothing; whichever is
  // confirmed second is out of date.
  const Json built_meanwhile = preview(SECOND_SNAPSHOT_ID);  // also saw no collection
  confirm(first);
  EXPECT_EQ(failure([&] { confirm(built_meanwhile); }),
            "Collection preview is stale; current snapshot changed before confirmation.");
  // The stale check comes before the write, so no snapshot file is left under the refused id.
  EXPECT_FALSE(fs::exists(snapshot_file(SECOND_SNAPSHOT_ID)));

  const Json second = preview(SECOND_SNAPSHOT_ID, SNAPSHOT_ID, "arena_id,quantity\n68500,1\n");
  confirm(second);
  // Names the first snapshot as the one it replaces, although the second has taken its place by
  // now.
  const Json third_of_first = preview(THIRD_SNAPSHOT_ID, SNAPSHOT_ID);
  EXPECT_EQ(failure([&] { confirm(third_of_first); }),
            "Collection preview is stale; current snapshot changed before confirmation.");
  EXPECT_EQ(canonical(load_current_collection_snapshot(data_root(), PROFILE_ID)), canonical(second));
  // Earlier snapshots stay readable by id.
  EXPECT_EQ(canonical(load_collection_snapshot(data_root(), PROFILE_ID, SNAPSHOT_ID)), canonical(first));
}

TEST_F(CollectionSnapshotsTest, IdenticalSnapshotLeftByAFailedPointerWriteIsReused) {
  const Json record = preview(SNAPSHOT_ID);
  // What a confirmation leaves when its pointer write fails: the file alone.
  testing::write_text_file(snapshot_file(SNAPSHOT_ID), canonical_json_bytes(record));
  struct stat before {};
  ASSERT_EQ(::stat(snapshot_file(SNAPSHOT_ID).c_str(), &before), 0);

  confirm(record);
  struct stat after {};
  ASSERT_EQ(::stat(snapshot_file(SNAPSHOT_ID).c_str(), &after), 0);
  // An unchanged inode shows that the file was kept and not replaced by an equal one; the
  // confirmation only had to add the pointer.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(canonical(load_current_collection_snapshot(data_root(), PROFILE_ID)), canonical(record));

  // Other bytes under that name are never overwritten.
  const Json next = preview(SECOND_SNAPSHOT_ID, SNAPSHOT_ID);
  testing::write_text_file(snapshot_file(SECOND_SNAPSHOT_ID), "{}\n");
  EXPECT_EQ(failure([&] { confirm(next); }), "Snapshot ID already exists with different content.");
  ASSERT_EQ(::mkfifo((profile_folder() / "snapshots" / (THIRD_SNAPSHOT_ID + ".json")).c_str(), 0600), 0);
  // An existing file has to be read to be compared. For a FIFO that read would block, so its type
  // is reported instead.
  EXPECT_EQ(failure([&] { confirm(preview(THIRD_SNAPSHOT_ID, SNAPSHOT_ID)); }),
            "Existing collection snapshot could not be verified: Not a regular file: " +
                snapshot_file(THIRD_SNAPSHOT_ID).string());
  EXPECT_EQ(testing::read_text_file(snapshot_file(SECOND_SNAPSHOT_ID)), "{}\n");
}

TEST_F(CollectionSnapshotsTest, LeftoverTemporaryFailsOneConfirmationAndTheRepeatSucceeds) {
  const Json record = preview(SNAPSHOT_ID);
  // The temporary name is the target's name plus the process id, so a leftover collides only when
  // it carries the id of the running process, as built here.
  const fs::path leftover =
      profile_folder() / "snapshots" / (SNAPSHOT_ID + ".json." + std::to_string(::getpid()) + ".tmp");
  testing::write_text_file(leftover, "torn bytes of an earlier attempt");

  // The temporary is created only if its name is free, hence the failure. The failed attempt
  // removes the file, which is why the repeat goes through. Only a part of the message is pinned.
  EXPECT_NE(failure([&] { confirm(record); }).find("File exists"), std::string::npos);
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_FALSE(fs::exists(snapshot_file(SNAPSHOT_ID)));
  EXPECT_EQ(confirm(record), snapshot_file(SNAPSHOT_ID));
  EXPECT_EQ(canonical(load_current_collection_snapshot(data_root(), PROFILE_ID)), canonical(record));
}

TEST_F(CollectionSnapshotsTest, TamperedStateStopsLoadsAndConfirmationsWithItsOwnMessage) {
  const Json record = preview(SNAPSHOT_ID);
  const std::string bytes = canonical_json_bytes(record);
  // The same four keys and values that a confirmation of this record writes; each pointer case
  // departs from them in one place.
  const Json good_pointer{{"profile_id", PROFILE_ID},
                          {"schema", "tovrin-current-collection/1"},
                          {"snapshot_id", SNAPSHOT_ID},
                          {"snapshot_sha256", sha256_hex(bytes)}};
  // Sets one key on a copy: a known key is changed, an unknown one such as extra is added as the
  // fifth.
  const auto pointer_with = [&](const char* key, Json value) {
    Json pointer = good_pointer;
    pointer[key] = std::move(value);
    return canonical_json_bytes(pointer);
  };
  Json other_profile_record = record;
  other_profile_record["profile_id"] = "arena-profile:2";
  const std::string other_profile_bytes = canonical_json_bytes(other_profile_record);
  Json broken_record = record;
  // Lacks a required field but is still well-formed JSON, so parsing succeeds and the contract
  // check is what refuses it.
  broken_record.erase("holdings");
  const std::string broken_bytes = canonical_json_bytes(broken_record);
  const std::string snapshot = snapshot_file(SNAPSHOT_ID).string();

  struct Case {
    const char* what;
    std::function<void()> tamper;  // on a profile whose pointer and snapshot are good
    std::string message;
  };
  // Each case damages one thing in a good state. An empty or numeric id counts as no id, while
  // text that is not a plain lower-case UUID is a fault of structure and is not turned into a
  // path. For the pointer that is no JSON the expected text ends at the colon, since the parser's
  // own words follow.
  const std::vector<Case> cases = {
      {"fifth key", [&] { testing::write_text_file(pointer_path(), pointer_with("extra", 1)); },
       "Current collection pointer has an unsupported structure."},
      {"other schema",
       [&] { testing::write_text_file(pointer_path(), pointer_with("schema", "tovrin-current-collection/2")); },
       "Current collection pointer has an unsupported structure."},
      {"other profile",
       [&] { testing::write_text_file(pointer_path(), pointer_with("profile_id", "arena-profile:2")); },
       "Current collection pointer belongs to another profile."},
      {"empty id", [&] { testing::write_text_file(pointer_path(), pointer_with("snapshot_id", "")); },
       "Current collection pointer has no snapshot ID."},
      {"numeric id", [&] { testing::write_text_file(pointer_path(), pointer_with("snapshot_id", 7)); },
       "Current collection pointer has no snapshot ID."},
      {"parent path", [&] { testing::write_text_file(pointer_path(), pointer_with("snapshot_id", "../../x")); },
       "Current collection pointer has an unsupported structure."},
      {"absolute path", [&] { testing::write_text_file(pointer_path(), pointer_with("snapshot_id", "/etc/passwd")); },
       "Current collection pointer has an unsupported structure."},
      {"braces UUID",
       [&] { testing::write_text_file(pointer_path(), pointer_with("snapshot_id", "{" + SNAPSHOT_ID + "}")); },
       "Current collection pointer has an unsupported structure."},
      {"upper-case UUID",
       [&] {
         // A UUID in every respect but the capital A at its end.
         testing::write_text_file(pointer_path(), pointer_with("snapshot_id", "11111111-1111-4111-8111-11111111111A"));
       },
       "Current collection pointer has an unsupported structure."},
      {"stale hash",
       [&] { testing::write_text_file(pointer_path(), pointer_with("snapshot_sha256", sha256_hex("x"))); },
       "Current collection snapshot hash does not match its pointer."},
      {"snapshot rewritten", [&] { testing::write_text_file(snapshot, bytes + " "); },
       "Current collection snapshot hash does not match its pointer."},
      {"pointer no JSON", [&] { testing::write_text_file(pointer_path(), "{\"schema\": "); },
       "Saved collection state could not be read safely: "},
      {"pointer a list", [&] { testing::write_text_file(pointer_path(), "[]"); },
       "Saved collection state is not a JSON object."},
      {"pointer a FIFO",
       [&] {
         // mkfifo does not replace a file, so the name has to be freed first.
         fs::remove(pointer_path());
         ::mkfifo(pointer_path().c_str(), 0600);
       },
       "Saved collection state could not be read safely: Not a regular file: " + pointer_path().string()},
      {"snapshot missing", [&] { fs::remove(snapshot); },
       "Current collection snapshot is unavailable: No such file or directory: " + snapshot},
      {"snapshot a FIFO",
       [&] {
         fs::remove(snapshot);
         ::mkfifo(snapshot.c_str(), 0600);
       },
       "Current collection snapshot is unavailable: Not a regular file: " + snapshot},
      {"snapshot links to /dev/zero",
       [&] {
         fs::remove(snapshot);
         // The link resolves to a device whose data has no end, so a reader that went by the name
         // alone would not finish.
         fs::create_symlink("/dev/zero", snapshot);
       },
       "Current collection snapshot is unavailable: Not a regular file: " + snapshot},
      {"snapshot breaks its contract",
       [&] {
         testing::write_text_file(snapshot, broken_bytes);
         // The pointer gets the hash of the altered bytes; with the old one the load would stop at
         // the hash comparison and not reach the contract.
         testing::write_text_file(pointer_path(), pointer_with("snapshot_sha256", sha256_hex(broken_bytes)));
       },
       "Current collection snapshot is invalid: $: missing fields ['holdings']"},
      {"snapshot of another profile",
       [&] {
         testing::write_text_file(snapshot, other_profile_bytes);
         // Hash and contract are both in order here, which leaves the profile inside the record as
         // the one mismatch.
         testing::write_text_file(pointer_path(), pointer_with("snapshot_sha256", sha256_hex(other_profile_bytes)));
       },
       "Current collection snapshot identity does not match its pointer."},
  };
  // Names the right predecessor, so it would be accepted on a good state and a refusal below can
  // come only from the tampering.
  const Json next = preview(SECOND_SNAPSHOT_ID, SNAPSHOT_ID);
  for (const Case& c : cases) {
    // Starts each case from an empty data root, so that damage from one case does not reach the
    // next.
    fs::remove_all(data_root());
    confirm(record);
    c.tamper();
    // A FIFO at the pointer's place must not be opened by the test either; the empty string marks
    // that case and skips the comparison below.
    const std::string pointer_before =
        fs::is_regular_file(pointer_path()) ? testing::read_text_file(pointer_path()) : "";
    const std::string load = load_failure();
    // Compares just the start, as long as the expected text, because some messages end in words
    // that the case leaves open.
    EXPECT_EQ(load.substr(0, c.message.size()), c.message) << c.what << ": " << load;
    // A confirmation reads the current state first, so it must fail with the very sentence the
    // load gave and write nothing.
    EXPECT_EQ(failure([&] { confirm(next); }), load) << c.what;
    EXPECT_FALSE(fs::exists(snapshot_file(SECOND_SNAPSHOT_ID))) << c.what;
    if (!pointer_before.empty()) {
      // The damaged pointer stays as it is; a confirmation does not repair or replace it.
      EXPECT_EQ(testing::read_text_file(pointer_path()), pointer_before) << c.what;
    }
  }
  // Nothing outside the profile folder was read: the parent-path id named a
  // file that exists there.
  fs::remove_all(data_root());
  confirm(record);
  // From the snapshots folder, ../../x.json leads to this place. The file has good bytes and the
  // pointer their matching hash, so the form of the id is the one reason left to refuse.
  testing::write_text_file(profile_folder().parent_path() / "x.json", bytes);
  testing::write_text_file(pointer_path(), pointer_with("snapshot_id", "../../x"));
  EXPECT_EQ(load_failure(), "Current collection pointer has an unsupported structure.");
}

TEST_F(CollectionSnapshotsTest, PreviewChecksComeBeforeAnyRead) {
  const Json record = preview(SNAPSHOT_ID);
  const std::string source = record["source_artifact"]["sha256"];
  // A pointer that would fail its own check shows that nothing was read.
  testing::write_text_file(pointer_path(), "[]");
  Json unknown = record;
  unknown["validation_state"] = "unknown";
  Json no_artifact_hash = record;
  no_artifact_hash["source_artifact"].erase("sha256");
  Json upper_case_id = record;
  upper_case_id["snapshot_id"] = "11111111-1111-4111-8111-11111111111A";
  // record_id is changed along with it, so the two still agree and the letter case is the sole
  // fault.
  upper_case_id["record_id"] = upper_case_id["snapshot_id"];
  Json not_a_snapshot = record;
  not_a_snapshot["schema_id"] = "tovrin.deck_build_request";

  struct Case {
    // Points at the records above, which outlive the table.
    const Json* preview;
    std::string profile;
    std::string source;
    std::string message;
  };
  std::string one_off_source = source;
  // Changes the last digit to another hex digit, so the hash keeps its length and form and differs
  // in one place.
  one_off_source.back() = one_off_source.back() == '0' ? '1' : '0';
  // A preview without a source hash is refused like one with a different hash, so a missing value
  // does not pass as a match. An unknown state gets past the contract and is stopped by the
  // confirmation itself.
  const std::vector<Case> cases = {
      {&not_a_snapshot, PROFILE_ID, source,
       "Collection preview is invalid: $.schema_id: expected tovrin.normalized_collection_snapshot"},
      {&unknown, PROFILE_ID, source, "Only a valid collection preview can be confirmed."},
      {&record, "arena-profile:2", source, "Confirmed profile does not match the collection preview."},
      {&record, PROFILE_ID, one_off_source, "Confirmed source hash does not match the collection preview."},
      {&no_artifact_hash, PROFILE_ID, source, "Confirmed source hash does not match the collection preview."},
      {&upper_case_id, PROFILE_ID, source, "Collection preview is invalid: $.snapshot_id: expected lower-case UUID"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure([&] { confirm_collection_import(*c.preview, data_root(), c.profile, c.source); }), c.message);
  }
  // The untouched preview passes its own checks and then reaches the pointer, which proves that
  // the pointer was there to be tripped over in the cases above.
  EXPECT_EQ(failure([&] { confirm(record); }), "Saved collection state is not a JSON object.");
}

TEST_F(CollectionSnapshotsTest, LoadByIdVerifiesTheRecordAndItsName) {
  const Json record = preview(SNAPSHOT_ID);
  confirm(record);
  EXPECT_EQ(canonical(load_collection_snapshot(data_root(), PROFILE_ID, SNAPSHOT_ID)), canonical(record));
  // A snapshot stored under another id's name.
  testing::write_text_file(snapshot_file(SECOND_SNAPSHOT_ID), canonical_json_bytes(record));
  // The record is valid in itself, but its inner id differs from the file name it was asked for
  // by.
  const std::string lineage = "Saved collection snapshot identity does not match the requested lineage.";
  const std::string missing = snapshot_file(THIRD_SNAPSHOT_ID).string();
  struct Case {
    std::string profile;
    std::string id;
    std::string message;
  };
  // The id is checked for its form before a path is made of it, so the ../ case does not end as a
  // missing file. The second profile has a folder of its own, where the first profile's snapshot
  // is not found.
  const std::vector<Case> cases = {
      {PROFILE_ID, SECOND_SNAPSHOT_ID, lineage},
      {PROFILE_ID, THIRD_SNAPSHOT_ID,
       "Saved collection state could not be read safely: No such file or directory: " + missing},
      {PROFILE_ID, "../" + SNAPSHOT_ID,
       "Saved collection state could not be read safely: the snapshot ID is not a lower-case UUID."},
      {"arena-profile:2", SNAPSHOT_ID,
       "Saved collection state could not be read safely: No such file or directory: " +
           (collection_profile_folder(data_root(), "arena-profile:2") / "snapshots" / (SNAPSHOT_ID + ".json"))
               .string()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure([&] { load_collection_snapshot(data_root(), c.profile, c.id); }), c.message) << c.id;
  }
  testing::write_text_file(snapshot_file(SECOND_SNAPSHOT_ID), "{\"schema_id\": 1}");
  // Loading by id does not go through the pointer, so there is no hash to compare and the contract
  // check is what catches the rewritten file.
  EXPECT_EQ(failure([&] { load_collection_snapshot(data_root(), PROFILE_ID, SECOND_SNAPSHOT_ID); }),
            "Saved collection snapshot is invalid: $.schema_id: expected non-empty string");
}

TEST(DeckworksStorageTest, RecordIdsAreCheckedBeforeAnythingIsNamedAfterThem) {
  EXPECT_TRUE(is_uuid4(draw_record_id()));
  // The argument takes the place of the random source, which lets the test choose what is drawn.
  EXPECT_EQ(draw_record_id([] { return SNAPSHOT_ID; }), SNAPSHOT_ID);
  for (const std::string& bad :
       std::vector<std::string>{"../x", "11111111-1111-4111-8111-11111111111A", "", "{" + SNAPSHOT_ID + "}"}) {
    // A drawn id is checked like a given one and raises its own error type, so an unfit value is
    // not returned to be used in a file name.
    EXPECT_THROW(draw_record_id([&] { return bad; }), DeckworksIdError) << bad;
  }
  EXPECT_EQ(folder_key("arena-profile:1"), sha256_hex("arena-profile:1").substr(0, 24));
}

}  // namespace
}  // namespace tovrin
