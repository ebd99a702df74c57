// The lit, translucent unit sphere of the embedded sphere model, drawn with the
// sphere program in dim or full green or red.
#pragma once

#include <cstdint>

#include "flags.h"
#include "geometry.h"

enum class tSphereDrawFlags : uint32_t {
  red = 1,            // red instead of green
  fullIntensity = 2,  // the base colour at full strength
};

class tGeometrySphere : public aGeometry {
 public:
  tGeometrySphere();
  ~tGeometrySphere() override;
  tGeometrySphere(const tGeometrySphere&) = delete;
  tGeometrySphere& operator=(const tGeometrySphere&) = delete;

  // Points the current program's attributes at the sphere, looks up its uniforms
  // and sets the camera position (same space as the model matrix's output).
  void prepareForDraw(glm::vec3 cameraPosition);
  // Draws dim green.
  void draw(glm::mat4 model, glm::mat4 viewProjection) override;
  void draw(glm::mat4 model, glm::mat4 viewProjection, flags::flags<tSphereDrawFlags> drawFlags);

  // Base colour for a set of flags: (0, 0.5, 0) or (0.5, 0, 0), normalised at full intensity.
  static glm::vec3 baseColor(flags::flags<tSphereDrawFlags> drawFlags);

  int indexCount() const { return m_indexCount; }
  int vertexCount() const { return m_vertexCount; }

 private:
  unsigned m_vertexBuffer = 0;
  unsigned m_indexBuffer = 0;
  int m_positionAttrib = -1;
  int m_normalAttrib = -1;
  int m_matrixUniform = -1;
  int m_modelUniform = -1;
  int m_colorUniform = -1;
  int m_indexCount = 0;
  int m_vertexCount = 0;
};
