// Area `dashboard`: writes the dashboard folder from dashboard data given
// by hand, so the page tests can open pages whose names try to break out.
//   write {data, root}: root is the deck logs root; returns write_dashboard's
//   summary entry.  The assets come from this build's resources.
#include "dashboard/dashboard_pages.h"
#include "dashboard/report_shell.h"
#include "dev_command.h"

namespace tovrin::dev {

TOVRIN_DEV_AREA("dashboard", {
                                 {"write",
                                  [](const Json& args) {
                                    Json data = required_arg(args, "data");
                                    return write_dashboard(data, required_arg(args, "root").get<std::string>(),
                                                           report_resource_root());
                                  }},
                             });

}  // namespace tovrin::dev
