// Area `desktop`: the desktop's display-free rules, for checking a
// shortcut, a placement or a month by hand.
#include "desktop/month_grid.h"
#include "desktop/shortcut_grammar.h"
#include "desktop/window_placement.h"
#include "dev_command.h"

namespace tovrin::dev {

namespace {

// Reads a list of two integers, such as [1920, 1080], in the member order of WindowSize. Only a
// missing key gives the fallback: a null, or a list with fewer than two entries, throws from at.
WindowSize size_arg(const Json& args, const char* name, WindowSize fallback) {
  if (!args.contains(name)) return fallback;
  const Json& size = args.at(name);
  return {size.at(0).get<int>(), size.at(1).get<int>()};
}

}  // namespace

TOVRIN_DEV_AREA("desktop",
                {
                    {"parse_shortcut",
                     [](const Json& args) {
                       Json result = Json::object();
                       try {
                         // A text the grammar refuses is itself a result, printed as "error" with
                         // the reason. Only ShortcutError is caught, so a missing "text" still
                         // ends the operation as a refusal.
                         auto [bits, key] = parse_shortcut(required_arg(args, "text").get<std::string>());
                         result["modifiers"] = bits;
                         result["key_code"] = key;
                       } catch (const ShortcutError& error) {
                         result["error"] = error.what();
                       }
                       return result;
                     }},
                    {"screen_safe_geometry",
                     [](const Json& args) {
                       // Each of the three sizes falls back on its own, so a screen can be tried
                       // alone against the default preferred and minimum sizes.
                       WindowSize screen = size_arg(args, "screen", {1280, 720});
                       return Json(safe_window_geometry(screen, size_arg(args, "preferred", DEFAULT_PREFERRED_SIZE),
                                                        size_arg(args, "minimum", DEFAULT_MINIMUM_SIZE))
                                       .text());
                     }},
                    {"month_grid",
                     [](const Json& args) {
                       Json weeks = Json::array();
                       // Every week becomes one row, in the order month_grid returns them.
                       for (const auto& week :
                            month_grid(required_arg(args, "year").get<int>(), required_arg(args, "month").get<int>()))
                         weeks.push_back(Json(week));
                       return weeks;
                     }},
                });

}  // namespace tovrin::dev
