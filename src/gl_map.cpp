/*
 * Draws the aircraft traffic over a Tangram map and turns mouse, timer and 3D-mouse input into
 * camera moves, highlights, selections and picks. A one-shot redraw timer keeps it going: a pass
 * polls the 3D mouse, forces a repaint and starts the timer again. Render() has the base class
 * draw the map, creates the GL objects if they are missing, then takes one snapshot of the
 * aircraft store and hands it to the steps for trails, labels, models and centring. The data
 * source's thread can change the store meanwhile, so these steps share the snapshot, and the trail
 * update, which reads the store again, copes with aircraft that have gone. Pick mode diverts left
 * clicks from the canvas to a callback.
 */
#include "gl_map.h"

#include <wx/checkbox.h>
#include <wx/frame.h>
#include <wx/log.h>
#include <wx/slider.h>

#include <cmath>
#include <stdexcept>

#include "adsb_table.h"
#include "assets.h"
#include "core/app_config.h"
#include "core/main_window.h"
#include "core/window_ids.h"
#include "data_sources/data_source_base.h"
#include "gfx_log.h"
#include "gl_loader.h"
#include "plane_data.h"
#include "safe_thread.h"
#include "utils.h"

namespace {

// 100,000 km, while no two points on the Earth's surface are more than about 20,000 km apart: the
// limit excludes no aircraft, however far it is from the pointer.
constexpr double s_dNearestLimitM = 100000000.0;  // hover and double click
constexpr const char* s_szAppName = "Norvik";

// The main window as a frame (status bar, visibility); null while there is none.
wxFrame* mainFrame() { return dynamic_cast<wxFrame*>(nApp::getMainWindow()); }

// Without a main frame, as may happen during start or shutdown, the text is dropped.
void setStatus(int field, const wxString& text) {
  if (wxFrame* frame = mainFrame()) frame->SetStatusText(text, field);
}

tShader program(const unsigned char* vertex, unsigned vertexSize, const unsigned char* fragment,
                unsigned fragmentSize) {
  return tShader(reinterpret_cast<const char*>(vertex), static_cast<int>(vertexSize),
                 reinterpret_cast<const char*>(fragment), static_cast<int>(fragmentSize));
}

glm::vec3 toVec(nGlMap::tRgb c) { return glm::vec3(c.r, c.g, c.b); }

// Narrow text through the C library's conversion.
std::string narrow(const wxString& s) {
  // The buffer is kept in a named variable because data() points into it. A conversion without a
  // result gives a null pointer, which std::string must not be built from, so the result is then
  // empty.
  const wxCharBuffer buf = s.mb_str(wxConvLibc);
  return buf.data() ? std::string(buf.data()) : std::string();
}

// The drawing layer's lines go to the program's log.
void logFromGfx(nGfx::tLogLevel level, const char*, int, const char*, const std::string& text) {
  // The text is passed as an argument of "%s" and not as the format itself, so a percent sign in a
  // driver or shader message is printed as it stands.
  const wxString msg = wxString::FromUTF8(text);
  if (level == nGfx::tLogLevel::error)
    wxLogError("%s", msg);
  else
    wxLogMessage("%s", msg);
}

}  // namespace

tGlMap::tGlMap(wxWindow* parent, wxGLAttributes attributes, const wxString& scenePath)
    : wxTangram(parent, attributes, &tGlMap::onGlLoad, ID_MAP_CANVAS, "ADS-B Map", tileServiceKey(), scenePath),
      m_fpsTimer(this, ID_MAP_FPS_TIMER),
      m_redrawTimer(this, ID_MAP_REDRAW_TIMER),
      m_3dMouseTimer(this, ID_MAP_3DMOUSE_TIMER),
      m_frameCap(std::chrono::system_clock::now()) {
  // The sink is a free function set for the whole drawing layer, not for this view; the destructor
  // takes it out again.
  nGfx::setLogSink(&logFromGfx);
  // Bound after the canvas's handlers, so these run first: the canvas passes no
  // event on.
  Bind(wxEVT_MOTION, &tGlMap::onMouseMotion, this);
  Bind(wxEVT_LEFT_DOWN, &tGlMap::onLeftDown, this);
  Bind(wxEVT_LEFT_DCLICK, &tGlMap::onLeftDoubleClick, this);
  Bind(wxEVT_LEFT_UP, &tGlMap::onLeftUp, this);
  Bind(wxEVT_SIZE, &tGlMap::onSize, this);
  Bind(wxEVT_TIMER, &tGlMap::onFpsTimer, this, ID_MAP_FPS_TIMER);
  Bind(wxEVT_TIMER, &tGlMap::onRedrawTimer, this, ID_MAP_REDRAW_TIMER);
  Bind(wxEVT_TIMER, &tGlMap::on3dMouseTimer, this, ID_MAP_3DMOUSE_TIMER);
  m_fpsTimer.Start(nGlMap::s_uFpsTimerMs);
  // Unlike the other two timers this one fires once; onRedrawTimer starts it again after each
  // frame with a delay that allows for the time spent drawing.
  m_redrawTimer.StartOnce(m_frameCap.redrawPeriodMs());
  m_3dMouseTimer.Start(nGlMap::s_u3dMouseTimerMs);
}

