#include "wxtangram.h"

#include <wx/settings.h>

#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "wxtangramplatform.h"

namespace {
constexpr double s_dMaxTilt = 1.3613568165555772;  // 78°
constexpr double s_dMaxFling = 2000.0;             // pixels per second
constexpr double s_dTwoPi = 6.283185307179586;
constexpr int s_iDefaultDragThreshold = 4;  // logical pixels, where the toolkit has none

// Narrow text through the C library's conversion (the current locale).
std::string narrow(const wxString& s) {
  const wxCharBuffer buf = s.mb_str(wxConvLibc);
  return buf.data() ? std::string(buf.data()) : std::string();
}
}  // namespace

void tMapGesturesOnMap::pan(float sx, float sy, float ex, float ey) { m_map.handlePanGesture(sx, sy, ex, ey); }
void tMapGesturesOnMap::fling(float x, float y, float vx, float vy) { m_map.handleFlingGesture(x, y, vx, vy); }
void tMapGesturesOnMap::pinch(float x, float y, float s, float v) { m_map.handlePinchGesture(x, y, s, v); }
void tMapGesturesOnMap::rotate(float x, float y, float r) { m_map.handleRotateGesture(x, y, r); }
float tMapGesturesOnMap::getTilt() { return m_map.getTilt(); }
void tMapGesturesOnMap::setTilt(float radians) { m_map.setTilt(radians); }
int tMapGesturesOnMap::getViewportWidth() { return m_map.getViewportWidth(); }
int tMapGesturesOnMap::getViewportHeight() { return m_map.getViewportHeight(); }

wxTangram::wxTangram(wxWindow* parent, const wxGLAttributes& attributes, std::function<bool()> glLoader, int id,
                     const wxString& name, const wxString& apiKey, const wxString& scenePath, const wxPoint& pos,
                     const wxSize& size, long style)
    : wxGLCanvas(parent, attributes, id, pos, size, style, name, wxNullPalette),
      m_sApiKey(apiKey),
      m_sScenePath(scenePath),
      m_pContext(std::make_shared<wxGLContext>(this)),
      m_glLoader(std::move(glLoader)) {
  Bind(wxEVT_PAINT, &wxTangram::OnPaint, this);
  Bind(wxEVT_LEFT_DOWN, &wxTangram::OnMouseDown, this);
  Bind(wxEVT_LEFT_DCLICK, &wxTangram::OnMouseDown, this);
  Bind(wxEVT_LEFT_UP, &wxTangram::OnMouseUp, this);
  Bind(wxEVT_MOTION, &wxTangram::OnMouseMove, this);
  Bind(wxEVT_MOUSEWHEEL, &wxTangram::OnMouseWheel, this);
  Bind(wxEVT_MIDDLE_DOWN, &wxTangram::OnMouseWheelDown, this);
  Bind(wxEVT_SIZE, &wxTangram::OnResize, this);
  Bind(wxEVT_IDLE, &wxTangram::OnIdle, this);
  Bind(wxEVT_CLOSE_WINDOW, &wxTangram::OnClose, this);
}

wxTangram::~wxTangram() {
  // The map frees its GL objects: with its own context current.
  if (m_pMap && m_pContext) SetCurrent(*m_pContext);
  m_pGestures.reset();
  m_pMap.reset();
}

Tangram::Map& wxTangram::GetMap() {
  // Before the first paint there is no map: callers check HasMap, and a caller
  // that does not gets an exception, not a null dereference.
  if (!m_pMap) throw std::logic_error("wxTangram: no map before the first paint");
  return *m_pMap;
}

void wxTangram::OnPaint(wxPaintEvent&) {
  { wxPaintDC dc(this); }
  Prerender();
}

