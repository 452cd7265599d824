// PNG images as straight 8-bit RGBA pixels, through libpng: the decoder of
// the mana-symbol files a manifest names (outside input, so its size is
// bounded before any pixel is allocated) and the encoder of the workbook's
// mana-cost strips.  Called by mana_cost_images.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin {

class PngImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RgbaImage {
  unsigned width = 0;
  unsigned height = 0;
  std::vector<std::uint8_t> pixels;  // rows top down, R G B A, alpha not premultiplied
};

// Any PNG colour type and depth, converted to RGBA.  An image declaring a
// side longer than `max_side` is refused from its header.  Throws
// PngImageError.
RgbaImage decode_png_rgba(std::string_view bytes, unsigned max_side);

// The smallest PNG libpng makes of `image` (compression level 9).  Throws
// PngImageError.
std::string encode_png_rgba(const RgbaImage& image);

}  // namespace tovrin
