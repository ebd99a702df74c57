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

}  // namespace Tangram