// The timers stop first, so that no tick can start a frame or reopen the 3D mouse while the
// objects below are being released.
tGlMap::~tGlMap() {
  m_fpsTimer.Stop();
  m_redrawTimer.Stop();
  m_3dMouseTimer.Stop();
  close3dMouse();
  // GL objects go with the canvas's context current. Before the first frame there
  // are none, and a canvas never shown has no window to make it current on.
  if (m_pPlane || !m_trajectories.empty()) MakeContextCurrent();
  m_sphereProgram.dealloc();
  m_vehicleProgram.dealloc();
  m_trajectoryProgram.dealloc();
  m_labels.clear();  // while the text overlay still exists
  m_pTextOverlay.reset();
  m_pSphere.reset();
  m_pDrone.reset();
  m_pFlarm.reset();
  m_pPlane.reset();
  m_pDisk.reset();
  m_trajectories.clear();
  // Comes last, so that anything the drawing layer reports while its objects are released still
  // reaches the program's log.
  nGfx::setLogSink(nullptr);
}

// Static because the constructor hands it to the base class before this object exists; initGl()
// calls it again on the view's first frame.
bool tGlMap::onGlLoad() { return glLoaderInit(); }

// Runs in the constructor's initialiser list, hence static. An unset key gives an empty result
// without a message; a malformed one is reported by the name of the setting alone and replaced by
// an empty key, so the base class never receives it.
wxString tGlMap::tileServiceKey() {
  wxString key;
  nApp::openConfig()->Read(s_szTileKeySetting, &key, wxEmptyString);
  if (!key.empty() && !nGlMap::isValidTileKey(narrow(key))) {
    wxLogError(
        "The setting %s is not a tile-service key (22 characters of A-Z, a-z, 0-9, '-' and '_'): "
        "the map is drawn without tiles from the service",
        s_szTileKeySetting);
    key.clear();
  }
  return key;
}

// Runs in every frame and returns at once when m_pPlane exists. If a step throws, m_pPlane is
// still null, so Render() skips the traffic and the next frame goes through the whole set-up
// again.
void tGlMap::initGl() {
  // Once per view: every view has GL objects of its own.
  if (m_pPlane) return;
  if (!onGlLoad()) wxLogError("gladLoadGL() error!");
  m_vehicleProgram = program(incbin_plane_vsh_glsl_data, incbin_plane_vsh_glsl_size, incbin_plane_fsh_glsl_data,
                             incbin_plane_fsh_glsl_size);
  m_sphereProgram = program(incbin_sphere_vsh_glsl_data, incbin_sphere_vsh_glsl_size, incbin_sphere_fsh_glsl_data,
                            incbin_sphere_fsh_glsl_size);
  m_trajectoryProgram = program(incbin_trajectory_vsh_glsl_data, incbin_trajectory_vsh_glsl_size,
                                incbin_trajectory_fsh_glsl_data, incbin_trajectory_fsh_glsl_size);
  m_pDisk = std::make_unique<tGeometryVehicle>(incbin_disk_obj_data, incbin_disk_obj_size);
  m_pFlarm = std::make_unique<tGeometryVehicle>(incbin_flarm_obj_data, incbin_flarm_obj_size);
  m_pDrone = std::make_unique<tGeometryVehicle>(incbin_drone_obj_data, incbin_drone_obj_size);
  m_pSphere = std::make_unique<tGeometrySphere>();
  const wxSize size = GetPixelSize();
  m_pTextOverlay = std::make_unique<tTextOverlay>(size.x, size.y);
  // Last: its presence marks the set-up as done.
  m_pPlane = std::make_unique<tGeometryVehicle>(incbin_plane_obj_data, incbin_plane_obj_size);
}

