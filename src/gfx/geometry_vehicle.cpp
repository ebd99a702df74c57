/*
 * Builds one vehicle mesh from OBJ text and draws it in two colours with a single draw call. Each
 * vertex carries a colour index of 0 or 1, and draw supplies a two-entry palette in u_colors, so a
 * different colour per call changes one uniform and leaves the buffers alone. prepareForDraw
 * stores the current program's locations and sets the vertex layout, and draw reuses both; the
 * order is therefore bind the program, prepare, then draw this model any number of times.
 */
#include "geometry_vehicle.h"

#include <sstream>
#include <string>
#include <vector>

#include <glm/gtc/type_ptr.hpp>

#include "gfx_log.h"
#include "gl_helpers.h"
#include "gl_loader.h"
#include "obj_loader.h"

tGeometryVehicle::tGeometryVehicle(const unsigned char* data, unsigned length) {
  std::istringstream text(std::string(reinterpret_cast<const char*>(data), length));
  std::vector<tVehicleVertex> vertices;
  std::vector<unsigned short> indices;
  // Normals play no part: vertices merge by position and object kind only.
  objLoader::fromStream<tVehicleVertex, unsigned short>(
      text, vertices, indices, [](const std::string& name, const glm::vec3& position, const glm::vec3&) {
        // The index picks the palette entry in draw: "main" gets 1, the caller's colour, and any
        // other object name gets 0, black.
        return tVehicleVertex{position, name == "main" ? 1.0f : 0.0f};
      });
  m_vertexBuffer = GL_HELPERS().makeBuffer(GL_ARRAY_BUFFER, vertices.data(),
                                           static_cast<int>(vertices.size() * sizeof(tVehicleVertex)));
  m_indexBuffer = GL_HELPERS().makeBuffer(GL_ELEMENT_ARRAY_BUFFER, indices.data(),
                                          static_cast<int>(indices.size() * sizeof(unsigned short)));
  if (m_vertexBuffer == 0 || m_indexBuffer == 0) GFX_LOG_ERROR("Error creating plane buffers");
  m_indexCount = static_cast<int>(indices.size());
  m_vertexCount = static_cast<int>(vertices.size());
}

tGeometryVehicle::~tGeometryVehicle() {
  // Either buffer can be 0 after a failed creation, so they are checked and released separately.
  if (m_vertexBuffer != 0) GL_HELPERS().deleteBuffer(m_vertexBuffer);
  if (m_indexBuffer != 0) GL_HELPERS().deleteBuffer(m_indexBuffer);
}

void tGeometryVehicle::prepareForDraw() {
  GLint program = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
  m_positionAttrib = GL_HELPERS().getAttrib(program, "a_position");
  if (m_positionAttrib != -1) {
    glVertexAttribPointer(static_cast<GLuint>(m_positionAttrib), 3, GL_FLOAT, GL_FALSE, sizeof(tVehicleVertex),
                          reinterpret_cast<const void*>(0));
  }
  m_colorAttrib = GL_HELPERS().getAttrib(program, "a_color");
  if (m_colorAttrib != -1) {
    // One float right after the 12-byte position, completing the 16-byte vertex.
    glVertexAttribPointer(static_cast<GLuint>(m_colorAttrib), 1, GL_FLOAT, GL_FALSE, sizeof(tVehicleVertex),
                          reinterpret_cast<const void*>(12));
  }
  m_colorsUniform = GL_HELPERS().getUniform(program, "u_colors");
  m_matrixUniform = GL_HELPERS().getUniform(program, "u_mvp");
}

void tGeometryVehicle::draw(glm::mat4 model, glm::mat4 viewProjection) {
  draw(model, viewProjection, glm::vec3(1.0f, 0.0f, 0.0f));
}

void tGeometryVehicle::draw(glm::mat4 model, glm::mat4 viewProjection, glm::vec3 color) {
  // Without both buffers the indices would be read from client memory at address 0.
  if (m_vertexBuffer == 0 || m_indexBuffer == 0 || m_indexCount == 0) return;
  const glm::vec3 colors[2] = {glm::vec3(0.0f), color};
  glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
  if (m_positionAttrib != -1) glEnableVertexAttribArray(static_cast<GLuint>(m_positionAttrib));
  if (m_colorAttrib != -1) glEnableVertexAttribArray(static_cast<GLuint>(m_colorAttrib));
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_indexBuffer);
  if (m_matrixUniform != -1) {
    const glm::mat4 mvp = viewProjection * model;
    glUniformMatrix4fv(m_matrixUniform, 1, GL_FALSE, glm::value_ptr(mvp));
  }
  // The two vec3 lie back to back, so a pointer to the first covers all six floats; for red they
  // are 0, 0, 0, 1, 0, 0.
  if (m_colorsUniform != -1) glUniform3fv(m_colorsUniform, 2, glm::value_ptr(colors[0]));
  // With an index buffer bound, the last argument is a byte offset into that buffer, so 0 starts
  // at the first index.
  glDrawElements(GL_TRIANGLES, m_indexCount, GL_UNSIGNED_SHORT, reinterpret_cast<const void*>(0));
  if (m_positionAttrib != -1) glDisableVertexAttribArray(static_cast<GLuint>(m_positionAttrib));
  if (m_colorAttrib != -1) glDisableVertexAttribArray(static_cast<GLuint>(m_colorAttrib));
}
