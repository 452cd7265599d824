// The conversion of the program's UTF-8 texts into Qt's strings that the
// desktop windows share.  Pure; any thread.
#pragma once

#include <QString>
#include <string_view>

namespace tovrin {

// `text` (UTF-8) as a QString.
inline QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace tovrin
