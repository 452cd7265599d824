// Area `text`: the shared Unicode text rules, for checking a name by hand.
#include "common/unicode_text.h"
#include "dev_command.h"

namespace tovrin::dev {

TOVRIN_DEV_AREA("text",
                {
                    {"case_folded",
                     [](const Json& args) { return Json(case_folded(required_arg(args, "text").get<std::string>())); }},
                    {"collapse_white_space",
                     [](const Json& args) {
                       return Json(collapse_white_space(required_arg(args, "text").get<std::string>()));
                     }},
                });

}  // namespace tovrin::dev
