/*
 * Tries the PDF guide and then the text manual, returning the first that the opener accepts and
 * throwing the collected reasons if neither works.
 */
#include "desktop/user_guide.h"

#include <system_error>
#include <vector>

namespace tovrin {

std::pair<std::filesystem::path, std::filesystem::path> guide_candidates(const std::filesystem::path& resource_root) {
  std::filesystem::path docs = resource_root / "docs";
  return {docs / "TOVRIN_USER_GUIDE.pdf", docs / "TOVRIN_USER_MANUAL.md"};
}

std::filesystem::path open_user_guide(const std::filesystem::path& resource_root, const GuideOpener& opener) {
  auto [pdf, text] = guide_candidates(resource_root);
  std::string notes;
  for (const std::filesystem::path& candidate : {pdf, text}) {
    // With an error code, an unreadable path counts as not found instead of throwing and ending
    // the search.
    std::error_code error;
    if (!std::filesystem::is_regular_file(candidate, error)) {
      notes += (notes.empty() ? "" : "\n") + ("Not found: " + candidate.string());
      continue;
    }
    try {
      opener(candidate.string());
      return candidate;
    } catch (const std::exception& failure) {
      // A failed opener is only noted, so the next candidate still gets its turn.
      notes += (notes.empty() ? "" : "\n") + ("Could not open " + candidate.string() + ": " + failure.what());
    }
  }
  throw UserGuideOpenError(notes);
}

}  // namespace tovrin
