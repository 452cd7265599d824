/*
 * Checks the way from a mana cost text to a drawn image: the text is cut into braced tokens, each
 * token is looked up in a symbol set loaded from a folder with a manifest, and the symbols are
 * joined into one PNG strip. Small images made in memory test the resizing on its own. Loading has
 * two levels of failure: an unusable manifest throws, while an unusable record only leaves its
 * symbol without an image, and any cost that needs that symbol then gives a null pointer.
 */
#include "deckworks/collection/mana_cost_images.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/files.h"
#include "state/temp_folder.h"

namespace tovrin {
namespace {
namespace fs = std::filesystem;

// Pixels are appended as four bytes each, in the order red, green, blue, alpha, row after row
// without padding.
RgbaImage filled(unsigned width, unsigned height, std::array<std::uint8_t, 4> rgba) {
  RgbaImage image{width, height, {}};
  for (unsigned p = 0; p < width * height; ++p) image.pixels.insert(image.pixels.end(), rgba.begin(), rgba.end());
  return image;
}

// At width 64, the pixel at x 1 and y 2 starts at byte (2 * 64 + 1) * 4 = 516. The pointer leads
// into the image's own vector, so the image must outlive it, and x and y are not checked.
const std::uint8_t* pixel(const RgbaImage& image, unsigned x, unsigned y) {
  return image.pixels.data() + (static_cast<std::size_t>(y) * image.width + x) * 4;
}

TEST(ManaCostTokens, AreTheBracedRunsInOrder) {
  // A token runs from an opening brace to the next closing one, so a second opening brace inside
  // is ordinary text. Empty braces and a run that never closes give no token.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"{2}{R} // {1}{R}", {"{2}", "{R}", "{1}", "{R}"}},
      {"{W/U/P}{10}", {"{W/U/P}", "{10}"}},
      {"", {}},
      {"{}{G}", {"{G}"}},
      {"{a{b}", {"{a{b}"}},
      {"{X", {}},
  };
  for (const auto& [cost, tokens] : cases) EXPECT_EQ(mana_cost_tokens(cost), tokens) << cost;
}

TEST(LanczosResize, KeepsAUniformImageAndTheColourOfTransparentEdges) {
  const RgbaImage red = lanczos_resized(filled(64, 64, {200, 30, 40, 255}), 24, 24);
  ASSERT_EQ(red.pixels.size(), 24u * 24u * 4u);
  for (unsigned y = 0; y < 24; ++y) {
    for (unsigned x = 0; x < 24; ++x) {
      // The bytes are copied into ints so that a failure prints numbers and not characters.
      ASSERT_EQ(std::vector<int>(pixel(red, x, y), pixel(red, x, y) + 4), (std::vector<int>{200, 30, 40, 255}));
    }
  }
  // White on the left, transparent black on the right: resampled on
  // straight alpha the edge would turn grey.
  RgbaImage half = filled(64, 64, {0, 0, 0, 0});
  for (unsigned y = 0; y < 64; ++y) {
    for (unsigned x = 0; x < 32; ++x) std::fill_n(half.pixels.begin() + (y * 64 + x) * 4, 4, 255);
  }
  const RgbaImage edge = lanczos_resized(half, 24, 24);
  for (unsigned x = 0; x < 24; ++x) {
    const std::uint8_t* p = pixel(edge, x, 12);
    // A pixel with no alpha shows no colour, so its colour bytes are not checked.
    if (p[3] == 0) continue;
    EXPECT_EQ(p[0], 255) << "column " << x;
  }
  // The source edge at column 32 of 64 falls at 12 of 24, between columns 11 and 12, so their
  // alpha must lie on either side of the middle.
  EXPECT_EQ(pixel(edge, 11, 12)[3] > 128 && pixel(edge, 12, 12)[3] < 128, true);
  EXPECT_EQ(pixel(edge, 0, 0)[3], 255);
  EXPECT_EQ(pixel(edge, 23, 23)[3], 0);
}

TEST(ManaSymbolSet, TheBundledSetCoversEveryManaCostSymbol) {
  const ManaSymbolSet symbols = ManaSymbolSet::load(default_mana_symbol_folder());
  std::vector<std::string> tokens = {"{W}", "{U}", "{B}", "{R}", "{G}", "{C}", "{S}", "{X}"};
  for (int n = 0; n <= 20; ++n) tokens.push_back("{" + std::to_string(n) + "}");
  for (const char* pair : {"W/U", "W/B", "U/B", "U/R", "B/R", "B/G", "R/G", "R/W", "G/W", "G/U"}) {
    tokens.push_back("{" + std::string(pair) + "}");
    tokens.push_back("{" + std::string(pair) + "/P}");
  }
  // The std::string keeps the loop to the five letters; over the bare literal it would also visit
  // the closing null character.
  for (const char colour : std::string("WUBRG")) {
    tokens.push_back(std::string("{2/") + colour + "}");
    tokens.push_back(std::string("{") + colour + "/P}");
  }
  // EXPECT lets the loop go on, so one run names every symbol that is missing.
  for (const std::string& token : tokens) EXPECT_NE(symbols.symbol(token), nullptr) << token;
  ASSERT_TRUE(symbols.attribution());
  EXPECT_EQ(symbols.attribution()->find("Scryfall"), std::string::npos);
  EXPECT_TRUE(symbols.sources());
}

TEST(ManaCostImages, DrawsEachDistinctCostOnceAsAStrip) {
  const ManaSymbolSet symbols = ManaSymbolSet::load(default_mana_symbol_folder());
  ManaCostImages images(symbols);
  const ManaCostImage* strip = images.image_for("{2}{W}{U}");
  ASSERT_NE(strip, nullptr);
  // The same pointer, not just an equal image: the second request is answered from the stored
  // strip.
  EXPECT_EQ(images.image_for("{2}{W}{U}"), strip);
  EXPECT_EQ(images.drawn_count(), 1u);
  // Three symbols of 24 pixels and two gaps of 2 make 3 * 24 + 2 * 2 = 76. The symbols start at
  // columns 0, 26 and 52, which puts the gaps at 24 and 50 and the centres at 12, 38 and 64.
  EXPECT_EQ(strip->width, 76u);
  EXPECT_EQ(strip->height, 24u);

  const RgbaImage decoded = decode_png_rgba(strip->png, 1024);
  ASSERT_EQ(decoded.width, 76u);
  for (unsigned y = 0; y < 24; ++y) {
    EXPECT_EQ(pixel(decoded, 24, y)[3], 0);  // the gaps between symbols
    EXPECT_EQ(pixel(decoded, 51, y)[3], 0);
  }
  for (const unsigned centre : {12u, 38u, 64u}) EXPECT_EQ(pixel(decoded, centre, 12)[3], 255) << centre;

  EXPECT_EQ(images.image_for(""), nullptr);
  EXPECT_EQ(images.image_for("{W}{Q}"), nullptr);  // one symbol the set lacks
  // Costs that give no image do not add to the count.
  EXPECT_EQ(images.drawn_count(), 1u);
}

TEST(ManaSymbolSet, RefusesAnUnusableManifest) {
  testing::TempFolder folder;
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"missing", std::nullopt},
      {"not JSON", "{\"records\": "},
      {"not an object", "[1, 2]"},
      {"records not an object", "{\"records\": []}"},
  };
  for (const auto& [what, manifest] : cases) {
    // Removes the manifest of the case before, so that the missing case really has none and the
    // others hold only their own text.
    fs::remove(folder / "manifest.json");
    if (manifest) write_file(folder / "manifest.json", *manifest);
    EXPECT_THROW(ManaSymbolSet::load(folder.path()), ManaSymbolAssetsError) << what;
  }
  fs::remove(folder / "manifest.json");
  fs::create_directory(folder / "manifest.json");
  EXPECT_THROW(ManaSymbolSet::load(folder.path()), ManaSymbolAssetsError) << "a folder as manifest";
}

