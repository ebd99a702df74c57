// A frame read back from the current GL context, looked at with the screen's
// top-left origin (GL hands the rows bottom-up).
#pragma once

#include <wx/image.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "test_env.h"
#include "wx_test.h"
#include "wxtangram.h"

class tFramePixels {
 public:
  // Reads width x height pixels of the current framebuffer.
  void read(int width, int height) {
    m_size = wxSize(width, height);
    m_rgb.resize(static_cast<size_t>(width) * height * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, m_rgb.data());
  }
  bool empty() const { return m_rgb.empty(); }
  // No colour (an invalid one) outside the frame or before the first read.
  wxColour at(int x, int y) const {
    if (empty() || x < 0 || y < 0 || x >= m_size.x || y >= m_size.y) return wxColour();
    const unsigned char* p = &m_rgb[(static_cast<size_t>(m_size.y - 1 - y) * m_size.x + x) * 3];
    return wxColour(p[0], p[1], p[2]);
  }
  // As a PNG in the build folder.
  void save(const std::string& name) const {
    wxImage image(m_size.x, m_size.y);
    for (int y = 0; y < m_size.y; ++y) {
      memcpy(image.GetData() + static_cast<size_t>(y) * m_size.x * 3,
             &m_rgb[static_cast<size_t>(m_size.y - 1 - y) * m_size.x * 3], static_cast<size_t>(m_size.x) * 3);
    }
    image.SaveFile(wxString::FromUTF8(nTest::binaryDir() + "/" + name), wxBITMAP_TYPE_PNG);
  }

 private:
  wxSize m_size;
  std::vector<unsigned char> m_rgb;
};

// Paints the canvas and runs the toolkit until pred holds or the time is up.
template <class P>
bool paintCanvasUntil(wxTangram& canvas, P pred, std::chrono::milliseconds limit) {
  return nTest::waitUntil(
      [&] {
        canvas.Prerender();
        wxYield();
        return pred();
      },
      limit);
}
