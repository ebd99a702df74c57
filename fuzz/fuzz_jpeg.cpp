// Map tiles as JPEG (the seeds are JPEG files, baseline and progressive; the
// decoder picks its format from the first bytes). Contract: see fuzz_tile_image.h.
#include "fuzz_tangram_host.h"
#include "fuzz_tile_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  checkTileDecode(data, size);
  return 0;
}
