// The text companion of a saved Zira Rezed package: one pasteable prompt in
// a TXT file beside the ZIP, made only from a saved ZIP that still matches
// the package hash the player reviewed.  For Constructed formats it is the
// whole package, member by member, under a preface asking for a JSON answer;
// for Draft and Sealed a short advice request for a human conversation (the
// drafted deck as Arena exported it, the pool with its local card facts and
// the ordinary basic lands).  Reads the ZIP (every member bounded by its
// declared size and 1 GiB in all); writes the TXT once, never rewriting it
// and never touching the ZIP.  The package window saves and copies it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "deckworks/saved_package.h"

namespace tovrin {

// Tovrin_Zira_Rezed_<id>.txt for Constructed, <stem>_advice.txt for Draft
// and Sealed, beside `zip_path`.
std::filesystem::path deck_build_text_companion_path(const std::filesystem::path& zip_path, bool limited);

// Verifies the saved ZIP and writes its companion, or finds the identical
// one already there; returns its path.  Throws DeckBuildPackageError with a
// sentence for the player; a failure while writing the new file passes as
// FileWriteError.
std::filesystem::path save_deck_build_text_companion(const std::filesystem::path& zip_path,
                                                     std::string_view confirmed_package_sha256);

}  // namespace tovrin
