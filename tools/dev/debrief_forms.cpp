/*
 * Converts game associations and debrief previews between their structs and JSON, so that what one
 * operation prints can be an argument of a later one. A single association and a list of them pass
 * through the same record reader and so are held to the same form. For previews the writer and the
 * reader are a pair and must keep the same keys. No state is kept between calls.
 */
#include "debrief_forms.h"

#include "deckworks_arguments.h"
#include "dev_command.h"

namespace tovrin::dev {

GameRevisionAssociation association_from_json(const Json& record) {
  if (!record.is_object()) throw DevArgumentError("An association must be the record association_json prints.");
  GameRevisionAssociation association;
  association.state = text_arg(record, "state");
  association.reason = text_arg(record, "reason");
  association.game_id = text_arg(record, "game_id");
  association.revision_id = text_arg(record, "revision_id");
  association.briefing_id = text_arg(record, "briefing_id");
  association.match_evidence_version = optional_text_arg(record, "match_evidence_version");
  association.identity_comparison = optional_text_arg(record, "identity_comparison");
  // Only a real true counts: null, 1 and "true" all become false without an error. The type is
  // tested first because get<bool> throws on a value that is not a boolean.
  const Json& normalized = json_member(record, "printing_variants_normalized");
  association.printing_variants_normalized = normalized.is_boolean() && normalized.get<bool>();
  association.assignment_method = json_member(record, "assignment_method");
  association.assignment_confidence = json_member(record, "assignment_confidence");
  association.card_lookup_sha256 = optional_text_arg(record, "card_lookup_sha256");
  return association;
}

GameRevisionAssociation association_arg(const Json& args, const std::string& key) {
  return association_from_json(required_arg(args, key));
}

std::vector<GameRevisionAssociation> associations_arg(const Json& args, const std::string& key) {
  std::vector<GameRevisionAssociation> associations;
  // One record that is refused ends the whole list, so no partial list is returned.
  for (const Json& record : list_arg(args, key, "associations")) associations.push_back(association_from_json(record));
  return associations;
}

Json debrief_preview_json(const DebriefPreview& preview) {
  Json out = Json::object();
  out["schema"] = preview.schema;
  out["debrief"] = preview.debrief;
  // The key is left out when there is no prior debrief, and the reader takes it as optional to
  // match.
  if (preview.prior_debrief) out["prior_debrief"] = *preview.prior_debrief;
  out["persisted"] = preview.persisted;
  return out;
}

// The confirmation checks the schema, the persisted flag and the record
// itself, so a preview edited by hand reaches those checks.
DebriefPreview debrief_preview_from_json(const Json& given) {
  DebriefPreview preview;
  preview.schema = text_arg(given, "schema");
  preview.debrief = required_arg(given, "debrief");
  preview.prior_debrief = optional_json_arg(given, "prior_debrief");
  const Json& persisted = json_member(given, "persisted");
  // Stricter than the flag in an association: a value that is not a boolean is refused here, not
  // read as false, so the flag is never made up.
  if (!persisted.is_boolean()) throw DevArgumentError("A debrief preview's persisted must be a truth value.");
  preview.persisted = persisted.get<bool>();
  return preview;
}

}  // namespace tovrin::dev