TEST(ManaSymbolSet, LeavesWithoutImageARecordOutsideTheFolderOrNotAPng) {
  testing::TempFolder root;
  const fs::path folder = root / "symbols";
  fs::create_directories(folder / "nested");
  const std::string dot = encode_png_rgba(filled(32, 32, {10, 120, 30, 255}));
  write_file(folder / "good.png", dot);
  write_file(folder / "nested" / "deep.png", dot);
  write_file(root / "outside.png", dot);
  write_file(folder / "text.png", "not an image");
  // A well-formed PNG, so its width of 1025 is the only reason to refuse it.
  write_file(folder / "huge.png", encode_png_rgba(filled(1025, 1, {0, 0, 0, 255})));
  fs::create_directory(folder / "folder.png");
  // Both links have names inside the folder but lead out of it, so a check of the path text alone
  // would let them through.
  fs::create_symlink(root / "outside.png", folder / "link.png");
  fs::create_directory_symlink(root.path(), folder / "up");
  // Only the first two records are usable; a subfolder is allowed. The last two have the wrong
  // JSON type, a number as file name and a bare string as record, and must not stop the load.
  write_file(folder / "manifest.json", Json{{"records",
                                             {{"{G}", {{"file", "good.png"}}},
                                              {"{N}", {{"file", "nested/deep.png"}}},
                                              {"{1}", {{"file", "../outside.png"}}},
                                              {"{2}", {{"file", (root / "outside.png").string()}}},
                                              {"{3}", {{"file", "text.png"}}},
                                              {"{4}", {{"file", "huge.png"}}},
                                              {"{5}", {{"file", "folder.png"}}},
                                              {"{6}", {{"file", "link.png"}}},
                                              {"{7}", {{"file", "up/outside.png"}}},
                                              {"{8}", {{"file", "absent.png"}}},
                                              {"{9}", {{"file", 9}}},
                                              {"{10}", "good.png"}}}}
                                           .dump());
  const ManaSymbolSet symbols = ManaSymbolSet::load(folder);
  EXPECT_NE(symbols.symbol("{G}"), nullptr);
  EXPECT_NE(symbols.symbol("{N}"), nullptr);
  for (const char* token : {"{1}", "{2}", "{3}", "{4}", "{5}", "{6}", "{7}", "{8}", "{9}", "{10}", "{11}"}) {
    EXPECT_EQ(symbols.symbol(token), nullptr) << token;
  }
  EXPECT_FALSE(symbols.attribution());
  ManaCostImages images(symbols);
  EXPECT_NE(images.image_for("{G}{N}"), nullptr);
  EXPECT_EQ(images.image_for("{G}{1}"), nullptr);
}

}  // namespace
}  // namespace tovrin