double tGlMap::getScaledUnit() { return nGlMap::getScaledUnit(HasMap() ? GetMap().getZoom() : 0.0f); }

// The map turns longitude and latitude into its own GL coordinates; the altitude goes to
// modelMatrix() unconverted, in the unit of tLngLatAlt.
glm::mat4 tGlMap::lngLatAltTrackToM(const tLngLatAlt& position, double track, double scale) {
  double x = 0.0, y = 0.0;
  GetMap().lngLatToGlPosition(position.m_pos.m_lon, position.m_pos.m_lat, &x, &y);
  return nGlMap::modelMatrix(x, y, position.m_alt, track, scale);
}

// Returns false when nothing was drawn: no visible window, or the frame cap says it is too early.
// Failures are caught and logged in stages, so that a broken map, set-up or text overlay does not
// take the rest of the frame with it.
bool tGlMap::Render() {
  if (!wxTheApp || !wxTheApp->GetTopWindow() || !IsShownOnScreen()) return false;
  try {
    // These hold pointers into the previous frame's snapshot, which is gone by now. They are
    // cleared before the frame cap can end the call, so no stale pointer stays behind.
    m_vVehiclePlanes.clear();
    m_vVehicleOthers.clear();
    const tPlaneTime now = std::chrono::system_clock::now();
    if (!m_frameCap.shouldDraw(now)) return false;

    // The map is drawn first because the traffic goes on top of it. Its exceptions end here, so
    // the set-up and the traffic still get their turn.
    try {
      if (const auto* showMap = getById<wxCheckBox>(ID_SHOW_MAP)) ShowMap(showMap->GetValue());
      wxTangram::Render();
    } catch (...) {
      tSafeThread::logCurrentException("gl_map", __LINE__, "Render");
    }
    try {
      initGl();
    } catch (...) {
      tSafeThread::logCurrentException("gl_map", __LINE__, "Render");
    }
    if (!HasMap() || !m_pPlane) return true;
    Tangram::Map& map = GetMap();

    std::string highlighted, selected;
    if (const auto* table = getById<tAdsbTable>(ID_ADSB_TABLE)) {
      highlighted = table->getHighlightedPlane();
      selected = table->getSelectedPlane();
    }
    // Read before the snapshot is taken. Data stored later in this frame is then newer than this
    // time, and the next trail update still picks it up.
    const tPlaneTime storeTime = g_cPlaneDataManager.getUpdateTime();
    tMainWindowAccess* window = nApp::getMainWindow();
    const std::shared_ptr<tDataSourceBase> source = window ? window->getDataSource<tDataSourceBase>() : nullptr;
    const auto state = source ? source->getState() : tDataSourceBase::tWorkerState::stopped;
    const auto* speedSlider = getById<wxSlider>(ID_PLAYBACK_SPEED);
    // Without the slider the speed is 1. The cast leaves room for 0 to 255 only, which bounds the
    // range the slider may have.
    const uint8_t speed = static_cast<uint8_t>(speedSlider ? speedSlider->GetValue() : 1);
    // The view time advances for every state except paused, but not without a source.
    const bool plays = source && state != tDataSourceBase::tWorkerState::paused;
    const tPlaneTime viewTime = m_viewClock.viewTime(storeTime, now, plays, speed);

    // A copy for this one frame: the source's thread may change the store while the steps below
    // run, yet they all see the same aircraft. It must outlive drawModels(), which follows
    // pointers into it.
    const std::vector<tPlaneDataPoint> snapshot = g_cPlaneDataManager.getPlanesFromTime(viewTime, false);
    const glm::mat4 vp = map.getViewProjectionMatrix();

    // Starts afresh when the source has stopped or the store's time has fallen behind the last
    // trail update, as after a jump back in a recording. With no source the state also reads as
    // stopped, hence the separate test for source: in that case the trails stay.
    if ((source && state == tDataSourceBase::tWorkerState::stopped) ||
        g_cPlaneDataManager.getUpdateTime() < m_lastTrailUpdate) {
      m_viewClock.resetWallTime();
      if (!m_trajectories.empty()) {
        m_trajectories.clear();
        // Back to the epoch, so that whatever the store holds next counts as newer. With the old
        // mark a rewound store would look rewound again in every following frame.
        m_lastTrailUpdate = tPlaneTime{};
      }
      m_bCentredOnce = false;
    }

    // Sorts the snapshot into aircraft drawn as models and those drawn as disks. The lists hold
    // pointers to the snapshot's elements, not copies.
    nGlMap::classify(snapshot, viewTime, m_vVehiclePlanes, m_vVehicleOthers);
    const auto* showTrails = getById<wxCheckBox>(ID_SHOW_TRAJECTORIES);
    if (showTrails && showTrails->GetValue()) drawTrajectories(snapshot, storeTime, viewTime, vp);
    updateLabels(snapshot, viewTime, highlighted, selected);
    drawModels(vp, highlighted, selected);
    centreOnce(snapshot, viewTime);
    // The labels come after all models so that they lie on top. A failure here is caught on its
    // own, and the frame still counts as drawn and reaches the observer.
    try {
      m_pTextOverlay->render();
    } catch (...) {
      tSafeThread::logCurrentException("gl_map", __LINE__, "Render");
    }
    // Takes the time at which the frame began, the same value that shouldDraw() was asked about,
    // not the time at which drawing ended.
    m_frameCap.frameDrawn(now);
    if (m_frameObserver) m_frameObserver();
  } catch (...) {
    tSafeThread::logCurrentException("gl_map", __LINE__, "Render");
  }
  return true;
}

