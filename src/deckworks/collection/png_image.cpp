/*
 * Turns PNG bytes into straight RGBA pixels and back through libpng. Decoding uses the simplified
 * png_image API: the header is read first, the side limit is applied, and only then is the pixel
 * buffer allocated. Encoding uses the classic writer, which reports errors by longjmp, so
 * encode_png_rgba owns the buffers and write_png works on pointers to them. Failures reported by
 * libpng leave both public functions as PngImageError.
 */
#include "deckworks/collection/png_image.h"

#include <png.h>

#include <csetjmp>

namespace tovrin {

namespace {

struct PngOutput {
  std::string bytes;
  bool out_of_memory = false;
};

// libpng calls this with each finished piece of the file. An exception must not travel through
// libpng's C frames, so a failed append is noted in the output and reported through png_error.
void append_png_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* output = static_cast<PngOutput*>(png_get_io_ptr(png));
  try {
    output->bytes.append(reinterpret_cast<const char*>(data), length);
  } catch (const std::bad_alloc&) {
    output->out_of_memory = true;
  }
  // libpng's error exit is a longjmp: taken here, outside the catch, no C++
  // object of this frame is skipped.
  if (output->out_of_memory) png_error(png, "out of memory");
}

void flush_nothing(png_structp) {}

// libpng calls this and never returns from it.
void keep_error(png_structp png, png_const_charp message) {
  auto* text = static_cast<std::string*>(png_get_error_ptr(png));
  text->assign(message);
  png_longjmp(png, 1);
}

void ignore_warning(png_structp, png_const_charp) {}

// Only plain data crosses the longjmp: `rows`, `output` and `error` live
// in the caller's frame, which setjmp keeps.
bool write_png(const RgbaImage& image, png_bytep* rows, PngOutput* output, std::string* error) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, error, keep_error, ignore_warning);
  if (png == nullptr) {
    error->assign("libpng could not start a writer");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  // setjmp returns 0 on the first pass; a later libpng error jumps back here with 1, so this
  // branch also cleans up after failures in the calls below.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    if (info == nullptr) error->assign("libpng could not start a writer");
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, output, append_png_bytes, flush_nothing);
  png_set_compression_level(png, 9);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_rows(png, info, rows);
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

RgbaImage decode_png_rgba(std::string_view bytes, unsigned max_side) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) {
    throw PngImageError(std::string("The image is not a readable PNG: ") + image.message);
  }
  // Both sides are known from the header here. With a max_side of 1024 the buffer below is at most
  // 1024 x 1024 x 4 = 4,194,304 bytes.
  if (image.width == 0 || image.height == 0 || image.width > max_side || image.height > max_side) {
    png_image_free(&image);
    throw PngImageError("The image is larger than " + std::to_string(max_side) + " x " + std::to_string(max_side) +
                        " pixels.");
  }
  image.format = PNG_FORMAT_RGBA;
  RgbaImage decoded;
  decoded.width = image.width;
  decoded.height = image.height;
  decoded.pixels.resize(PNG_IMAGE_SIZE(image));
  // finish_read releases the reader whether or not it succeeds.
  if (png_image_finish_read(&image, nullptr, decoded.pixels.data(), 0, nullptr) == 0) {
    throw PngImageError(std::string("The image is not a readable PNG: ") + image.message);
  }
  return decoded;
}

std::string encode_png_rgba(const RgbaImage& image) {
  // libpng reads width x 4 bytes from each row pointer, so the vector must hold exactly that many
  // for all rows.
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    throw PngImageError("An image without pixels cannot be saved as PNG.");
  }
  std::vector<png_bytep> rows(image.height);
  for (unsigned y = 0; y < image.height; ++y) {
    // Row y starts at y x width x 4: at width 24, row 1 starts at byte 96. libpng takes non-const
    // pointers, though writing only reads through them.
    rows[y] = const_cast<png_bytep>(image.pixels.data() + static_cast<std::size_t>(y) * image.width * 4);
  }
  PngOutput output;
  std::string error;
  if (!write_png(image, rows.data(), &output, &error)) {
    throw PngImageError("The image could not be saved as PNG: " + error);
  }
  return std::move(output.bytes);
}

}  // namespace tovrin
