// The OpenGL canvas that hosts the map: creates the map on its first paint,
// draws a frame on every paint and turns mouse gestures into map gestures.
// GUI thread only.
#pragma once

#include <wx/glcanvas.h>
#include <wx/wx.h>

#include <functional>
#include <memory>
#include <mutex>

#include "map_gestures.h"
#include "tangram/map.h"

template <class T>
T clamp(T value, T low, T high) {
  return low > value ? low : (value > high ? high : value);
}

class wxTangram : public wxGLCanvas {
 public:
  wxTangram(wxWindow* parent, const wxGLAttributes& attributes, std::function<bool()> glLoader, int id,
            const wxString& name, const wxString& apiKey, const wxString& scenePath,
            const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize, long style = 0);
  ~wxTangram() override;

  // The map; exists from the end of the first paint on (see HasMap).
  Tangram::Map& GetMap();
  bool HasMap() const { return m_bMapCreated; }
  void ShowMap(bool show) { m_bShowMap = show; }
  // The paint path: one frame unless rendering is off or a frame is under way.
  void Prerender();
  // Draws the map; true when the frame is to be shown.
  virtual bool Render();

  // The canvas in pixels of its backing store, which GL and the map draw on: the
  // window's (logical) size times the display's scale factor. Pointer positions
  // are logical; PixelPoint takes one to the map's pixels.
  wxSize GetPixelSize() const { return pixelSize(GetClientSize(), GetContentScaleFactor()); }
  wxPoint PixelPoint(const wxPoint& logical) const {
    return wxPoint(static_cast<int>(logical.x * m_dPixelScale), static_cast<int>(logical.y * m_dPixelScale));
  }
  double GetPixelScale() const { return m_dPixelScale; }
  // A logical size in pixels at a scale factor: each side rounded to the nearest.
  static wxSize pixelSize(const wxSize& logical, double scale);
  // A left press is a click until the pointer goes further from it than the
  // threshold on either axis (logical units); only then is it a drag.
  static bool isDrag(const wxPoint& press, const wxPoint& at, const wxSize& threshold);
  // The toolkit's drag threshold for this canvas.
  wxSize DragThreshold() const;

  // Replaces the gesture target and the millisecond clock (tests).
  void SetGestureTarget(std::unique_ptr<aMapGestures> target) { m_pGestures = std::move(target); }
  void SetClock(std::function<wxLongLong()> clock) { m_clock = std::move(clock); }

 protected:
  // Makes the canvas's GL context current, for a derived view that releases GL
  // objects of its own before this canvas goes; false when it cannot.
  bool MakeContextCurrent() { return m_pContext && SetCurrent(*m_pContext); }

  void OnPaint(wxPaintEvent& event);
  void OnMouseDown(wxMouseEvent& event);
  void OnMouseUp(wxMouseEvent& event);
  void OnMouseMove(wxMouseEvent& event);
  void OnMouseWheel(wxMouseEvent& event);
  void OnMouseWheelDown(wxMouseEvent& event);
  void OnResize(wxSizeEvent& event);
  void OnIdle(wxIdleEvent& event);
  void OnClose(wxCloseEvent& event);

 private:
  wxLongLong now() const { return m_clock ? m_clock() : wxGetUTCTimeMillis(); }

  bool m_bGlLoaded = false;
  bool m_bMapCreated = false;
  wxString m_sApiKey;
  wxString m_sScenePath;
  std::shared_ptr<wxGLContext> m_pContext;
  std::shared_ptr<Tangram::Map> m_pMap;
  std::unique_ptr<aMapGestures> m_pGestures;
  std::function<bool()> m_glLoader;
  std::function<wxLongLong()> m_clock;
  std::mutex m_renderMutex;
  wxLongLong m_lastRenderTime = 0;
  bool m_bShowMap = true;
  double m_dPixelScale = 1.0;  // the display's scale factor, as of the last paint
  wxSize m_mapSize{0, 0};      // what the map was last sized to, in pixels
  wxPoint m_lastMouse{0, 0};
  wxPoint m_middleDown{0, 0};
  // A left press this canvas saw, where it was (logical), and whether the pointer
  // has since gone past the drag threshold: only then does it pan and fling.
  bool m_bLeftPressed = false;
  bool m_bPanning = false;
  wxPoint m_leftPress{0, 0};
  bool m_bRenderEnabled = true;
  wxLongLong m_lastDragTime = 0;
  double m_dFlingX = 0.0;
  double m_dFlingY = 0.0;
  double m_dWheelFactor = 0.1;
};
