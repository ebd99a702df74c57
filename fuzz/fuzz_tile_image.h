// The contract of the tile decoder, shared by the PNG and JPEG targets: no
// exception escapes; a decoded image has a side from 1 to the largest accepted
// and exactly its pixels; a refused one gives a reason and no pixels; what the
// cache keeps of it fits the kept side.
#pragma once

#include <string>

#include "fuzz_check.h"
#include "image.h"

inline void checkTileDecode(const uint8_t* data, size_t size) {
  Tangram::Image image;
  std::string why;
  bool ok = false;
  try {
    ok = Tangram::decodeImage(reinterpret_cast<const char*>(data), size, image, why);
  } catch (const std::exception& e) {
    FUZZ_CHECK(false, "exception escaped: %s", e.what());
  }
  if (!ok) {
    FUZZ_CHECK(!why.empty(), "refused without a reason");
    FUZZ_CHECK(image.rgba.empty() && image.width == 0 && image.height == 0, "refused with pixels");
    return;
  }
  FUZZ_CHECK(image.width >= 1 && image.width <= Tangram::MAX_IMAGE_SIDE && image.height >= 1 &&
                 image.height <= Tangram::MAX_IMAGE_SIDE,
             "%d x %d", image.width, image.height);
  FUZZ_CHECK(image.rgba.size() == static_cast<size_t>(image.width) * image.height * 4, "%zu bytes for %d x %d",
             image.rgba.size(), image.width, image.height);
  Tangram::shrinkImage(image, Tangram::MAX_KEPT_SIDE);
  FUZZ_CHECK(image.width >= 1 && image.width <= Tangram::MAX_KEPT_SIDE && image.height >= 1 &&
                 image.height <= Tangram::MAX_KEPT_SIDE &&
                 image.rgba.size() == static_cast<size_t>(image.width) * image.height * 4,
             "kept %d x %d in %zu bytes", image.width, image.height, image.rgba.size());
}