// Trails grow only through this method, so with the check box off none are collected. The update
// mark then stays where it was, and the first update after switching on asks for everything newer
// than that.
void tGlMap::drawTrajectories(const std::vector<tPlaneDataPoint>& snapshot, tPlaneTime storeTime, tPlaneTime viewTime,
                              const glm::mat4& vp) {
  updateTrajectories(snapshot, storeTime);
  glUseProgram(m_trajectoryProgram);
  for (const auto& p : snapshot) {
    if (nGlMap::isTooOldForDraw(p, viewTime) || !p.m_frame.m_position.isValid()) continue;
    try {
      const auto it = m_trajectories.find(p.m_frame.m_id);
      if (it == m_trajectories.end()) {
        wxLogError("No trajectory for plane id '%s'\n", p.m_frame.m_id);
        continue;
      }
      // The matrix is built at the trail's own initial position, not at the aircraft's current
      // one. The scale of 1.0 keeps a trail at its true extent, whereas models and disks are sized
      // by the map's zoom.
      it->second.draw(lngLatAltTrackToM(it->second.getInitialPos(), 90, 1.0), vp);
    } catch (...) {
      tSafeThread::logCurrentException("gl_map", __LINE__, "Render");
    }
  }
}

void tGlMap::updateTrajectories(const std::vector<tPlaneDataPoint>& snapshot, tPlaneTime storeTime) {
  // Without new data the trails stay as they are and are merely drawn again, which spares a read
  // of the store per aircraft while playback is paused or between updates.
  if (!g_cPlaneDataManager.hasNewerDataThan(m_lastTrailUpdate)) return;
  Tangram::Map& map = GetMap();
  // The store's time, not the view's: the view runs ahead of the store between its
  // updates, and a mark ahead of the store would read as a rewound store (a reset
  // that drops every trail and centres the camera again) at the next update or
  // at a pause.
  m_lastTrailUpdate = storeTime;
  for (const auto& p : snapshot) {
    const std::string& id = p.m_frame.m_id;
    // Made for every aircraft of the snapshot, so that drawing finds each one.
    tGeometryTrajectory& trail = m_trajectories[id];
    try {
      // Stop and the end of a recording clear the store from the source's thread,
      // also between the snapshot and here: an aircraft the store no longer holds
      // has nothing to add (the next frame sees the cleared store and drops the
      // trails).
      if (!g_cPlaneDataManager.getLatestPlaneTime(id)) continue;
      trail.getNewPoints(id, map);
    } catch (const std::out_of_range&) {
      // Cleared between the look and the read: as above.
    } catch (...) {
      tSafeThread::logCurrentException("gl_map", __LINE__, "Render");
    }
  }
}

