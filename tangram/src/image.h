// Tile images: PNG and JPEG decoded to RGBA.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Tangram {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // width × height × 4, top row first
};

// Largest side accepted: tiles are 256 or 512 pixels; anything far larger is not
// a tile and would only cost memory.
constexpr int MAX_IMAGE_SIDE = 2048;

// Decodes a PNG or JPEG. A damaged or truncated image gives false and the reason.
bool decodeImage(const char* data, size_t size, Image& out, std::string& why);

// A tile is drawn at most about twice its 256-pixel level size: pixels beyond
// that are never seen, so larger images are kept at this side.
constexpr int MAX_KEPT_SIDE = 512;

// Shrinks an image whose larger side is past maxSide by a whole factor (the mean
// of each block of pixels), so that both sides fit.
void shrinkImage(Image& image, int maxSide);

}  // namespace Tangram
