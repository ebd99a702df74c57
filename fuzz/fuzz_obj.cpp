// The OBJ reader: any text through the raw reader and the vertex builder, with
// both vertex kinds the program builds. Contract: no exception escapes; faces
// come in whole triangles; every index names a built vertex; the output grows
// no faster than the text (a face line takes at least 16 bytes) and stays within
// 16-bit indices; a refused model leaves both outputs empty.
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "geometry.h"
#include "obj_loader.h"

namespace {

// The reader reports every bad line on std::cerr; that text is no part of the
// contract and would slow every run.
struct tNullBuffer : std::streambuf {
  int overflow(int c) override { return c; }
};

template <typename V>
void build(const std::string& text, V (*make)(const std::string&, const glm::vec3&, const glm::vec3&)) {
  std::istringstream in(text);
  std::vector<V> vertices(2);  // cleared by the builder
  std::vector<unsigned short> indices(5);
  bool built = false;
  try {
    built = objLoader::fromStream<V, unsigned short>(in, vertices, indices, make);
  } catch (const std::exception& e) {
    FUZZ_CHECK(false, "fromStream threw %s", e.what());
  }
  if (!built) {
    FUZZ_CHECK(vertices.empty() && indices.empty(), "refused with %zu vertices, %zu indices", vertices.size(),
               indices.size());
    return;
  }
  FUZZ_CHECK(indices.size() % 3 == 0, "%zu indices", indices.size());
  FUZZ_CHECK(indices.size() * 16 <= (text.size() + 1) * 3, "%zu indices from %zu bytes", indices.size(), text.size());
  FUZZ_CHECK(vertices.size() <= indices.size() && vertices.size() <= 65536, "%zu vertices for %zu indices",
             vertices.size(), indices.size());
  for (unsigned short i : indices) FUZZ_CHECK(i < vertices.size(), "index %u of %zu vertices", i, vertices.size());
}

tVehicleVertex vehicleVertex(const std::string& name, const glm::vec3& p, const glm::vec3&) {
  return {p, name == "main" ? 1.0f : 0.0f};
}
tVaoOut sphereVertex(const std::string&, const glm::vec3& p, const glm::vec3& n) { return {p, n}; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static tNullBuffer s_null;
  std::cerr.rdbuf(&s_null);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  {
    std::istringstream in(text);
    std::vector<glm::vec3> positions, normals;
    std::vector<objLoader::tObj> objects;
    try {
      objLoader::readRawFromStream(in, positions, normals, objects);
    } catch (const std::exception& e) {
      FUZZ_CHECK(false, "readRawFromStream threw %s", e.what());
    }
    // Every kept record took at least two bytes ("v", "vn", "o" and a line end).
    FUZZ_CHECK(positions.size() + normals.size() + objects.size() <= size / 2 + 1, "%zu records from %zu bytes",
               positions.size() + normals.size() + objects.size(), size);
    for (const auto& obj : objects) FUZZ_CHECK(obj.m_corners.size() % 3 == 0, "%zu corners", obj.m_corners.size());
  }
  build<tVehicleVertex>(text, vehicleVertex);
  build<tVaoOut>(text, sphereVertex);
  return 0;
}
