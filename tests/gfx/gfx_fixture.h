// Fixture of the drawing-layer tests: a real GL context with the state the map
// leaves behind (blending on, depth test and culling off), a white background, and
// the layer's log lines captured.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "assets.h"
#include "gfx_log.h"
#include "gl_context.h"
#include "gl_helpers.h"
#include "gl_loader.h"
#include "shader.h"

namespace nTest {

// The sink's other arguments are dropped; tests compare only level and text.
struct tLogLine {
  nGfx::tLogLevel level;
  std::string text;
};

// The embedded programs, built as the 3D view builds them.
inline tShader buildProgram(const unsigned char* vertex, unsigned vertexSize, const unsigned char* fragment,
                            unsigned fragmentSize) {
  // The caller owns the program and calls dealloc on it while the context still exists, as the
  // tests do at their end.
  return tShader(reinterpret_cast<const char*>(vertex), static_cast<int>(vertexSize),
                 reinterpret_cast<const char*>(fragment), static_cast<int>(fragmentSize));
}
inline tShader planeProgram() {
  return buildProgram(incbin_plane_vsh_glsl_data, incbin_plane_vsh_glsl_size, incbin_plane_fsh_glsl_data,
                      incbin_plane_fsh_glsl_size);
}
inline tShader sphereProgram() {
  return buildProgram(incbin_sphere_vsh_glsl_data, incbin_sphere_vsh_glsl_size, incbin_sphere_fsh_glsl_data,
                      incbin_sphere_fsh_glsl_size);
}
inline tShader trajectoryProgram() {
  return buildProgram(incbin_trajectory_vsh_glsl_data, incbin_trajectory_vsh_glsl_size, incbin_trajectory_fsh_glsl_data,
                      incbin_trajectory_fsh_glsl_size);
}

// Compares each channel on its own, limits included: with the default tolerance 188 matches 191
// and 187 does not. Alpha is ignored. The bytes are promoted to int before subtracting, so a
// difference may be negative.
inline bool sameColor(const tRgba& p, int r, int g, int b, int tolerance = 3) {
  return std::abs(p.r - r) <= tolerance && std::abs(p.g - g) <= tolerance && std::abs(p.b - b) <= tolerance;
}

class tGfxTest : public ::testing::Test {
 protected:
  // Only the size is stored here. The context is made in SetUp, where ASSERT_TRUE can end the test
  // with a message, which it cannot do in a constructor.
  explicit tGfxTest(int width = 256, int height = 256) : m_width(width), m_height(height) {}

  void SetUp() override {
    m_context = std::make_unique<tGlContext>(m_width, m_height);
    ASSERT_TRUE(m_context->ok()) << m_context->error();
    // The sink captures this fixture, so it must be taken out again before the fixture goes;
    // TearDown does that. It is installed before any test code runs, so m_log holds the whole
    // test's lines.
    nGfx::setLogSink([this](nGfx::tLogLevel level, const char*, int, const char*, const std::string& text) {
      m_log.push_back({level, text});
    });
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    clear();
  }

  // gtest runs this even after a fatal failure in SetUp, so each step has to work without a usable
  // context. Resetting the error query here lets tests install a fake one without removing it
  // themselves.
  void TearDown() override {
    nGfx::setLogSink(nullptr);
    _tGlHelpers::setErrorQuery(nullptr);
    m_context.reset();
  }

  // Opaque white is the colour the pixel counts take as background. Tests that draw several
  // pictures call this between them, or the earlier picture would be counted too.
  void clear() {
    glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }

  std::vector<tRgba> pixels() { return m_context->readPixels(); }
  const tRgba& at(const std::vector<tRgba>& px, int x, int y) const { return pixelAt(px, m_width, x, y); }
  // A picture that cannot be written fails the test, though the test goes on.
  void screenshot(const std::string& name, const std::vector<tRgba>& px) {
    EXPECT_TRUE(m_context->savePng(screenshotDir() + "/" + name + ".png", px));
  }

  std::vector<std::string> logged(nGfx::tLogLevel level) const {
    std::vector<std::string> out;
    for (const auto& line : m_log) {
      if (line.level == level) out.push_back(line.text);
    }
    return out;
  }
  std::vector<std::string> errors() const { return logged(nGfx::tLogLevel::error); }
  // Counts lines of any level that contain the text; a line holding it twice still counts once.
  size_t countLogged(const std::string& part) const {
    size_t n = 0;
    for (const auto& line : m_log) n += line.text.find(part) != std::string::npos;
    return n;
  }

  int m_width;
  int m_height;
  std::unique_ptr<tGlContext> m_context;
  // Lines pile up over the whole test in the order logged, so a test that checks several cases has
  // to clear this between them.
  std::vector<tLogLine> m_log;
};

}  // namespace nTest
