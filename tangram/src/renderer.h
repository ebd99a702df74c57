// GL drawing of one frame: the background, the built-in basemap and the raster
// tiles, in the view's GL frame. GL context current for every call.
#pragma once

#include <glm/vec4.hpp>

#include "basemap.h"
#include "scene.h"
#include "tangram/view.h"

namespace Tangram {

class TileManager;

class Renderer {
 public:
  Renderer() = default;
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // Builds the programs and buffers (again after release); leaves blending on
  // with SRC_ALPHA, ONE_MINUS_SRC_ALPHA, and depth test and culling off.
  void setup();
  // Deletes the GL objects; safe when nothing was built.
  void release();
  bool ready() const { return m_ready; }
  void draw(View& view, const SceneData& scene, TileManager* tiles);

 private:
  struct tProgram {
    unsigned id = 0;
    int aPosition = -1, aUv = -1, uMatrix = -1, uShift = -1, uColor = -1, uTexture = -1;
  };
  void drawBasemap(View& view, const SceneData& scene);
  void drawTiles(View& view, TileManager& tiles);

  bool m_ready = false;
  tProgram m_flat, m_textured;
  struct tLayer {
    unsigned vbo = 0;
    std::vector<BasemapChunks::Range> ranges;
  };
  struct tWorld {
    tLayer land, coast, borders;
  };
  tWorld m_worlds[2];  // coarse, fine
  unsigned m_quads = 0;
};

}  // namespace Tangram
