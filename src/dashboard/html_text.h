// Text inserted into the pages the dashboard server writes itself (the
// status page, folder listings, error pages): escaped so that a folder or
// file name can never become markup.
#pragma once

#include <string>
#include <string_view>

namespace tovrin {

// "&", "<", ">", '"' and "'" as character references.
std::string html_escaped(std::string_view text);

}  // namespace tovrin
