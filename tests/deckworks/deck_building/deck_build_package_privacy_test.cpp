// What a Zira Rezed package lets leave the machine: inputs in which a
// foreign key holds a marker at every depth of every record (one at a
// time), the profile id and every record's envelope provenance hold
// markers, and the card facts carry foreign keys in every map.  Whatever
// the package accepts, neither the saved ZIP nor its text companion
// carries a marker.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/files.h"
#include "deckworks/deck_building/deck_build_text_companion.h"
#include "deckworks/deck_building/deck_package_fixtures.h"
#include "state/contract_envelope.h"
#include "state/temp_folder.h"
#include "support/privacy_canary.h"
#include "support/zip_members.h"

namespace tovrin {
namespace {

using namespace deck_request_fixtures;
using namespace deck_package_fixtures;

struct Kind {
  const char* name;
  std::function<DeckBuildPackageInput()> input;
};

DeckBuildPackageInput improve_existing() {
  DeckBuildPackageInput input = standard_describe().input;
  input.request["build_path"] = "improve_existing_revision";
  input.request["existing_revision_id"] = REVISION_ID;
  input.existing_revision = revision();
  return input;
}

const Kind KINDS[] = {{"constructed", [] { return standard_describe().input; }},
                      {"draft", [] { return draft_pool().input; }},
                      {"improvement", improve_existing}};

// The records of an input by name, for planting.
std::vector<std::pair<std::string, Json*>> records(DeckBuildPackageInput& input) {
  std::vector<std::pair<std::string, Json*>> out = {
      {"request", &input.request}, {"snapshot", &input.snapshot}, {"card_facts", &input.card_facts}};
  if (input.reference_deck) out.emplace_back("reference_deck", &*input.reference_deck);
  if (input.existing_revision) out.emplace_back("existing_revision", &*input.existing_revision);
  return out;
}

// The JSON pointers of every map in `value`, itself included.
void map_pointers(const Json& value, const Json::json_pointer& at, std::vector<Json::json_pointer>& out) {
  if (value.is_object()) {
    out.push_back(at);
    for (const auto& [key, child] : value.items()) map_pointers(child, at / key, out);
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) map_pointers(value[i], at / i, out);
  }
}

// Saves the package and its text companion; an empty text when the package
// refuses its input, else every marker found.
std::string leaked_markers(const DeckBuildPackageInput& input) {
  DeckBuildPackagePreview preview;
  try {
    preview = preview_deck_build_package(input);
  } catch (const DeckBuildPackageError&) {
    return "refused";
  } catch (const ContractValidationError&) {
    return "refused";
  }
  testing::TempFolder folder;
  const auto zip = save_confirmed_deck_build_package(preview, folder.path(), preview.package_sha256);
  std::vector<std::pair<std::string, std::string>> texts = testing::zip_members(zip);
  const auto companion = save_deck_build_text_companion(zip, preview.package_sha256);
  texts.emplace_back(companion.filename().string(), read_file(companion));
  std::string found;
  for (const auto& [name, text] : texts)
    if (const std::size_t at = text.find(testing::CANARY); at != std::string::npos)
      found += name + ": " + text.substr(at, 60) + "\n";
  return found;
}

TEST(DeckBuildPackagePrivacy, NoForeignKeyAtAnyDepthLeaves) {
  for (const Kind& kind : KINDS) {
    SCOPED_TRACE(kind.name);
    ASSERT_EQ(leaked_markers(kind.input()), "");
    std::size_t accepted = 0;
    DeckBuildPackageInput base = kind.input();
    for (const auto& [record_name, record] : records(base)) {
      std::vector<Json::json_pointer> maps;
      map_pointers(*record, Json::json_pointer(), maps);
      for (const Json::json_pointer& at : maps) {
        DeckBuildPackageInput planted = kind.input();
        for (auto& [name, target] : records(planted))
          if (name == record_name) (*target)[at]["canary_key"] = "CANARY-" + record_name + at.to_string();
        const std::string leaked = leaked_markers(planted);
        EXPECT_TRUE(leaked.empty() || leaked == "refused") << record_name << at.to_string() << "\n" << leaked;
        accepted += leaked.empty();
      }
    }
    // Not every planting is refused: the card facts and the open maps take
    // foreign keys.
    EXPECT_GT(accepted, 0u);
  }
}

TEST(DeckBuildPackagePrivacy, NoProfileOrEnvelopeFieldLeaves) {
  for (const Kind& kind : KINDS) {
    SCOPED_TRACE(kind.name);
    DeckBuildPackageInput input = kind.input();
    for (auto& [name, record] : records(input)) {
      if (name == "card_facts") continue;
      (*record)["profile_id"] = "CANARY-profile_id";
      (*record)["provenance"]["canary_source"] = "CANARY-provenance-" + name;
    }
    EXPECT_EQ(leaked_markers(input), "");
  }
}

}  // namespace
}  // namespace tovrin
