// Area `cards`: the card lookup's load and look-ups, for checking a lookup
// file by hand.
#include "carddata/card_lookup.h"
#include "dev_command.h"

namespace tovrin::dev {
namespace {

// Loads a card lookup from the given path for each call, asks it one question and returns the
// answer as JSON, with null for a card that is not found. The lookup lives only inside the
// operation, so whatever it points to must be copied into the result before the operation returns.
std::string path_arg(const Json& args) { return required_arg(args, "path").get<std::string>(); }

// Dereferencing copies the record into a Json value of its own, which stays valid after the lookup
// that owned it is gone.
Json record_or_null(const Json* record) { return record ? *record : Json(nullptr); }

}  // namespace

TOVRIN_DEV_AREA("cards", {
                             {"load",
                              [](const Json& args) {
                                const CardLookup lookup = CardLookup::load(path_arg(args));
                                Json out = Json::object();
                                out["metadata"] = lookup.metadata();
                                // The hash is optional, so a lookup without one shows null here.
                                out["artifact_sha256"] = optional_json(lookup.artifact_sha256());
                                out["card_count"] = lookup.cards().size();
                                return out;
                              }},
                             {"get",
                              [](const Json& args) {
                                const CardLookup lookup = CardLookup::load(path_arg(args));
                                const Json& id = required_arg(args, "arena_id");
                                // The lookup has one overload for numbers and one for text, and
                                // the JSON type of arena_id picks between them, so both can be
                                // tried on the same card: 68500 or "68500".
                                if (id.is_number_integer()) return record_or_null(lookup.get(id.get<long long>()));
                                if (id.is_string())
                                  return record_or_null(lookup.get(std::string_view(id.get_ref<const std::string&>())));
                                // Reached by values such as 68500.5, true or null; they are
                                // refused instead of being answered like an unknown card.
                                throw DevArgumentError("arena_id must be a whole number or a decimal text.");
                              }},
                             {"find_exact_name",
                              [](const Json& args) {
                                const CardLookup lookup = CardLookup::load(path_arg(args));
                                const auto found =
                                    lookup.find_exact_name(required_arg(args, "name").get<std::string>());
                                // A hit is a two-element array, the key first and then a copy of
                                // the record it points to.
                                return found ? Json::array({found->first, *found->second}) : Json(nullptr);
                              }},
                         });

}  // namespace tovrin::dev