// Works by mark and sweep: all labels are unmarked, those of drawable aircraft are created or
// updated and marked, and the rest are removed at the end. An aircraft that grows too old or loses
// its position thus loses its label in the same frame.
void tGlMap::updateLabels(const std::vector<tPlaneDataPoint>& snapshot, tPlaneTime viewTime,
                          const std::string& highlighted, const std::string& selected) {
  Tangram::Map& map = GetMap();
  const glm::vec4 fill(0.0f, 0.0f, 0.0f, 1.0f);
  const glm::vec3 stroke(0.75f, 0.75f, 0.75f);
  const glm::mat4 vp = map.getViewProjectionMatrix();
  for (auto& [id, label] : m_labels) label.m_used = false;
  // The labels drawn over all others: the highlighted aircraft's, then the selected one's.
  std::vector<std::shared_ptr<tTextOverlay::tText>> frontHighlighted, frontSelected;
  for (const auto& p : snapshot) {
    const tProtoFrame& f = p.m_frame;
    if (nGlMap::isTooOldForDraw(p, viewTime) || !f.m_position.isValid()) continue;
    tPlaneLabel* label = nullptr;
    try {
      auto it = m_labels.find(f.m_id);
      if (it == m_labels.end()) {
        tPlaneLabel created;
        // Both texts start at position 0, 0; the code below places or hides them before the
        // overlay is rendered in this frame.
        created.m_name = m_pTextOverlay->addText("<" + f.m_id + ">", 14.0f, fill, stroke, 0, 0);
        created.m_distance = m_pTextOverlay->addText("", 10.0f, fill, stroke, 0, 0);
        it = m_labels.emplace(f.m_id, std::move(created)).first;
      }
      label = &it->second;
    } catch (...) {
      tSafeThread::logCurrentException("gl_map", __LINE__, "Render");
      continue;
    }
    try {
      const nGlMap::tMark mark = nGlMap::markOf(f.m_id, highlighted, selected);
      const nGlMap::tLabelAlpha alpha = nGlMap::labelAlpha(mark, f.m_distance);
      if (mark != nGlMap::tMark::none) {
        // An aircraft that is both highlighted and selected goes into the highlighted group only.
        // The distance is added before the name, so the name ends up drawn over it.
        auto& front = f.m_id == highlighted ? frontHighlighted : frontSelected;
        front.push_back(label->m_distance);
        front.push_back(label->m_name);
      }
      // An unknown distance (NaN) leaves the text as it is: the last known value, or the empty
      // text of a new label.
      if (!std::isnan(f.m_distance)) label->m_distance->setText(narrow(wxString::Format("%.2lf km", f.m_distance)));
      // Set before the position is worked out, so a failure there keeps the label for the next
      // frame. A failure before this point leaves it unmarked, and the sweep below removes it.
      label->m_used = true;
      // Behind the camera, or off the numbers: hidden rather than mirrored or wrapped.
      const double altM = nGlMap::labelAltitudeM(f);
      double x = 0.0, y = 0.0, glX = 0.0, glY = 0.0;
      map.lngLatAltToScreenPosition(f.m_position.m_lon, f.m_position.m_lat, altM, &x, &y, false);
      map.lngLatToGlPosition(f.m_position.m_lon, f.m_position.m_lat, &glX, &glY);
      // The w of the clip-space position tells what the screen position alone cannot: a point
      // behind the camera has a w that is not positive, although its x and y may look valid.
      const float w = (vp * glm::vec4(float(glX), float(glY), float(altM), 1.0f)).w;
      const auto place = nGlMap::labelPlace(x, y, w);
      if (!place) {
        label->m_name->setAlpha(0.0f);
        label->m_distance->setAlpha(0.0f);
        // The label is already marked as used, so it is hidden but kept and can reappear without
        // being created again.
        continue;
      }
      label->m_name->setAlpha(alpha.name);
      label->m_distance->setAlpha(alpha.distance);
      label->m_name->setPosition(place->nameX, place->nameY);
      label->m_distance->setPosition(place->distanceX, place->distanceY);
    } catch (...) {
      tSafeThread::logCurrentException("gl_map", __LINE__, "Render");
    }
  }
  // Each call moves a text to the end of the drawing order, so the last group moved lies on top.
  // With A highlighted and B selected the list ends with B's distance, B's name, A's distance, A's
  // name.
  for (const auto& text : frontSelected) m_pTextOverlay->moveTextToFront(text);
  for (const auto& text : frontHighlighted) m_pTextOverlay->moveTextToFront(text);
  for (auto it = m_labels.begin(); it != m_labels.end();) {
    if (it->second.m_used) {
      ++it;
      continue;
    }
    // The overlay's list shares ownership of the texts. Erasing the map entry alone would leave
    // them there, and they would go on being drawn.
    m_pTextOverlay->removeText(it->second.m_name);
    m_pTextOverlay->removeText(it->second.m_distance);
    it = m_labels.erase(it);
  }
}

