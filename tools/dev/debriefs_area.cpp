// Area `debriefs`: the record layer of the plan-aware debrief (proving
// which saved revision a completed game was played with, listing a
// profile's recent games with that proof, building a debrief or an
// amendment of one comparison, and saving and reading a game's current
// debrief), for walking the debrief road over a game database by hand.
// Previews are printed in the form `confirm_debrief` takes back.
#include <memory>
#include <optional>

#include "carddata/card_lookup.h"
#include "debrief_forms.h"
#include "deckworks/debrief/deck_debrief.h"
#include "deckworks_arguments.h"
#include "dev_command.h"

namespace tovrin::dev {

namespace {

// "card_lookup": a card lookup file's path, for the logical comparison.
std::optional<CardLookup> card_lookup_arg(const Json& args) {
  // Without a path there is no lookup, and the callers then pass a null pointer. With one, the
  // file is loaded anew for each operation.
  const std::optional<std::string> path = optional_text_arg(args, "card_lookup");
  if (!path) return std::nullopt;
  return CardLookup::load(*path);
}

Json resolve_operation(const Json& args) {
  const std::optional<CardLookup> lookup = card_lookup_arg(args);
  // The pointer refers to the local optional, so lookup must live until the call returns. The
  // result is printed by association_json, which is the form that association_arg reads in the
  // other debrief areas.
  return association_json(resolve_completed_game_revision(path_arg(args, "db_path"), text_arg(args, "game_id"),
                                                          required_arg(args, "revision"),
                                                          required_arg(args, "briefing"), lookup ? &*lookup : nullptr));
}

Json list_operation(const Json& args) {
  const std::optional<CardLookup> lookup = card_lookup_arg(args);
  const auto rows = list_completed_game_revision_associations(
      path_arg(args, "db_path"), required_arg(args, "revision"), required_arg(args, "briefing"),
      json_arg_or(args, "limit", 100), lookup ? &*lookup : nullptr);
  // Starts as an array so that a list without rows prints as [] and not as null.
  Json out = Json::array();
  for (const CompletedGameAssociationRow& row : rows) {
    Json entry = completed_game_row_json(row);
    // The proof is nested under its own key beside the row's members, so this one value can be
    // copied out and given as "association" to a package preview or an answer import.
    entry["association"] = association_json(row.association);
    out.push_back(std::move(entry));
  }
  return out;
}

Json preview_operation(const Json& args) {
  DebriefPreviewInput input;
  fill_debrief_input(input, args);
  input.game_id = text_arg(args, "game_id");
  input.match_evidence_version = text_arg(args, "match_evidence_version");
  // A caller who leaves the state out declares the match "exact". A game with any other state
  // needs it given here, since this operation takes no association record to read it from.
  input.association_state = optional_text_arg(args, "association_state").value_or("exact");
  input.comparisons = required_arg(args, "comparisons");
  input.causal_summary = required_arg(args, "causal_summary");
  // These three lists may be left out and then become empty arrays, while the comparisons and the
  // causal summary must be given.
  input.next_game_focus = json_arg_or(args, "next_game_focus", Json::array());
  input.deck_change_suggestions = json_arg_or(args, "deck_change_suggestions", Json::array());
  input.briefing_change_suggestions = json_arg_or(args, "briefing_change_suggestions", Json::array());
  input.sample_size_statement = text_arg(args, "sample_size_statement");
  input.created_at_utc = utc_time_arg(args, "created_at_utc");
  return debrief_preview_json(preview_plan_aware_debrief(input));
}

// Works from a prior debrief and replaces one comparison, so it takes no revision or briefing. For
// that reason it does not use fill_debrief_input and has to set the id source itself.
Json amend_operation(const Json& args) {
  DebriefAmendmentInput input;
  input.prior = required_arg(args, "prior");
  input.comparison_id = text_arg(args, "comparison_id");
  input.replacement = required_arg(args, "replacement");
  // Fetched as JSON, unlike the reason below, which is read as text.
  input.player_explanation = required_arg(args, "player_explanation");
  input.amendment_reason = text_arg(args, "amendment_reason");
  input.created_at_utc = utc_time_arg(args, "created_at_utc");
  input.id_factory = ids_arg(args);
  return debrief_preview_json(amend_debrief_comparison(input));
}

Json load_current_operation(const Json& args) {
  const std::optional<Json> record =
      load_current_debrief(path_arg(args, "data_root"), text_arg(args, "profile_id"), text_arg(args, "game_id"));
  // A game without a current debrief prints null, which is a normal answer and not an error.
  return record ? *record : Json(nullptr);
}

Json confirm_operation(const Json& args) {
  // The preview is read without read_printed_arg, because its reader uses the argument helpers and
  // not bare at() calls. The confirmed id is given apart from the preview.
  return confirm_debrief(debrief_preview_from_json(required_arg(args, "preview")), path_arg(args, "data_root"),
                         text_arg(args, "confirmed_debrief_id"))
      .string();
}

}  // namespace

// The preview and the amendment print the same form, so confirm_debrief takes the output of either
// one.
TOVRIN_DEV_AREA("debriefs", {
                                {"resolve_completed_game_revision", resolve_operation},
                                {"list_completed_game_revision_associations", list_operation},
                                {"preview_plan_aware_debrief", preview_operation},
                                {"amend_debrief_comparison", amend_operation},
                                {"load_current_debrief", load_current_operation},
                                {"confirm_debrief", confirm_operation},
                            });

}  // namespace tovrin::dev
