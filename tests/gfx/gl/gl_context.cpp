/*
 * Sets up an off-screen GLX context that draws into its own frame-buffer object, and turns the
 * result into top-down pixels and PNG files. The constructor works through display, configuration,
 * pbuffer, context and frame buffer in that order; a failing step stores a message and returns
 * with m_ok still false. Contexts share one X connection but no GL objects. Reading pixels and
 * destroying the object act on the current context, so this one has to be current at those points.
 */
#include "gl_context.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include <epoxy/glx.h>
#include <png.h>

namespace nTest {

namespace {

// One connection for the whole process: opening and closing one per context makes
// later opens fail now and then.
Display* sharedDisplay() {
  // The static is initialised once, so a connection that fails after all attempts stays null for
  // the rest of the process and later contexts fail at once.
  static Display* s_pDisplay = [] {
    // A server busy with other test programs may turn a connection away for a moment.
    Display* display = nullptr;
    // Five attempts with four pauses of 200 ms: an absent server costs about 0.8 seconds, once.
    for (int attempt = 0; attempt < 5 && display == nullptr; ++attempt) {
      if (attempt > 0) usleep(200 * 1000);
      display = XOpenDisplay(nullptr);
    }
    return display;
  }();
  return s_pDisplay;
}

}  // namespace

tGlContext::tGlContext(int width, int height) : m_width(width), m_height(height) {
  Display* display = sharedDisplay();
  if (display == nullptr) {
    m_error = "no X display (run under xvfb-run)";
    return;
  }
  // Stored only when it is not null; the destructor takes a null display as nothing to undo.
  m_display = display;
  // clang-format off
  const int attributes[] = {GLX_DRAWABLE_TYPE, GLX_PBUFFER_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT,
                            GLX_RED_SIZE,      8,                GLX_GREEN_SIZE,  8,
                            GLX_BLUE_SIZE,     8,
                            GLX_DEPTH_SIZE,    24,               None};
  // clang-format on
  int count = 0;
  GLXFBConfig* configs = glXChooseFBConfig(display, DefaultScreen(display), attributes, &count);
  if (configs == nullptr || count == 0) {
    m_error = "no GLX frame-buffer configuration with a pbuffer";
    if (configs) XFree(configs);
    return;
  }
  // The handle is copied out before the list is freed; XFree releases only the array, and the
  // configuration itself stays usable.
  const GLXFBConfig config = configs[0];
  XFree(configs);
  const int pbufferAttributes[] = {GLX_PBUFFER_WIDTH, width, GLX_PBUFFER_HEIGHT, height, None};
  m_pbuffer = glXCreatePbuffer(display, config, pbufferAttributes);
  GLXContext context = glXCreateNewContext(display, config, GLX_RGBA_TYPE, nullptr, True);
  if (m_pbuffer == 0 || context == nullptr) {
    m_error = "GLX pbuffer or context could not be created";
    return;
  }
  m_context = context;
  if (!glXMakeContextCurrent(display, m_pbuffer, m_pbuffer, context)) {
    m_error = "GLX context could not be made current";
    return;
  }
  // Drawing goes to a frame-buffer object: on a pbuffer the software rasteriser
  // copies the whole image to the X server at every internal flush, which a
  // double-buffered window (the map canvas) does only when it swaps.
  glGenFramebuffers(1, &m_framebuffer);
  // Binding to GL_FRAMEBUFFER sets both the draw and the read target, so glReadPixels later reads
  // what was drawn here rather than the pbuffer.
  glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
  glGenRenderbuffers(2, m_renderbuffers);
  glBindRenderbuffer(GL_RENDERBUFFER, m_renderbuffers[0]);
  // Eight bits per channel match the bytes of tRgba, so flat colours come back without a further
  // loss of precision.
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m_renderbuffers[0]);
  glBindRenderbuffer(GL_RENDERBUFFER, m_renderbuffers[1]);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, m_renderbuffers[1]);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    m_error = "frame-buffer object incomplete";
    return;
  }
  glViewport(0, 0, width, height);
  m_ok = true;
}

// GL objects are deleted first, while the context is still current; then it is unbound, and only
// then are context and pbuffer destroyed. The connection stays open because other contexts use it.
tGlContext::~tGlContext() {
  Display* display = static_cast<Display*>(m_display);
  if (display == nullptr) return;
  if (m_framebuffer != 0) {
    glDeleteFramebuffers(1, &m_framebuffer);
    glDeleteRenderbuffers(2, m_renderbuffers);
  }
  glXMakeContextCurrent(display, None, None, nullptr);
  if (m_context) glXDestroyContext(display, static_cast<GLXContext>(m_context));
  if (m_pbuffer) glXDestroyPbuffer(display, m_pbuffer);
}

void tGlContext::release() { glXMakeContextCurrent(static_cast<Display*>(m_display), None, None, nullptr); }

// The frame-buffer binding and the viewport belong to the context and survive release, so binding
// the context again is enough to go on drawing.
void tGlContext::makeCurrent() {
  glXMakeContextCurrent(static_cast<Display*>(m_display), m_pbuffer, m_pbuffer, static_cast<GLXContext>(m_context));
}

std::vector<tRgba> tGlContext::readPixels() const {
  glFinish();
  std::vector<tRgba> bottomUp(static_cast<size_t>(m_width) * m_height);
  // Rules out padding between rows, whatever alignment was set before. With an alignment of 8, a
  // row of 5 pixels (20 bytes) would be padded to 24 and shift the rows after it.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, m_width, m_height, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
  std::vector<tRgba> topDown(bottomUp.size());
  for (int y = 0; y < m_height; ++y) {
    // GL delivers the bottom row first. With a height of 320, output row 0 is copied from row 319
    // and output row 319 from row 0.
    std::copy_n(&bottomUp[static_cast<size_t>(m_height - 1 - y) * m_width], m_width,
                &topDown[static_cast<size_t>(y) * m_width]);
  }
  return topDown;
}

// The pixels must hold the full width times height of this context, since rows are taken by offset
// without a check of the size.
bool tGlContext::savePng(const std::string& path, const std::vector<tRgba>& pixels) const {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // Turns true only after png_write_end, so a failure to create the libpng structures reports
  // false through the same cleanup below.
  bool ok = false;
  if (png && info && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(m_width), static_cast<png_uint_32>(m_height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Stored opaque: the alpha that blending leaves in the buffer means nothing on screen.
    std::vector<tRgba> row(static_cast<size_t>(m_width));
    for (int y = 0; y < m_height; ++y) {
      // Each row is copied because the alpha is overwritten; the caller's pixels stay as they were
      // read.
      std::copy_n(&pixels[static_cast<size_t>(y) * m_width], m_width, row.begin());
      for (tRgba& p : row) p.a = 255;
      png_write_row(png, reinterpret_cast<png_const_bytep>(row.data()));
    }
    png_write_end(png, nullptr);
    ok = true;
  }
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
  return ok;
}

std::string screenshotDir() {
  const std::string dir = std::string(NORVIK_BINARY_DIR) + "/screenshots";
  // The result is ignored because the folder usually exists already. Only the last level is
  // created, so the binary directory itself must exist.
  mkdir(dir.c_str(), 0755);
  return dir;
}

}  // namespace nTest