// Draws the models, then the disks, then the reference position, all with the vehicle program. A
// model's prepareForDraw() must come before its draw() calls, and preparing another model replaces
// it.
void tGlMap::drawModels(const glm::mat4& vp, const std::string& highlighted, const std::string& selected) {
  const double scale = getScaledUnit() * 0.5;
  glUseProgram(m_vehicleProgram);
  m_pPlane->prepareForDraw();
  // Records which id type the plane model was just prepared for. This relies on modelFor() giving
  // the plane for idIcao; if that mapping changes, this start value must change with it.
  int32_t preparedIdType = tProtoFrame::idIcao;
  for (const tPlaneDataPoint* p : m_vVehiclePlanes) {
    const tProtoFrame& f = p->m_frame;
    const glm::mat4 m = lngLatAltTrackToM(nGlMap::modelPosition(f), f.m_track, scale);
    const glm::vec3 colour = toVec(nGlMap::colourOf(nGlMap::markOf(f.m_id, highlighted, selected)));
    tGeometryVehicle* model = m_pPlane.get();
    switch (nGlMap::modelFor(f.m_idType)) {
      case nGlMap::tModel::flarm:
        model = m_pFlarm.get();
        break;
      case nGlMap::tModel::drone:
        model = m_pDrone.get();
        break;
      case nGlMap::tModel::plane:
        break;
    }
    // Prepares only when the id type differs from the one before. For ICAO, ICAO, FLARM, FLARM the
    // plane prepared above serves the first two and the third prepares the FLARM model. Two types
    // sharing one model just prepare it once more.
    if (f.m_idType != preparedIdType) {
      model->prepareForDraw();
      preparedIdType = f.m_idType;
    }
    model->draw(m, vp, colour);
  }
  m_pDisk->prepareForDraw();
  for (const tPlaneDataPoint* p : m_vVehicleOthers) {
    const tProtoFrame& f = p->m_frame;
    // Disks lie at altitude 0, whatever altitude the aircraft reports.
    const tLngLatAlt ground(f.m_position, 0.0);
    const glm::vec3 colour = toVec(nGlMap::colourOf(nGlMap::markOf(f.m_id, highlighted, selected)));
    m_pDisk->draw(lngLatAltTrackToM(ground, 0, scale), vp, colour);
  }
  const tLngLatAlt ref = g_cPlaneDataManager.getRefPos();
  // Uses the disk still prepared from the loop above and, unlike the aircraft disks, keeps its own
  // altitude.
  if (ref.isValid()) m_pDisk->draw(lngLatAltTrackToM(ref, 0, scale), vp, toVec(nGlMap::s_cReferenceColour));
}

// Eases to the first drawable aircraft of the snapshot. While there is none the flag stays false,
// so later frames try again; Render() clears it after a stop or a rewind.
void tGlMap::centreOnce(const std::vector<tPlaneDataPoint>& snapshot, tPlaneTime viewTime) {
  // The scene's start position (its zoom) comes first: read late, on a busy
  // machine, it would otherwise replace this ease and leave the traffic out of view.
  if (m_bCentredOnce || GetMap().isLoadingScene()) return;
  for (const auto& p : snapshot) {
    if (nGlMap::isTooOldForDraw(p, viewTime) || !p.m_frame.m_position.isValid()) continue;
    Tangram::Map& map = GetMap();
    // Starts from the current camera and replaces only longitude and latitude, so zoom, rotation
    // and tilt stay as the scene or the user set them.
    Tangram::CameraPosition camera = map.getCameraPosition();
    camera.longitude = p.m_frame.m_position.m_lon;
    camera.latitude = p.m_frame.m_position.m_lat;
    map.setCameraPositionEased(camera, 1.0f, Tangram::EaseType::quint);
    m_bCentredOnce = true;
    return;
  }
}

