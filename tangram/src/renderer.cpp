/*
 * Draws a frame with two small shader programs, one for flat basemap shapes and one for textured
 * tiles. setup builds the programs and the buffers of the coarse and the fine world, and m_ready
 * stays false if a program fails. draw clears, has the tile manager bring its textures up to date,
 * then paints the basemap and the tiles over it without a depth test, so order alone decides what
 * is on top. Both are placed in metres from the view's centre: the basemap by a shift uniform, the
 * tiles by quads rebuilt for the frame.
 */
#include "renderer.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "basemap.h"
#include "tile_manager.h"

namespace Tangram {

namespace {

constexpr double s_dC = MapProjection::EARTH_CIRCUMFERENCE_METERS;
constexpr double s_dHalf = MapProjection::EARTH_HALF_CIRCUMFERENCE_METERS;

// GLSL 1.10: no version line, as the compatibility context expects.
const char* s_szFlatVertex =
    "attribute vec2 a_position;\n"
    "uniform mat4 u_matrix;\n"
    "uniform vec2 u_shift;\n"
    "void main() { gl_Position = u_matrix * vec4(a_position + u_shift, 0.0, 1.0); }\n";
const char* s_szFlatFragment =
    "uniform vec4 u_color;\n"
    "void main() { gl_FragColor = u_color; }\n";
const char* s_szTileVertex =
    "attribute vec2 a_position;\n"
    "attribute vec2 a_uv;\n"
    "uniform mat4 u_matrix;\n"
    "varying vec2 v_uv;\n"
    "void main() { v_uv = a_uv; gl_Position = u_matrix * vec4(a_position, 0.0, 1.0); }\n";
const char* s_szTileFragment =
    "uniform sampler2D u_texture;\n"
    "varying vec2 v_uv;\n"
    "void main() { gl_FragColor = texture2D(u_texture, v_uv); }\n";

// Gives 0 after logging the driver's message; GL never uses 0 as a shader's name, so link can test
// for it.
GLuint compile(GLenum type, const char* source, const char* name) {
  GLuint shader = glCreateShader(type);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[1024] = {};
    glGetShaderInfoLog(shader, sizeof log - 1, nullptr, log);
    logMsg("Renderer: %s shader does not compile: %s", name, log);
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

GLuint link(const char* vertex, const char* fragment, const char* name) {
  // Both are compiled before either is tested, so one run logs the errors of both.
  GLuint vs = compile(GL_VERTEX_SHADER, vertex, name);
  GLuint fs = compile(GL_FRAGMENT_SHADER, fragment, name);
  if (!vs || !fs) {
    if (vs) glDeleteShader(vs);
    if (fs) glDeleteShader(fs);
    return 0;
  }
  GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  glLinkProgram(program);
  // An attached shader is merely marked by this and goes when the program is deleted.
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[1024] = {};
    glGetProgramInfoLog(program, sizeof log - 1, nullptr, log);
    logMsg("Renderer: %s program does not link: %s", name, log);
    glDeleteProgram(program);
    return 0;
  }
  return program;
}

// Leaves the new buffer bound; setup unbinds after the last one.
GLuint upload(const std::vector<glm::vec2>& data) {
  GLuint vbo = 0;
  glGenBuffers(1, &vbo);
  glBindBuffer(GL_ARRAY_BUFFER, vbo);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(data.size() * sizeof(glm::vec2)), data.data(), GL_STATIC_DRAW);
  return vbo;
}

}  // namespace

