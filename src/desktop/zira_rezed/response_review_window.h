// The returned proposal review, "Zira Rezed — Returned Proposal Review":
// the locally revalidated proposals of one imported AI answer side by side,
// the chosen one's whole returned deck, strategy, quick reference and
// findings, and for a proposal that passed without blocking findings the
// copy of its Arena decklist and "Review Deck & Play Guide", which builds a
// fresh selection preview and opens the confirmation window.  Nothing is
// saved here.  Opened by the AI package window after an import, as its
// child; reopening closes and replaces the open one.  UI thread only.
#pragma once

#include <QWidget>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "common/json.h"
#include "deckworks/deck_building/deck_response_import.h"
#include "desktop/desktop_context.h"

namespace tovrin {

inline constexpr const char* RESPONSE_REVIEW_TITLE = "Zira Rezed — Returned Proposal Review";

struct ResponseReviewArguments {
  DeckResponseImportResult result;
  std::filesystem::path answer_path;  // the picked file
  Json request;                       // tovrin.deck_build_request
  std::filesystem::path data_root;
  std::optional<Json> existing_revision;  // of an improvement request
  // The card-fact keys of the package's projection.
  std::set<std::string, std::less<>> allowed_definition_refs;
};

QWidget* response_review_window(QWidget* parent, ResponseReviewArguments arguments, DesktopContext& context);

}  // namespace tovrin
