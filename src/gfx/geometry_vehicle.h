// One vehicle model (plane, glider, drone, disk) from OBJ text, drawn with the
// plane program: the "main" object in a colour of the caller's, every other object
// (the outline shell) in black.
#pragma once

#include "geometry.h"

class tGeometryVehicle : public aGeometry {
 public:
  // data: OBJ text (an embedded asset), length its size in bytes.
  tGeometryVehicle(const unsigned char* data, unsigned length);
  ~tGeometryVehicle() override;
  tGeometryVehicle(const tGeometryVehicle&) = delete;
  tGeometryVehicle& operator=(const tGeometryVehicle&) = delete;

  // Points the current program's attributes at this model and looks up its
  // uniforms. Call after glUseProgram and whenever the model drawn changes.
  void prepareForDraw();
  // Draws the main body in red.
  void draw(glm::mat4 model, glm::mat4 viewProjection) override;
  void draw(glm::mat4 model, glm::mat4 viewProjection, glm::vec3 color);

  int indexCount() const { return m_indexCount; }
  int vertexCount() const { return m_vertexCount; }

 private:
  int m_indexCount = 0;
  unsigned m_vertexBuffer = 0;
  unsigned m_indexBuffer = 0;
  int m_positionAttrib = -1;
  int m_colorAttrib = -1;
  int m_colorsUniform = -1;
  int m_matrixUniform = -1;
  int m_vertexCount = 0;
};
