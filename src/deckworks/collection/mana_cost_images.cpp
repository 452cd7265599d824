/*
 * Draws a mana cost such as "{2}{U}" as one PNG strip of symbol images. ManaSymbolSet::load reads
 * the manifest alone; symbol() decodes and scales a symbol when it is first asked for, and
 * ManaCostImages::image_for lays the symbols side by side. Both remember failures as well as
 * results, so a symbol or cost that cannot be drawn is tried once. Pixels stay premultiplied
 * floats from scaling through compositing, and straight_rgba turns them into 8-bit values just
 * before encoding.
 */
#include "deckworks/collection/mana_cost_images.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "common/files.h"
#include "common/text.h"
#include "state/app_paths.h"

namespace tovrin {
namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t MAX_MANIFEST_BYTES = 4u * 1024u * 1024u;
constexpr std::uintmax_t MAX_SYMBOL_FILE_BYTES = 8u * 1024u * 1024u;
constexpr double LANCZOS_LOBES = 3.0;

// The windowed sinc: 1 at t = 0, 0 from three lobes outwards, and negative in between at places,
// for example about -0.135 at t = 1.5. The branch near zero avoids dividing 0 by 0.
double lanczos(double t) {
  t = std::fabs(t);
  if (t < 1e-9) return 1.0;
  if (t >= LANCZOS_LOBES) return 0.0;
  const double pt = std::numbers::pi * t;
  return LANCZOS_LOBES * std::sin(pt) * std::sin(pt / LANCZOS_LOBES) / (pt * pt);
}

// weights[k] belongs to source sample first + k. The weights of one target sample sum to 1.
struct Taps {
  unsigned first = 0;
  std::vector<double> weights;
};

// For each target sample, the source samples it reads and their weights.
// A shrink widens the filter by the scale, so that every source pixel
// contributes instead of a few being picked.
std::vector<Taps> axis_taps(unsigned source, unsigned target) {
  const double scale = static_cast<double>(source) / target;
  // Never below 1, so an enlargement keeps the plain radius of three source pixels. Shrinking 64
  // to 16 gives scale 4 and support 12: target sample 0 has its centre at 2.0 and reads source
  // samples 0 to 14, the negative ones being cut off.
  const double stretch = std::max(scale, 1.0);
  const double support = LANCZOS_LOBES * stretch;
  std::vector<Taps> taps(target);
  for (unsigned i = 0; i < target; ++i) {
    const double centre = (i + 0.5) * scale;
    const long first = std::max(0L, static_cast<long>(std::floor(centre - support)));
    const long last = std::min(static_cast<long>(source) - 1, static_cast<long>(std::ceil(centre + support)));
    taps[i].first = static_cast<unsigned>(first);
    double sum = 0.0;
    for (long j = first; j <= last; ++j) {
      const double weight = lanczos((j + 0.5 - centre) / stretch);
      taps[i].weights.push_back(weight);
      sum += weight;
    }
    // Edge samples lose the taps past the border; normalising keeps a
    // uniform image uniform.
    for (double& weight : taps[i].weights) weight /= sum;
  }
  return taps;
}

// Premultiplied RGBA in 0..1, the form the filter and compositing need.
std::vector<float> resized_premultiplied(const RgbaImage& image, unsigned width, unsigned height) {
  std::vector<float> source(static_cast<std::size_t>(image.width) * image.height * 4);
  for (std::size_t p = 0; p < source.size() / 4; ++p) {
    const float alpha = image.pixels[p * 4 + 3] / 255.0f;
    // Colour is weighted by coverage before filtering; otherwise the hidden colour of transparent
    // pixels would bleed into the symbol's edge.
    for (int c = 0; c < 3; ++c) source[p * 4 + c] = image.pixels[p * 4 + c] / 255.0f * alpha;
    source[p * 4 + 3] = alpha;
  }
  const std::vector<Taps> across = axis_taps(image.width, width);
  const std::vector<Taps> down = axis_taps(image.height, height);
  // The filter is separable, so rows are scaled first and columns second. This buffer between the
  // passes has the new width but still the old height.
  std::vector<float> wide(static_cast<std::size_t>(width) * image.height * 4, 0.0f);
  for (unsigned y = 0; y < image.height; ++y) {
    for (unsigned x = 0; x < width; ++x) {
      for (std::size_t k = 0; k < across[x].weights.size(); ++k) {
        const std::size_t from = (static_cast<std::size_t>(y) * image.width + across[x].first + k) * 4;
        const std::size_t to = (static_cast<std::size_t>(y) * width + x) * 4;
        for (int c = 0; c < 4; ++c) wide[to + c] += static_cast<float>(across[x].weights[k] * source[from + c]);
      }
    }
  }
  std::vector<float> resized(static_cast<std::size_t>(width) * height * 4, 0.0f);
  for (unsigned y = 0; y < height; ++y) {
    for (std::size_t k = 0; k < down[y].weights.size(); ++k) {
      const std::size_t row = down[y].first + k;
      for (unsigned x = 0; x < width; ++x) {
        const std::size_t from = (row * width + x) * 4;
        const std::size_t to = (static_cast<std::size_t>(y) * width + x) * 4;
        for (int c = 0; c < 4; ++c) resized[to + c] += static_cast<float>(down[y].weights[k] * wide[from + c]);
      }
    }
  }
  // The filter's negative lobes overshoot at hard edges; a colour can never
  // exceed its own coverage.
  for (std::size_t p = 0; p < resized.size(); p += 4) {
    const float alpha = std::clamp(resized[p + 3], 0.0f, 1.0f);
    resized[p + 3] = alpha;
    for (int c = 0; c < 3; ++c) resized[p + c] = std::clamp(resized[p + c], 0.0f, alpha);
  }
  return resized;
}

RgbaImage straight_rgba(const std::vector<float>& premultiplied, unsigned width, unsigned height) {
  RgbaImage image;
  image.width = width;
  image.height = height;
  image.pixels.resize(premultiplied.size());
  for (std::size_t p = 0; p < premultiplied.size(); p += 4) {
    const float alpha = premultiplied[p + 3];
    for (int c = 0; c < 3; ++c) {
      // Dividing by alpha undoes the premultiplication: 0.25 at alpha 0.5 becomes 0.5 and is
      // stored as 128. A fully transparent pixel has no colour to recover and becomes black
      // instead of dividing by zero.
      const float value = alpha > 0.0f ? premultiplied[p + c] / alpha : 0.0f;
      image.pixels[p + c] = static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
    }
    image.pixels[p + 3] = static_cast<std::uint8_t>(std::lround(alpha * 255.0f));
  }
  return image;
}

// A relative name that stays inside `folder` once links are followed.
std::optional<fs::path> path_inside(const fs::path& folder, const std::string& file) {
  const fs::path relative(file);
  // On Windows "C:x" and "\x" are not absolute, yet joining either to the folder would replace
  // part or all of it, hence the separate root checks.
  if (file.empty() || relative.is_absolute() || relative.has_root_name() || relative.has_root_directory()) {
    return std::nullopt;
  }
  for (const fs::path& part : relative) {
    if (part == "..") return std::nullopt;
  }
  std::error_code error;
  const fs::path base = fs::canonical(folder, error);
  if (error) return std::nullopt;
  const fs::path target = fs::weakly_canonical(folder / relative, error);
  if (error) return std::nullopt;
  // Compares whole path components, so a sibling whose name merely begins like the folder's does
  // not match. The base must be used up and the target must go on beyond it, which also refuses
  // the folder itself.
  const auto [base_end, target_at] = std::mismatch(base.begin(), base.end(), target.begin(), target.end());
  if (base_end != base.end() || target_at == target.end()) return std::nullopt;
  return folder / relative;
}

// Accepts one text or an array of lines. Blank and non-text lines are dropped, so ["A", "", "B"]
// gives "A" and "B" joined by one line break; a value with nothing left counts as absent.
std::optional<std::string> manifest_text(const Json& manifest, const char* key) {
  const auto found = manifest.find(key);
  if (found == manifest.end()) return std::nullopt;
  std::string text;
  if (found->is_string()) {
    text = trimmed(found->get_ref<const std::string&>());
  } else if (found->is_array()) {
    for (const Json& line : *found) {
      if (!line.is_string() || trimmed(line.get_ref<const std::string&>()).empty()) continue;
      if (!text.empty()) text += "\n";
      text += trimmed(line.get_ref<const std::string&>());
    }
  }
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

fs::path default_mana_symbol_folder() { return bundle_root() / "assets" / "mana-symbols"; }

// Tokens keep their braces because they are the keys of the manifest's records: "{2}{U/B}" gives
// "{2}" and "{U/B}". Text between symbols is ignored, and an opening brace that is never closed
// ends the scan with the tokens found so far.
std::vector<std::string> mana_cost_tokens(std::string_view cost) {
  std::vector<std::string> tokens;
  std::size_t at = cost.find('{');
  while (at != std::string_view::npos) {
    const std::size_t close = cost.find('}', at + 1);
    if (close == std::string_view::npos) break;
    if (close == at + 1) {  // "{}" holds no symbol
      at = cost.find('{', at + 1);
      continue;
    }
    tokens.emplace_back(cost.substr(at, close - at + 1));
    at = cost.find('{', close + 1);
  }
  return tokens;
}

RgbaImage lanczos_resized(const RgbaImage& image, unsigned width, unsigned height) {
  return straight_rgba(resized_premultiplied(image, width, height), width, height);
}

ManaSymbolSet ManaSymbolSet::load(const fs::path& folder) {
  Json manifest;
  // Read and parse failures both become ManaSymbolAssetsError, so a caller has one type to handle.
  // Symbol files are not opened here; a bad one shows up later, in symbol().
  try {
    manifest = parse_json_untrusted(read_regular_file(folder / "manifest.json", MAX_MANIFEST_BYTES));
  } catch (const std::exception& error) {
    throw ManaSymbolAssetsError(error.what());
  }
  if (!manifest.is_object()) throw ManaSymbolAssetsError("The mana-symbol manifest is not a JSON object.");
  const auto records = manifest.find("records");
  if (records == manifest.end() || !records->is_object()) {
    throw ManaSymbolAssetsError("The mana-symbol manifest has no records object.");
  }
  ManaSymbolSet set;
  set.folder_ = folder;
  set.records_ = std::move(*records);
  set.attribution_ = manifest_text(manifest, "attribution");
  set.sources_ = manifest_text(manifest, "sources");
  return set;
}

const std::vector<float>* ManaSymbolSet::symbol(const std::string& token) const {
  // The empty entry goes in before anything is tried, so every failure below is remembered as
  // null. image_for holds the returned pointers across further calls, so symbols_ must keep its
  // entries in place as it grows. The cache changes although the method is const, so calls on one
  // set must not overlap between threads.
  const auto [entry, added] = symbols_.try_emplace(token);
  if (added) {
    const auto record = records_.find(token);
    // contains has to come before [], which must not be used on a const Json with a missing key.
    if (record != records_.end() && record->is_object() && record->contains("file") && (*record)["file"].is_string()) {
      const std::optional<fs::path> path = path_inside(folder_, (*record)["file"].get<std::string>());
      try {
        if (path) {
          const RgbaImage image =
              decode_png_rgba(read_regular_file(*path, MAX_SYMBOL_FILE_BYTES, true), MAX_MANA_SYMBOL_SIDE);
          // Every symbol becomes a square of the same size, whatever the proportions of its file.
          entry->second = resized_premultiplied(image, MANA_SYMBOL_PIXELS, MANA_SYMBOL_PIXELS);
        }
      } catch (const std::exception&) {
        // Unreadable or not a PNG: the costs that need it are written as text.
      }
    }
  }
  return entry->second ? &*entry->second : nullptr;
}

const ManaCostImage* ManaCostImages::image_for(const std::string& cost) {
  const auto known = images_.find(cost);
  // A stored null is an answer too: that cost could not be drawn before and is not tried again.
  if (known != images_.end()) return known->second.get();
  std::unique_ptr<ManaCostImage> image;
  const std::vector<std::string> tokens = mana_cost_tokens(cost);
  std::vector<const std::vector<float>*> symbols;
  for (const std::string& token : tokens) {
    const std::vector<float>* symbol = symbols_.symbol(token);
    if (symbol == nullptr) break;
    symbols.push_back(symbol);
  }
  // One missing symbol ends the loop early and leaves the counts unequal, so a cost is drawn
  // completely or not at all. The check for no tokens also keeps the unsigned width below from
  // wrapping around.
  if (!tokens.empty() && symbols.size() == tokens.size()) {
    // The last symbol needs no gap after it. It fits its row as long as MANA_SYMBOL_STEP is at
    // least MANA_SYMBOL_PIXELS + 2; a smaller step would make the loop write past the row's end.
    const unsigned width = MANA_SYMBOL_STEP * static_cast<unsigned>(symbols.size()) - 2;
    const unsigned height = MANA_SYMBOL_PIXELS;
    std::vector<float> strip(static_cast<std::size_t>(width) * height * 4, 0.0f);
    for (std::size_t i = 0; i < symbols.size(); ++i) {
      for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < MANA_SYMBOL_PIXELS; ++x) {
          const float* over = symbols[i]->data() + (static_cast<std::size_t>(y) * MANA_SYMBOL_PIXELS + x) * 4;
          float* under = strip.data() + (static_cast<std::size_t>(y) * width + MANA_SYMBOL_STEP * i + x) * 4;
          // Source-over compositing in premultiplied form. The strip starts fully transparent, so
          // the first symbol drawn on a pixel is simply copied.
          for (int c = 0; c < 4; ++c) under[c] = over[c] + under[c] * (1.0f - over[3]);
        }
      }
    }
    image = std::make_unique<ManaCostImage>();
    image->png = encode_png_rgba(straight_rgba(strip, width, height));
    image->width = width;
    image->height = height;
    ++drawn_;
  }
  // Taken before the move empties image. The map owns the object through a unique_ptr, so this
  // address stays valid while further costs are added.
  const ManaCostImage* drawn = image.get();
  images_.emplace(cost, std::move(image));
  return drawn;
}

}  // namespace tovrin