void Renderer::setup() {
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  // A repeated call just restores the blend and test state above, until release clears m_ready.
  if (m_ready) return;
  m_flat.id = link(s_szFlatVertex, s_szFlatFragment, "basemap");
  m_textured.id = link(s_szTileVertex, s_szTileFragment, "tile");
  if (!m_flat.id || !m_textured.id) {
    // Drops the one program that may have linked, so that a later setup starts from nothing.
    release();
    return;
  }
  for (tProgram* p : {&m_flat, &m_textured}) {
    // A name the program lacks comes back as -1: the flat program has no a_uv, the tile program no
    // u_shift or u_color.
    p->aPosition = glGetAttribLocation(p->id, "a_position");
    p->aUv = glGetAttribLocation(p->id, "a_uv");
    p->uMatrix = glGetUniformLocation(p->id, "u_matrix");
    p->uShift = glGetUniformLocation(p->id, "u_shift");
    p->uColor = glGetUniformLocation(p->id, "u_color");
    p->uTexture = glGetUniformLocation(p->id, "u_texture");
  }
  for (int i = 0; i < 2; ++i) {
    const BasemapData& data = worldBasemap(i == 1 ? BasemapDetail::fine : BasemapDetail::coarse);
    tWorld& world = m_worlds[i];
    // The 3 and 2 match the triangles and the line pairs that drawBasemap draws from these
    // buffers.
    const std::pair<tLayer*, BasemapChunks> layers[] = {{&world.land, chunkBasemap(data.land, 3)},
                                                        {&world.coast, chunkBasemap(data.coast, 2)},
                                                        {&world.borders, chunkBasemap(data.borders, 2)}};
    for (const auto& [layer, chunks] : layers) {
      layer->vbo = upload(chunks.vertices);
      layer->ranges = chunks.ranges;
    }
  }
  glGenBuffers(1, &m_quads);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  m_ready = true;
}

// Resets each name after deleting it, so a second call finds nothing to delete and setup can build
// again.
void Renderer::release() {
  for (tWorld& world : m_worlds) {
    for (tLayer* l : {&world.land, &world.coast, &world.borders}) {
      if (l->vbo) glDeleteBuffers(1, &l->vbo);
      *l = tLayer();
    }
  }
  if (m_quads) glDeleteBuffers(1, &m_quads);
  m_quads = 0;
  for (tProgram* p : {&m_flat, &m_textured}) {
    if (p->id) glDeleteProgram(p->id);
    *p = tProgram();
  }
  m_ready = false;
}

void Renderer::draw(View& view, const SceneData& scene, TileManager* tiles) {
  const glm::vec4& bg = scene.background;
  glClearColor(bg.r, bg.g, bg.b, bg.a);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  // Tested after the clear, so the background colour still shows when the shaders failed.
  if (!m_ready) return;
  // Must precede drawTiles: a tile decoded since the last frame has no texture until this call.
  if (tiles) tiles->uploadTextures();
  // Tiles that cover the whole view hide the basemap: skip its cost.
  if (!tiles || !tiles->coversView()) drawBasemap(view, scene);
  if (tiles) drawTiles(view, *tiles);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glUseProgram(0);
}

