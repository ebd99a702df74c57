// A drawable geometry and the two vertex layouts built from OBJ models.
#pragma once

#include <glm/glm.hpp>

// Owners hold geometries by their own types; this base only serves draw.
class aGeometry {
 public:
  virtual ~aGeometry() = default;
  // model: the geometry's placement; viewProjection: the map's camera.
  virtual void draw(glm::mat4 model, glm::mat4 viewProjection) = 0;
};

// Vertex of a vehicle model: position and colour index (1 main body, 0 outline).
struct tVehicleVertex {
  glm::vec3 m_position;
  float m_colorIndex;

  bool operator==(const tVehicleVertex& o) const {
    return m_position == o.m_position && m_colorIndex == o.m_colorIndex;
  }
};
static_assert(sizeof(tVehicleVertex) == 16, "vehicle vertices are 16 bytes in the buffer");

// Vertex of the sphere: position and smoothed unit normal.
struct tVaoOut {
  glm::vec3 m_position;
  glm::vec3 m_normal;

  bool operator==(const tVaoOut& o) const { return m_position == o.m_position && m_normal == o.m_normal; }
};
static_assert(sizeof(tVaoOut) == 24, "sphere vertices are 24 bytes in the buffer");
