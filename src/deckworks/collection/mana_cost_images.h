// Mana costs drawn as strips of mana-symbol images for the collection
// workbook.  Reads the mana-symbol folder: its manifest.json (outside input:
// records of "{W}"-style tokens naming PNG files inside the folder) and the
// PNGs it names.  Each symbol is resized to 24 x 24 with our own Lanczos
// filter on premultiplied RGBA, so transparent edges keep their colour;
// each distinct cost is drawn once per export.  Called by the workbook
// export in collection_workbook.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "deckworks/collection/png_image.h"

namespace tovrin {

// The folder or its manifest cannot be used at all.
class ManaSymbolAssetsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr unsigned MANA_SYMBOL_PIXELS = 24;
inline constexpr unsigned MANA_SYMBOL_STEP = 26;  // a symbol and a 2-pixel gap
inline constexpr unsigned MAX_MANA_SYMBOL_SIDE = 1024;

// <program resources>/assets/mana-symbols.
std::filesystem::path default_mana_symbol_folder();

// The runs of "{", one or more characters other than "}", and "}" in `cost`.
std::vector<std::string> mana_cost_tokens(std::string_view cost);

// `image` resized with a Lanczos (a = 3) filter, computed on premultiplied
// alpha and returned straight.
RgbaImage lanczos_resized(const RgbaImage& image, unsigned width, unsigned height);

class ManaSymbolSet {
 public:
  // Throws ManaSymbolAssetsError when the manifest is missing, unreadable,
  // not JSON, not an object, or has no "records" object.
  static ManaSymbolSet load(const std::filesystem::path& folder);

  // The manifest's own attribution and sources texts, when it has them.
  const std::optional<std::string>& attribution() const { return attribution_; }
  const std::optional<std::string>& sources() const { return sources_; }

  // The token's symbol as 24 x 24 premultiplied RGBA (0 to 1), or nullptr
  // when its record is missing or names no usable PNG inside the folder.
  // Each file is read once.
  const std::vector<float>* symbol(const std::string& token) const;

 private:
  std::filesystem::path folder_;
  Json records_;
  std::optional<std::string> attribution_;
  std::optional<std::string> sources_;
  mutable std::map<std::string, std::optional<std::vector<float>>> symbols_;
};

struct ManaCostImage {
  std::string png;
  unsigned width = 0;
  unsigned height = 0;
};

class ManaCostImages {
 public:
  explicit ManaCostImages(const ManaSymbolSet& symbols) : symbols_(symbols) {}

  // The strip of `cost`, or nullptr when it has no token or a token has no
  // usable symbol (the cost is then written as text).
  const ManaCostImage* image_for(const std::string& cost);

  // Strips drawn so far: one per distinct cost that got an image.
  std::size_t drawn_count() const { return drawn_; }

 private:
  const ManaSymbolSet& symbols_;
  std::map<std::string, std::unique_ptr<ManaCostImage>, std::less<>> images_;
  std::size_t drawn_ = 0;
};

}  // namespace tovrin