void wxTangram::Prerender() {
  if (!m_bRenderEnabled) return;
  std::unique_lock<std::mutex> lock(m_renderMutex, std::try_to_lock);
  if (!lock.owns_lock()) return;
  if (!m_pContext || !SetCurrent(*m_pContext)) return;
  if (!m_bGlLoaded) {
    if (!m_glLoader || !m_glLoader()) {
      Tangram::logMsg("wxTangram: Failed to initialize OpenGL context");
      return;
    }
    Tangram::logMsg("wxTangram: Loaded OpenGL");
    m_bGlLoaded = true;
  }
  // GL and the map count the backing store's pixels; the pointer comes in the
  // window's logical units (fewer on a scaled display), scaled on the way in.
  m_dPixelScale = GetContentScaleFactor();
  const wxSize size = GetPixelSize();
  glViewport(0, 0, size.x, size.y);
  if (m_bMapCreated && size != m_mapSize) {
    m_pMap->resize(size.x, size.y);
    m_mapSize = size;
  }
  if (Render()) SwapBuffers();
}

wxSize wxTangram::pixelSize(const wxSize& logical, double scale) {
  return wxSize(static_cast<int>(std::lround(logical.x * scale)), static_cast<int>(std::lround(logical.y * scale)));
}

bool wxTangram::Render() {
  const wxLongLong t = now();
  const double elapsed = (t - m_lastRenderTime).ToDouble() / 1000.0;
  m_lastRenderTime = t;
  if (!m_bMapCreated) {
    std::vector<Tangram::SceneUpdate> updates;
    updates.emplace_back("global.sdk_mapzen_api_key", narrow(m_sApiKey));
    m_pMap = std::make_shared<Tangram::Map>(std::make_unique<Tangram::wxTangramPlatform>(this));
    m_pMap->loadSceneAsync("file://" + narrow(m_sScenePath), true, updates);
    m_pMap->setupGL();
    m_mapSize = GetPixelSize();
    m_pMap->resize(m_mapSize.x, m_mapSize.y);
    if (!m_pGestures) m_pGestures = std::make_unique<tMapGesturesOnMap>(*m_pMap);
    m_bMapCreated = true;
  }
  try {
    m_pMap->update(static_cast<float>(elapsed));
    if (m_bShowMap) {
      m_pMap->render();
    } else {
      glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
  } catch (...) {
    Tangram::logMsg("TANGRAM: Unknown render error");
    return false;
  }
  return true;
}

bool wxTangram::isDrag(const wxPoint& press, const wxPoint& at, const wxSize& threshold) {
  return std::abs(at.x - press.x) > threshold.x || std::abs(at.y - press.y) > threshold.y;
}

wxSize wxTangram::DragThreshold() const {
  // A toolkit without the metric answers -1.
  const int x = wxSystemSettings::GetMetric(wxSYS_DRAG_X, this);
  const int y = wxSystemSettings::GetMetric(wxSYS_DRAG_Y, this);
  return wxSize(x > 0 ? x : s_iDefaultDragThreshold, y > 0 ? y : s_iDefaultDragThreshold);
}

void wxTangram::OnMouseDown(wxMouseEvent& event) {
  if (!m_bMapCreated) return;
  // The second press of a double click comes as the double click itself.
  if (!event.LeftDown() && !event.LeftDClick()) return;
  m_lastDragTime = now();
  m_bLeftPressed = true;
  m_bPanning = false;
  m_leftPress = event.GetPosition();
}

void wxTangram::OnMouseMove(wxMouseEvent& event) {
  if (!m_bMapCreated) return;
  const double x = event.GetX() * m_dPixelScale;
  const double y = event.GetY() * m_dPixelScale;
  const wxLongLong t = now();
  // A left drag whose press this canvas did not see (a pick) does not pan. Nor
  // does a hand's slip of a pixel or two during a click: a pan or a fling would
  // end the ease that a double click starts.
  if (event.LeftIsDown() && m_bLeftPressed &&
      (m_bPanning || isDrag(m_leftPress, event.GetPosition(), DragThreshold()))) {
    // The drag starts at the press: the ground pressed on follows the pointer.
    double fromX = m_lastMouse.x, fromY = m_lastMouse.y;
    if (!m_bPanning) {
      fromX = m_leftPress.x * m_dPixelScale;
      fromY = m_leftPress.y * m_dPixelScale;
      m_bPanning = true;
    }
    m_pGestures->pan(static_cast<float>(fromX), static_cast<float>(fromY), static_cast<float>(x),
                     static_cast<float>(y));
    const double dt = (t - m_lastDragTime).ToDouble() / 1000.0;
    // Two motions in the same millisecond have no velocity: keep the last one.
    if (dt > 0 && dt < 5.0) {
      const double vx = (x - fromX) / dt;
      const double vy = (y - fromY) / dt;
      if (std::isfinite(vx) && std::isfinite(vy)) {
        m_dFlingX = vx;
        m_dFlingY = vy;
        m_lastDragTime = t;
      }
    }
  } else if (event.RightIsDown()) {
    m_pGestures->rotate(m_pGestures->getViewportWidth() / 2, m_pGestures->getViewportHeight() / 2,
                        static_cast<float>((m_lastMouse.x - x) * 0.01));
    const double tilt = clamp<double>(m_pGestures->getTilt() + (m_lastMouse.y - y) * 0.001 * s_dTwoPi, 0.0, s_dMaxTilt);
    m_pGestures->setTilt(static_cast<float>(tilt));
  }
  if (event.MiddleIsDown()) {
    m_pGestures->pinch(static_cast<float>(x), static_cast<float>(m_middleDown.y),
                       static_cast<float>(1.0 + (m_lastMouse.y - y) * 0.01), 0.0f);
  }
  m_lastMouse = wxPoint(static_cast<int>(x), static_cast<int>(y));
}

void wxTangram::OnMouseUp(wxMouseEvent& event) {
  if (!m_bMapCreated) return;
  if (!event.LeftUp()) return;
  // Only a drag flings. A click (the halves of a double click too, a slip within
  // the threshold included) would stop an ease that the click itself started, and
  // a release whose press went elsewhere (a pick) is no gesture of the map's.
  const bool fling = m_bLeftPressed && m_bPanning;
  m_bLeftPressed = false;
  m_bPanning = false;
  if (!fling) return;
  const double x = event.GetX() * m_dPixelScale;
  const double y = event.GetY() * m_dPixelScale;
  m_pGestures->fling(static_cast<float>(x), static_cast<float>(y),
                     static_cast<float>(clamp<double>(m_dFlingX, -s_dMaxFling, s_dMaxFling)),
                     static_cast<float>(clamp<double>(m_dFlingY, -s_dMaxFling, s_dMaxFling)));
}

void wxTangram::OnMouseWheel(wxMouseEvent& event) {
  if (!m_bMapCreated) return;
  const double x = event.GetX() * m_dPixelScale;
  const double y = event.GetY() * m_dPixelScale;
  const int delta = event.GetWheelDelta() != 0 ? event.GetWheelDelta() : 3;
  const int notches = event.GetWheelRotation() / delta;
  m_pGestures->pinch(static_cast<float>(x), static_cast<float>(y), static_cast<float>(m_dWheelFactor * notches + 1.0),
                     0.0f);
}

void wxTangram::OnMouseWheelDown(wxMouseEvent& event) {
  m_middleDown.y = static_cast<int>(event.GetY() * m_dPixelScale);
}

void wxTangram::OnResize(wxSizeEvent& event) {
  if (!m_bMapCreated) return;
  m_mapSize = pixelSize(event.GetSize(), GetContentScaleFactor());
  m_pMap->resize(m_mapSize.x, m_mapSize.y);
  Refresh(true);
}

void wxTangram::OnIdle(wxIdleEvent&) { Refresh(true); }

void wxTangram::OnClose(wxCloseEvent&) { m_bRenderEnabled = false; }
