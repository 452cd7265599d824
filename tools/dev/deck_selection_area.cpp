// Area `deck_selection`: one passing proposal made the player's deck (the
// selection preview and its confirmation), the saved decks of a profile,
// whether a briefing governs a revision, and the Arena decklist text of a
// proposal or a saved revision, for walking a returned answer to a saved
// deck by hand.  A preview is printed in the form the confirmation takes
// back as "preview".
#include <set>

#include "deckworks/deck_building/arena_decklist.h"
#include "deckworks/deck_building/deck_selection.h"
#include "deckworks_arguments.h"
#include "dev_command.h"

namespace tovrin::dev {

namespace {

Json preview_json(const DeckSelectionPreview& preview) {
  Json out = Json::object();
  out["schema"] = preview.schema;
  out["revision"] = preview.revision;
  out["briefing"] = preview.briefing;
  out["selection_sha256"] = preview.selection_sha256;
  out["persisted"] = preview.persisted;
  return out;
}

// The confirmation checks schema, contracts and hash itself, so whatever
// was edited by hand reaches those checks.
DeckSelectionPreview preview_arg(const Json& args) {
  const Json& given = required_arg(args, "preview");
  DeckSelectionPreview preview;
  preview.schema = json_arg_or(given, "schema", "").get<std::string>();
  preview.revision = required_arg(given, "revision");
  preview.briefing = required_arg(given, "briefing");
  preview.selection_sha256 = json_arg_or(given, "selection_sha256", "").get<std::string>();
  const Json& persisted = json_member(given, "persisted");
  if (!persisted.is_boolean()) throw DevArgumentError("preview.persisted must be a truth value.");
  preview.persisted = persisted.get<bool>();
  return preview;
}

// "allowed_definition_refs": the card-fact keys of the package's facts.
Json preview_operation(const Json& args) {
  DeckSelectionInput input;
  input.proposal_set = required_arg(args, "proposal_set");
  input.validation = required_arg(args, "validation");
  input.request = required_arg(args, "request");
  input.selected_proposal_id = text_arg(args, "selected_proposal_id");
  for (const Json& ref : list_arg(args, "allowed_definition_refs", "card keys")) {
    if (!ref.is_string()) throw DevArgumentError("allowed_definition_refs must be a list of card keys.");
    input.allowed_definition_refs.insert(ref.get<std::string>());
  }
  input.selected_at_utc = utc_time_arg(args, "selected_at_utc");
  input.existing_revision = optional_json_arg(args, "existing_revision");
  input.new_id = ids_arg(args);
  return preview_json(preview_deck_selection(input));
}

Json confirm_operation(const Json& args) {
  return confirm_deck_selection(preview_arg(args), path_arg(args, "data_root"),
                                text_arg(args, "confirmed_selection_sha256"), text_arg(args, "confirmed_revision_id"))
      .string();
}

Json list_operation(const Json& args) {
  const CurrentDeckRevisions decks =
      list_current_deck_revisions(path_arg(args, "data_root"), text_arg(args, "profile_id"));
  Json pairs = Json::array();
  for (const RevisionBriefingPair& pair : decks.pairs) {
    pairs.push_back(Json{{"revision", pair.revision}, {"briefing", pair.briefing}});
  }
  return Json{{"pairs", std::move(pairs)}, {"warnings", decks.warnings}};
}

}  // namespace

TOVRIN_DEV_AREA(
    "deck_selection",
    {
        {"preview_deck_selection", preview_operation},
        {"confirm_deck_selection", confirm_operation},
        {"list_current_deck_revisions", list_operation},
        {"assess_briefing_applicability",
         [](const Json& args) {
           return assess_briefing_applicability(required_arg(args, "briefing"), required_arg(args, "briefing_revision"),
                                                required_arg(args, "target_revision"))
               .to_json();
         }},
        {"canonical_arena_proposal_decklist",
         [](const Json& args) { return Json(canonical_arena_proposal_decklist(required_arg(args, "proposal"))); }},
        {"canonical_arena_decklist",
         [](const Json& args) { return Json(canonical_arena_decklist(required_arg(args, "revision"))); }},
    });

}  // namespace tovrin::dev
