// The built-in world's file format (a header, then zlib: sections of vertices,
// runs and triangle indices). Contract: no exception escapes; a refused file
// gives a reason; a read one holds whole triangles and segments inside the
// square world, and no more of them than its inflated bytes can describe.
#include <cmath>
#include <string>

#include "basemap.h"
#include "fuzz_check.h"
#include "fuzz_tangram_host.h"
#include "tangram/map_projection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Tangram::BasemapData out;
  std::string why;
  bool ok = false;
  try {
    ok = Tangram::decodeBasemap(data, size, out, why);
  } catch (const std::exception& e) {
    FUZZ_CHECK(false, "exception escaped: %s", e.what());
  }
  if (!ok) {
    FUZZ_CHECK(!why.empty(), "refused without a reason");
    return 0;
  }
  FUZZ_CHECK(out.land.size() % 3 == 0, "%zu land vertices", out.land.size());
  FUZZ_CHECK(out.coast.size() % 2 == 0 && out.borders.size() % 2 == 0, "half a segment");
  // Each vertex, index or run costs at least one inflated byte; inflating stops at 64 MiB.
  const size_t most = (size_t(64) << 20) + 65536;
  FUZZ_CHECK(out.land.size() <= most && out.coast.size() + out.borders.size() <= 2 * most, "%zu, %zu, %zu",
             out.land.size(), out.coast.size(), out.borders.size());
  const double half = Tangram::MapProjection::EARTH_HALF_CIRCUMFERENCE_METERS * 1.0001;
  for (const auto* list : {&out.land, &out.coast, &out.borders}) {
    for (const auto& v : *list) {
      FUZZ_CHECK(std::isfinite(v.x) && std::isfinite(v.y) && std::abs(v.x) <= half && std::abs(v.y) <= half,
                 "vertex %g, %g", v.x, v.y);
    }
  }
  return 0;
}
