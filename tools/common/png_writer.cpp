/*
 * Encodes a picture with libpng's simplified API, then flushes the stream so that late write
 * errors are returned too.
 */
#include "png_writer.h"

#include <png.h>

std::string write_png(const KX_Picture& picture, std::FILE* file) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(picture.width);
  image.height = static_cast<png_uint_32>(picture.height);
  image.format = PNG_FORMAT_BGRA;  // the pixels' own memory order
  // The row stride counts components, not pixels: a width of 150 gives 600.
  if (!png_image_write_to_stdio(&image, file, 0, picture.pixels, picture.width * 4, nullptr)) return image.message;
  if (std::fflush(file) != 0 || std::ferror(file)) return "the file could not be written";
  return "";
}
