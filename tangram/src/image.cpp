/*
 * Decodes image bytes in memory to RGBA and averages large images down. decodeImage chooses the
 * decoder by the leading bytes alone. Both decoders check the size given in the header against
 * MAX_IMAGE_SIDE before allocating pixels, and clear the output if reading the pixels fails.
 * shrinkImage works on an image already decoded and replaces it in place.
 */
#include "image.h"

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstring>

namespace Tangram {

namespace {

bool decodePng(const char* data, size_t size, Image& out, std::string& why) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  // libpng checks this field and refuses the struct if it does not match.
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data, size)) {
    why = image.message;
    return false;
  }
  if (image.width == 0 || image.height == 0 || image.width > MAX_IMAGE_SIDE || image.height > MAX_IMAGE_SIDE) {
    // The read was begun but will not be finished, so the state libpng holds for it must be freed
    // here.
    png_image_free(&image);
    why = "image size out of range";
    return false;
  }
  image.format = PNG_FORMAT_RGBA;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.rgba.assign(PNG_IMAGE_SIZE(image), 0);
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    why = image.message;
    png_image_free(&image);
    out = Image();
    return false;
  }
  return true;
}

bool decodeJpeg(const char* data, size_t size, Image& out, std::string& why) {
  tjhandle tj = tjInitDecompress();
  if (!tj) {
    why = "no JPEG decoder";
    return false;
  }
  int w = 0, h = 0, subsampling = 0, colorspace = 0;
  auto* bytes = reinterpret_cast<const unsigned char*>(data);
  bool ok = tjDecompressHeader3(tj, bytes, static_cast<unsigned long>(size), &w, &h, &subsampling, &colorspace) == 0;
  if (ok && (w <= 0 || h <= 0 || w > MAX_IMAGE_SIDE || h > MAX_IMAGE_SIDE)) {
    why = "image size out of range";
    ok = false;
  } else if (ok) {
    out.width = w;
    out.height = h;
    out.rgba.assign(static_cast<size_t>(w) * h * 4, 0);
    // Warnings (such as a premature end of data) stop the decode too, and so do
    // progressive images of more scans than any encoder writes (each scan is a
    // pass over the whole image).
    ok = tjDecompress2(tj, bytes, static_cast<unsigned long>(size), out.rgba.data(), w, 0, h, TJPF_RGBA,
                       TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) == 0;
  }
  // A reason set above is kept; otherwise the library's message is taken from the handle, which
  // must happen before tjDestroy.
  if (!ok && why.empty()) why = tjGetErrorStr2(tj);
  if (!ok) out = Image();
  tjDestroy(tj);
  return ok;
}

}  // namespace

bool decodeImage(const char* data, size_t size, Image& out, std::string& why) {
  static const unsigned char pngMagic[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // decodeJpeg relies on this: it fills in the library's message only while why is empty.
  why.clear();
  if (size >= 8 && std::memcmp(data, pngMagic, 8) == 0) return decodePng(data, size, out, why);
  if (size >= 3 && static_cast<unsigned char>(data[0]) == 0xFF && static_cast<unsigned char>(data[1]) == 0xD8 &&
      static_cast<unsigned char>(data[2]) == 0xFF) {
    return decodeJpeg(data, size, out, why);
  }
  why = "neither PNG nor JPEG";
  return false;
}

void shrinkImage(Image& image, int maxSide) {
  const int side = std::max(image.width, image.height);
  // A buffer that does not match the stated size is left alone, since the row pointers below are
  // computed from width and height.
  if (side <= maxSide || maxSide <= 0 || image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4)
    return;
  // Rounded up, so that the result fits: a side of 1200 with maxSide 512 gives 3 and shrinks to
  // 400, where 2 would leave 600.
  const int f = (side + maxSide - 1) / maxSide;
  Image out;
  // Keeps thin images from vanishing: 2000 × 3 with factor 4 would have 0 rows, so it keeps one,
  // averaged from the three that exist.
  out.width = std::max(1, image.width / f);
  out.height = std::max(1, image.height / f);
  out.rgba.assign(static_cast<size_t>(out.width) * out.height * 4, 0);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      unsigned sum[4] = {0, 0, 0, 0};
      int n = 0;
      for (int j = y * f; j < std::min(image.height, (y + 1) * f); ++j) {
        const uint8_t* row = &image.rgba[(static_cast<size_t>(j) * image.width + x * f) * 4];
        for (int i = 0; i < f && x * f + i < image.width; ++i, ++n) {
          for (int c = 0; c < 4; ++c) sum[c] += row[i * 4 + c];
        }
      }
      uint8_t* px = &out.rgba[(static_cast<size_t>(y) * out.width + x) * 4];
      // Adding n / 2 rounds to the nearest value: a sum of 11 over 4 pixels gives 13 / 4 = 3. Here
      // n is at least 1, because each block starts inside the image.
      for (int c = 0; c < 4; ++c) px[c] = static_cast<uint8_t>((sum[c] + n / 2) / n);
    }
  }
  image = std::move(out);
}

}  // namespace Tangram