// ---------------------------------------------------------------------------
// Input

bool tGlMap::groundPositionOf(const wxMouseEvent& event, double& latitude, double& longitude) {
  if (!HasMap()) return false;
  double lng = 0.0, lat = 0.0;
  const wxPoint at = PixelPoint(event.GetPosition());
  if (!GetMap().screenPositionToLngLat(at.x, at.y, &lng, &lat)) return false;
  if (!std::isfinite(lng) || !std::isfinite(lat)) return false;
  latitude = lat;
  longitude = lng;
  return true;
}

void tGlMap::onMouseMotion(wxMouseEvent& event) {
  // Called before anything can return or throw, so that the canvas gets the movement in any case
  // and dragging the map keeps working.
  event.Skip();
  try {
    double lat = 0.0, lng = 0.0;
    if (!groundPositionOf(event, lat, lng)) return;
    setStatus(STATUS_CURSOR, wxString::Format(s_szStatusCursor, lat, lng));
    // In pick mode the coordinates still follow the pointer, but the highlighted aircraft stays as
    // it was.
    if (m_bPickMode) return;
    const std::string id = g_cPlaneDataManager.getNearestPlaneIcao2d(nApp::tLatLon(lat, lng), s_dNearestLimitM);
    if (auto* table = getById<tAdsbTable>(ID_ADSB_TABLE)) table->highlightPlane(id);
  } catch (...) {
    tSafeThread::logCurrentException("gl_map", __LINE__, "onMouseMotion");
  }
}

// Each plain press starts a new click, so the pick flag is cleared here. In pick mode the event is
// not skipped, which keeps it from the canvas.
void tGlMap::onLeftDown(wxMouseEvent& event) {
  m_bPickClick = false;
  if (!m_bPickMode) {
    event.Skip();
    return;
  }
  pick(event);
}

void tGlMap::pick(const wxMouseEvent& event) {
  // A press in pick mode is the pick; the canvas sees neither it nor its release.
  // Above the horizon there is no ground to pick: nothing happens and pick mode
  // stays on.
  m_bSwallowRelease = true;
  double lat = 0.0, lng = 0.0;
  if (!groundPositionOf(event, lat, lng)) return;
  // Set only when the ground was hit. After a press above the horizon it stays false, and the
  // second press of a double click is then tried as a pick of its own.
  m_bPickClick = true;
  try {
    if (m_pickCallback) m_pickCallback(lat, lng);
  } catch (...) {
    tSafeThread::logCurrentException("gl_map", __LINE__, "pick");
  }
  // Reached even when the callback has thrown, so a failing callback cannot leave the view stuck
  // in pick mode.
  leavePickMode();
}

// The toolkit reports a double click as press, release, double click, release. If the first press
// was a pick, both releases are swallowed: pick() sets the flag for the first and the branch below
// sets it again for the second.
void tGlMap::onLeftDoubleClick(wxMouseEvent& event) {
  // The second press of a double click whose first press was a pick belongs to the
  // pick: it neither selects nor reaches the canvas.
  if (m_bPickClick) {
    m_bSwallowRelease = true;
    return;
  }
  if (m_bPickMode) {
    pick(event);
    return;
  }
  event.Skip();
  try {
    double lat = 0.0, lng = 0.0;
    if (!groundPositionOf(event, lat, lng)) return;
    const std::string id = g_cPlaneDataManager.getNearestPlaneIcao2d(nApp::tLatLon(lat, lng), s_dNearestLimitM);
    // An empty id means no aircraft was found, and the present selection stays. Hovering differs:
    // it passes the empty id on to the table.
    if (id.empty()) return;
    if (auto* table = getById<tAdsbTable>(ID_ADSB_TABLE)) table->selectPlane(id);
  } catch (...) {
    tSafeThread::logCurrentException("gl_map", __LINE__, "onLeftDoubleClick");
  }
}

// The flag covers exactly one release. Without this the canvas would get a release for a press it
// never saw.
void tGlMap::onLeftUp(wxMouseEvent& event) {
  if (m_bSwallowRelease) {
    m_bSwallowRelease = false;
    return;
  }
  event.Skip();
}

