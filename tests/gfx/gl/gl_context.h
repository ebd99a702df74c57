// A real GL context for tests and benchmarks: GLX on an off-screen pbuffer of the
// X display (Xvfb in CI), compatibility profile as the map canvas gets, drawing
// into a frame-buffer object of the given size, with read-back of what was drawn.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nTest {

struct tRgba {
  uint8_t r, g, b, a;

  bool operator==(const tRgba& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};

class tGlContext {
 public:
  // Makes the context current; ok() tells whether that worked, error() why not.
  tGlContext(int width, int height);
  ~tGlContext();
  tGlContext(const tGlContext&) = delete;
  tGlContext& operator=(const tGlContext&) = delete;

  bool ok() const { return m_ok; }
  const std::string& error() const { return m_error; }
  int width() const { return m_width; }
  int height() const { return m_height; }

  // Leaves no context current, and makes this one current again.
  void release();
  void makeCurrent();
  // Waits for the drawing to end (glFinish), then copies the pixels: row 0 is the
  // top row, as on screen.
  std::vector<tRgba> readPixels() const;
  // Writes pixels (from readPixels) as a PNG file; false when that failed.
  bool savePng(const std::string& path, const std::vector<tRgba>& pixels) const;

 private:
  int m_width;
  int m_height;
  bool m_ok = false;
  std::string m_error;
  void* m_display = nullptr;
  void* m_context = nullptr;
  unsigned long m_pbuffer = 0;
  unsigned m_framebuffer = 0;
  unsigned m_renderbuffers[2] = {0, 0};
};

// The pixel at (x, y), y counted from the top.
inline const tRgba& pixelAt(const std::vector<tRgba>& pixels, int width, int x, int y) {
  return pixels[static_cast<size_t>(y) * width + x];
}

// The folder screenshots of the tests go to (created on first use).
std::string screenshotDir();

}  // namespace nTest
