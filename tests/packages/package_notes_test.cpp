// Which Player Notes may enter an AI Analysis Package, and the refusal of
// notes that do not fit the selected games.
#include <gtest/gtest.h>

#include "common/files.h"
#include "packages/ai_package.h"
#include "packages/package_fixture.h"
#include "packages/package_selection.h"
#include "state/temp_folder.h"

namespace tovrin {
namespace {
namespace fs = std::filesystem;

// The number is passed as Json so that a note without a game can carry null for it.
Json note(const std::string& id, const Json& game, const Json& number, const std::string& status = "associated") {
  return Json{{"note_id", id},
              {"text", "text of " + id},
              {"game_id", game},
              {"session_game_number", number},
              {"association_status", status}};
}

// Issues come back in the order of the chosen notes. "loose" is refused because it has no game yet
// is marked "uncertain", while "free" passes because it says "unassigned".
TEST(PackageNotes, AssociationIssuesNameEveryNoteThatDoesNotFit) {
  const Json chosen =
      Json::array({note("fits", "g1", 1), note("elsewhere", "g9", 1), note("loose", nullptr, nullptr, "uncertain"),
                   note("free", nullptr, nullptr, "unassigned"), note("twice", "g2", 1)});
  // "twice" and "other" give g2 the session numbers 1 and 2. That clash is reported against
  // "twice", the only chosen note of g2; "other" is not chosen and so gets no issue.
  const Json reference = Json::array({note("twice", "g2", 1), note("other", "g2", 2), note("bad", "g2", 0)});
  const auto issues = note_association_issues(chosen, {"g1", "g2"}, &reference);
  ASSERT_EQ(issues.size(), 3u);
  EXPECT_EQ(issues[0].note_id, "elsewhere");
  EXPECT_EQ(issues[0].reason, "game_not_selected");
  EXPECT_EQ(issues[1].note_id, "loose");
  EXPECT_EQ(issues[1].reason, "not_explicitly_unassigned");
  EXPECT_FALSE(issues[1].game_id);
  EXPECT_EQ(issues[2].note_id, "twice");
  EXPECT_EQ(issues[2].reason, "conflicting_session_game_numbers");
  EXPECT_EQ(issues[2].to_json(), (Json{{"note_id", "twice"},
                                       {"text", "text of twice"},
                                       {"game_id", "g2"},
                                       {"reason", "conflicting_session_game_numbers"}}));
  // Without reference notes the chosen notes alone give the numbers.
  EXPECT_TRUE(note_association_issues(Json::array({note("twice", "g2", 1)}), {"g2"}).empty());

  const PackageAssociationError error(issues);
  EXPECT_STREQ(error.what(),
               "Player Note association must be resolved before package creation: elsewhere, loose, twice");
}

// Inside tovrin the plain name testing means tovrin::testing, so the GoogleTest base needs its
// leading colons. GoogleTest makes a new object for each test, which gives each its own folder,
// data and store.
class PackageNotesBuild : public ::testing::Test, protected testing::PackageFixture {
 protected:
  PackageBuildOptions options;

  // No test creates these two files, so card details cannot depend on what is installed on the
  // machine.
  void SetUp() override {
    options.cards.lookup_file = temp / "no-lookup.json";
    options.cards.arena_card_database = temp / "no-arena.mtga";
  }

  // Fields replace the defaults at the top level and are not merged, so a case that passes content
  // replaces the whole content object.
  Json request(Json fields) {
    Json base = {
        {"deck_identifier", "Deck A"}, {"scope", "complete_history"}, {"content", {{"include_player_notes", true}}}};
    for (auto& [key, value] : fields.items()) base[key] = value;
    return base;
  }

  Json exported_ids(const Json& result) { return result["manifest"]["selected_note_ids"]; }
};

// The scope "most_recent" picks g2, whereas n_chosen belongs to g1 and is refused. The unassigned
// note has no game to conflict with and is not listed.
TEST_F(PackageNotesBuild, ChosenNoteOutsideTheSelectionStopsBeforeAnythingIsWritten) {
  // The contents are kept to show that a refused build leaves the player's notes file as it was,
  // just as it creates no export folder.
  const std::string before = read_file(notes_path);
  try {
    build_package(data, store, out,
                  request({{"scope", "most_recent"}, {"selected_note_ids", {"n_chosen", "n_unassigned"}}}), options);
    FAIL() << "no error";
  } catch (const PackageAssociationError& error) {
    EXPECT_STREQ(error.what(), "Player Note association must be resolved before package creation: n_chosen");
    ASSERT_EQ(error.issues().size(), 1u);
    EXPECT_EQ(error.issues()[0].reason, "game_not_selected");
  }
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(read_file(notes_path), before);
}

// The comparison includes order. The fourth case asks for n_unassigned before n_chosen but gets
// them in stored order, having lost n_local to its Local Only flag and n_excluded to the
// exclusion. An unassigned note enters only when chosen by id, and so is absent from the first
// case.
TEST_F(PackageNotesBuild, NotesFollowTheRequest) {
  struct Case {
    Json fields;
    Json expected;
  };
  const std::vector<Case> cases = {
      // No chosen ids: the eligible notes of the selected games.
      {Json::object(), {"n_chosen", "n_not_chosen", "n_excluded"}},
      {{{"excluded_note_ids", {"n_excluded"}}}, {"n_chosen", "n_not_chosen"}},
      // Chosen ids, even none, decide; Local Only notes never enter.
      {{{"selected_note_ids", Json::array()}}, Json::array()},
      {{{"selected_note_ids", {"n_unassigned", "n_local", "n_excluded", "n_chosen"}},
        {"excluded_note_ids", {"n_excluded"}}},
       {"n_chosen", "n_unassigned"}},
      {{{"selected_note_ids", {"n_chosen"}}, {"content", {{"include_player_notes", false}}}}, Json::array()},
  };
  for (const Case& c : cases) {
    const Json result = build_package(data, store, out, request(c.fields), options);
    EXPECT_EQ(exported_ids(result), c.expected) << c.fields.dump();
  }
}

}  // namespace
}  // namespace tovrin