void Renderer::drawBasemap(View& view, const SceneData& scene) {
  // The same reach as in selectTiles, so basemap and tiles end at the same distance.
  const double maxDistance = view.getCameraDistance() * 60.0;
  const std::vector<glm::dvec2> ground = view.visibleGround(maxDistance);
  if (ground.empty()) return;
  // West, south, east and north of the visible ground; it starts inside out so that the first
  // point sets all four.
  glm::dvec4 seen(1e300, 1e300, -1e300, -1e300);  // relative to the centre
  for (const auto& p : ground) {
    seen = glm::dvec4(std::min(seen.x, p.x), std::min(seen.y, p.y), std::max(seen.z, p.x), std::max(seen.w, p.y));
  }
  const glm::dvec3 centre = view.getPosition();

  glUseProgram(m_flat.id);
  glUniformMatrix4fv(m_flat.uMatrix, 1, GL_FALSE, &view.getViewProjectionMatrix()[0][0]);
  glEnableVertexAttribArray(m_flat.aPosition);
  const tWorld& world = m_worlds[view.getZoom() >= BASEMAP_FINE_ZOOM ? 1 : 0];
  const std::pair<const tLayer*, const glm::vec4*> layers[] = {
      {&world.land, &scene.land}, {&world.coast, &scene.coast}, {&world.borders, &scene.borders}};
  glLineWidth(1.0f);
  for (const auto& [layer, color] : layers) {
    const GLenum mode = layer == &world.land ? GL_TRIANGLES : GL_LINES;
    glBindBuffer(GL_ARRAY_BUFFER, layer->vbo);
    glVertexAttribPointer(m_flat.aPosition, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glUniform4fv(m_flat.uColor, 1, &(*color)[0]);
    // One copy of the world for each world the view reaches; of each, the cells it sees.
    for (int w = -1; w <= 1; ++w) {
      // Takes world metres to metres from the centre. With the centre at x = 19 million, the copy
      // w = 1 gets a shift of about 21.08 million and begins about 1.04 million metres east of the
      // centre.
      const double shift = w * s_dC - centre.x;
      if (shift + s_dHalf < seen.x || shift - s_dHalf > seen.z) continue;
      glUniform2f(m_flat.uShift, static_cast<float>(shift), static_cast<float>(-centre.y));
      for (const BasemapChunks::Range& r : layer->ranges) {
        // The bounds are in world metres and the seen box is relative to the centre, so each side
        // is moved before it is compared.
        if (r.bounds.z + shift < seen.x || r.bounds.x + shift > seen.z || r.bounds.w - centre.y < seen.y ||
            r.bounds.y - centre.y > seen.w) {
          continue;
        }
        glDrawArrays(mode, r.first, r.count);
      }
    }
  }
  glDisableVertexAttribArray(m_flat.aPosition);
}

void Renderer::drawTiles(View& view, TileManager& tiles) {
  const std::vector<DrawTile>& list = tiles.drawList();
  if (list.empty()) return;
  std::vector<float> quads;
  // Two triangles a tile: 6 vertices of x, y, u, v make 24 floats.
  quads.reserve(list.size() * 24);
  for (const DrawTile& d : list) {
    // The centre was already subtracted in doubles, so the cut to float costs little near the
    // centre.
    const float w = static_cast<float>(d.rect.x), s = static_cast<float>(d.rect.y);
    const float e = static_cast<float>(d.rect.z), n = static_cast<float>(d.rect.w);
    const float u0 = d.uv.x, v0 = d.uv.y, u1 = d.uv.z, v1 = d.uv.w;
    // v0 goes with the north edge, because TileManager counts v southwards as tile rows do.
    const float v[] = {w, n, u0, v0, e, n, u1, v0, e, s, u1, v1, w, n, u0, v0, e, s, u1, v1, w, s, u0, v1};
    quads.insert(quads.end(), std::begin(v), std::end(v));
  }
  glUseProgram(m_textured.id);
  glUniformMatrix4fv(m_textured.uMatrix, 1, GL_FALSE, &view.getViewProjectionMatrix()[0][0]);
  glUniform1i(m_textured.uTexture, 0);
  glActiveTexture(GL_TEXTURE0);
  glBindBuffer(GL_ARRAY_BUFFER, m_quads);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(quads.size() * sizeof(float)), quads.data(), GL_STREAM_DRAW);
  glEnableVertexAttribArray(m_textured.aPosition);
  glEnableVertexAttribArray(m_textured.aUv);
  glVertexAttribPointer(m_textured.aPosition, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), nullptr);
  glVertexAttribPointer(m_textured.aUv, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float),
                        reinterpret_cast<const void*>(2 * sizeof(float)));
  for (size_t i = 0; i < list.size(); ++i) {
    const unsigned tex = tiles.texture(list[i].source);
    // A tile without a texture is skipped but keeps its place in the buffer, so i * 6 stays right:
    // the third tile starts at vertex 12.
    if (!tex) continue;
    glBindTexture(GL_TEXTURE_2D, tex);
    glDrawArrays(GL_TRIANGLES, static_cast<GLint>(i * 6), 6);
  }
  glDisableVertexAttribArray(m_textured.aPosition);
  glDisableVertexAttribArray(m_textured.aUv);
}

}  // namespace Tangram
