/*
 * Turns the embedded OBJ sphere into a vertex buffer and a 16-bit index buffer, then draws it with
 * whichever program is current. Drawing takes two steps: prepareForDraw stores the program's
 * attribute and uniform locations in the object and sets the vertex layout, and draw relies on
 * both. A caller therefore binds the program, prepares, then draws as many spheres as it needs
 * with different matrices and flags. Preparing again is needed after a change of program or once
 * another geometry has set its own vertex layout.
 */
#include "geometry_sphere.h"

#include <sstream>
#include <string>
#include <vector>

#include <glm/gtc/type_ptr.hpp>

#include "assets.h"
#include "gfx_log.h"
#include "gl_helpers.h"
#include "gl_loader.h"
#include "obj_loader.h"

tGeometrySphere::tGeometrySphere() {
  std::istringstream text(std::string(reinterpret_cast<const char*>(incbin_sphere_obj_data), incbin_sphere_obj_size));
  std::vector<tVaoOut> vertices;
  std::vector<unsigned short> indices;
  // The index type has to stay in step with GL_UNSIGNED_SHORT in draw; 16 bits address at most
  // 65536 distinct vertices.
  objLoader::fromStream<tVaoOut, unsigned short>(
      text, vertices, indices, [](const std::string&, const glm::vec3& position, const glm::vec3& normal) {
        return tVaoOut{position, normal};
      });
  m_vertexBuffer =
      GL_HELPERS().makeBuffer(GL_ARRAY_BUFFER, vertices.data(), static_cast<int>(vertices.size() * sizeof(tVaoOut)));
  m_indexBuffer = GL_HELPERS().makeBuffer(GL_ELEMENT_ARRAY_BUFFER, indices.data(),
                                          static_cast<int>(indices.size() * sizeof(unsigned short)));
  // A failure is only logged: the object still exists with its counts set, and draw returns early
  // when either buffer is 0.
  if (m_vertexBuffer == 0 || m_indexBuffer == 0) GFX_LOG_ERROR("Error creating sphere buffers");
  m_indexCount = static_cast<int>(indices.size());
  m_vertexCount = static_cast<int>(vertices.size());
}

tGeometrySphere::~tGeometrySphere() {
  if (m_vertexBuffer != 0) GL_HELPERS().deleteBuffer(m_vertexBuffer);
  if (m_indexBuffer != 0) GL_HELPERS().deleteBuffer(m_indexBuffer);
}

void tGeometrySphere::prepareForDraw(glm::vec3 cameraPosition) {
  GLint program = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  // glVertexAttribPointer records the buffer bound at the time of the call, so this bind must come
  // first.
  glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
  m_positionAttrib = GL_HELPERS().getAttrib(program, "a_position");
  if (m_positionAttrib != -1) {
    glVertexAttribPointer(static_cast<GLuint>(m_positionAttrib), 3, GL_FLOAT, GL_FALSE, sizeof(tVaoOut),
                          reinterpret_cast<const void*>(0));
  }
  m_normalAttrib = GL_HELPERS().getAttrib(program, "a_normal");
  if (m_normalAttrib != -1) {
    // The normal follows the three 4-byte floats of the position, hence byte offset 12.
    glVertexAttribPointer(static_cast<GLuint>(m_normalAttrib), 3, GL_FLOAT, GL_FALSE, sizeof(tVaoOut),
                          reinterpret_cast<const void*>(12));
  }
  m_modelUniform = GL_HELPERS().getUniform(program, "u_m");
  m_matrixUniform = GL_HELPERS().getUniform(program, "u_mvp");
  m_colorUniform = GL_HELPERS().getUniform(program, "u_color");
  const int cameraUniform = GL_HELPERS().getUniform(program, "u_cameraPos");
  if (cameraUniform != -1) glUniform3fv(cameraUniform, 1, glm::value_ptr(cameraPosition));
}

glm::vec3 tGeometrySphere::baseColor(flags::flags<tSphereDrawFlags> drawFlags) {
  glm::vec3 color = (drawFlags & tSphereDrawFlags::red) ? glm::vec3(0.5f, 0.0f, 0.0f) : glm::vec3(0.0f, 0.5f, 0.0f);
  // Normalising scales the single non-zero component to 1: (0.5, 0, 0) has length 0.5 and becomes
  // (1, 0, 0).
  if (drawFlags & tSphereDrawFlags::fullIntensity) color = glm::normalize(color);
  return color;
}

void tGeometrySphere::draw(glm::mat4 model, glm::mat4 viewProjection) {
  draw(model, viewProjection, flags::flags<tSphereDrawFlags>());
}

void tGeometrySphere::draw(glm::mat4 model, glm::mat4 viewProjection, flags::flags<tSphereDrawFlags> drawFlags) {
  // Without both buffers the indices would be read from client memory at address 0.
  if (m_vertexBuffer == 0 || m_indexBuffer == 0 || m_indexCount == 0) return;
  glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
  if (m_positionAttrib != -1) glEnableVertexAttribArray(static_cast<GLuint>(m_positionAttrib));
  if (m_normalAttrib != -1) glEnableVertexAttribArray(static_cast<GLuint>(m_normalAttrib));
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_indexBuffer);
  if (m_matrixUniform != -1) {
    const glm::mat4 mvp = viewProjection * model;
    glUniformMatrix4fv(m_matrixUniform, 1, GL_FALSE, glm::value_ptr(mvp));
  }
  if (m_modelUniform != -1) glUniformMatrix4fv(m_modelUniform, 1, GL_FALSE, glm::value_ptr(model));
  const glm::vec3 color = baseColor(drawFlags);
  if (m_colorUniform != -1) glUniform3fv(m_colorUniform, 1, glm::value_ptr(color));
  glDrawElements(GL_TRIANGLES, m_indexCount, GL_UNSIGNED_SHORT, reinterpret_cast<const void*>(0));
  // Arrays left enabled would stay on for later draws that use a different program or layout.
  if (m_positionAttrib != -1) glDisableVertexAttribArray(static_cast<GLuint>(m_positionAttrib));
  if (m_normalAttrib != -1) glDisableVertexAttribArray(static_cast<GLuint>(m_normalAttrib));
}