void tGlMap::onSize(wxSizeEvent& event) {
  event.Skip();
  // Before the first frame there is no overlay to resize; initGl() creates it with the size valid
  // at that time.
  if (!m_pTextOverlay) return;
  const wxSize size = pixelSize(event.GetSize(), GetContentScaleFactor());
  m_pTextOverlay->setSize(size.x, size.y);
}

void tGlMap::enterPickMode(tPickCallback callback) {
  m_bPickMode = true;
  m_pickCallback = std::move(callback);
  SetCursor(wxCursor(wxCURSOR_HAND));
}

// The callback stays stored but is not called while the mode is off; the next enterPickMode()
// replaces it.
void tGlMap::leavePickMode() {
  m_bPickMode = false;
  SetCursor(wxCursor(wxCURSOR_ARROW));
}

void tGlMap::onFpsTimer(wxTimerEvent&) {
  wxFrame* frame = mainFrame();
  if (!frame || !frame->IsShown()) return;
  frame->SetStatusText(wxString::Format(s_szStatusMapFps, m_frameCap.takeFrameCount()), STATUS_MAP_FPS);
}

// Must start the one-shot timer again on every path that is to be followed by another frame. A
// hidden window keeps the chain alive without drawing, so the 3D mouse is still polled; without a
// main frame the chain ends.
void tGlMap::onRedrawTimer(wxTimerEvent&) {
  wxFrame* frame = mainFrame();
  if (!frame) return;
  poll3dMouse();
  if (frame->IsShown()) {
    Refresh(true);
    // Paints at once instead of waiting for the event loop, so that the delay computed below
    // already includes the drawing.
    Update();
  }
  // Until the next frame is due, counted from the end of this one's drawing.
  m_redrawTimer.StartOnce(m_frameCap.takeRedrawDelayMs(std::chrono::system_clock::now()));
}

// A handle of 0 means not connected, so this timer serves as the retry both after a failed opening
// and after a lost connection.
void tGlMap::on3dMouseTimer(wxTimerEvent&) {
  if (m_3dMouse == 0) setup3dMouse();
}

void tGlMap::setup3dMouse() {
  const nMouse3d::tOpenResult r = nMouse3d::openDevice(s_szAppName);
  if (!r.error.empty()) wxLogError("%s", r.error);
  if (!r.status.empty()) setStatus(STATUS_3DMOUSE, r.status);
  m_3dMouse = r.handle;
}

void tGlMap::close3dMouse() {
  if (m_3dMouse != 0) {
    nMouse3d::SiClose(m_3dMouse);
    nMouse3d::SiTerminate();
  }
  wxLogMessage("Closed 3D mouse");
}

// Empties the event queue in one go, so that movements do not pile up from frame to frame.
void tGlMap::poll3dMouse() {
  if (m_3dMouse == 0) return;
  nMouse3d::_tSiEvent event;
  int r;
  while ((r = nMouse3d::SiGetEvent(m_3dMouse, event)) == nMouse3d::s_iSiIsEvent) {
    // Events other than motions, and motions before the map exists, are taken from the queue and
    // dropped; they cannot cause a jump later.
    if (event.type != nMouse3d::siMotionEvent || !HasMap()) continue;
    Tangram::Map& map = GetMap();
    // Read from the map again for every event, so that several motions in one poll add up, each
    // starting from the result of the one before.
    nGlMap::tCamera camera{};
    map.getPosition(camera.longitude, camera.latitude);
    camera.zoom = map.getZoom();
    camera.rotation = map.getRotation();
    camera.tilt = map.getTilt();
    const nGlMap::tCamera moved =
        nGlMap::apply3dMouseMotion(camera, event.axes, event.periodMs, nGlMap::getScaledUnit(camera.zoom));
    map.setRotation(moved.rotation);
    map.setPosition(moved.longitude, moved.latitude);
    map.setZoom(moved.zoom);
    map.setTilt(moved.tilt);
  }
  // Here r is the result that ended the loop: an empty queue needs nothing more, a lost connection
  // does.
  if (r == nMouse3d::s_iSiConnectionLost) {
    // The daemon stopped or restarts: the retry timer opens the device again.
    m_3dMouse = 0;
    wxLogMessage("%s", nMouse3d::s_szStatusLost);
    setStatus(STATUS_3DMOUSE, nMouse3d::s_szStatusLost);
  }
}
