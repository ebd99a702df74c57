// The 3D traffic view: the map canvas with the traffic of the aircraft store drawn
// over the map in every frame (models, disks, fading trails, labels, the reference
// position), the mouse and timer handlers, pick mode and the 3D mouse. The rules
// that need no window live in gl_map_logic. GUI thread only.
#pragma once

// The GL loader first: its header must come before the toolkit's GL headers.
#include "gl_loader.h"

#include <wx/timer.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>

#include "geometry_sphere.h"
#include "geometry_trajectory.h"
#include "geometry_vehicle.h"
#include "gl_map_logic.h"
#include "mouse3d.h"
#include "shader.h"
#include "text_overlay.h"
#include "wxtangram.h"

class tGlMap : public wxTangram {
 public:
  using tPickCallback = std::function<void(double latitude, double longitude)>;

  // The labels of one aircraft; their texts belong to the view's text overlay.
  struct tPlaneLabel {
    std::shared_ptr<tTextOverlay::tText> m_name;
    std::shared_ptr<tTextOverlay::tText> m_distance;
    bool m_used = false;  // labelled in the current frame
  };

  // Window 7002 "ADS-B Map" on parent, with the tile-service key of the settings.
  tGlMap(wxWindow* parent, wxGLAttributes attributes, const wxString& scenePath);
  ~tGlMap() override;

  // The GL entry points: true when a usable context is current.
  static bool onGlLoad();
  // GL set-up, done once per process on the first frame.
  void initGl();
  // One frame; true when it is to be shown.
  bool Render() override;

  // The frame-rate cap, clamped to 10..200.
  void setMaxFps(int fps) { m_frameCap.setMaxFps(fps); }
  uint32_t getMaxFps() const { return m_frameCap.getMaxFps(); }
  // Model size in metres at the map's zoom (zoom 0 before the map exists).
  double getScaledUnit();
  // Model matrix of an object at a position (latitude, longitude, altitude in
  // feet), turned to a track in degrees and scaled. Needs the map.
  glm::mat4 lngLatAltTrackToM(const tLngLatAlt& position, double track, double scale);
  static bool isTooOldForDraw(const tPlaneDataPoint& point, tPlaneTime viewTime) {
    return nGlMap::isTooOldForDraw(point, viewTime);
  }
  static bool canDrawAsPlane(const tPlaneDataPoint& point) { return nGlMap::canDrawAsPlane(point); }
  static bool canDrawAsDisk(const tPlaneDataPoint& point) { return nGlMap::canDrawAsDisk(point); }

  // The next left click on the map calls back with its ground position and ends
  // pick mode (a click above the horizon is ignored and pick mode stays on).
  void enterPickMode(tPickCallback callback);
  void leavePickMode();
  bool isInPickMode() const { return m_bPickMode; }

  // The 3D mouse: one attempt to open it (the retry timer's work), and closing it.
  void setup3dMouse();
  void close3dMouse();
  // Takes every pending 3D-mouse event and moves the map for each motion.
  void poll3dMouse();

  // Called at the end of every frame drawn, with the GL context current and the
  // frame not yet shown, so tests can read it back; empty: nothing is called.
  void setFrameObserver(std::function<void()> observer) { m_frameObserver = std::move(observer); }

  // A frame's trail update: every aircraft of the snapshot gets a trajectory and
  // its points that are new since the last update, when the store has any. Safe
  // against a store emptied meanwhile. Needs the map; public for tests.
  void updateTrajectories(const std::vector<tPlaneDataPoint>& snapshot, tPlaneTime storeTime);

  // The view has made its one ease to the traffic (again false after a stop or a
  // rewound store).
  bool hasCentredOnce() const { return m_bCentredOnce; }
  // The frames drawn since the draw-rate timer last reported.
  uint32_t frameCount() const { return m_frameCap.frameCount(); }
  const wxTimer& redrawTimer() const { return m_redrawTimer; }
  const std::map<std::string, tPlaneLabel>& labels() const { return m_labels; }
  const std::map<std::string, tGeometryTrajectory>& trajectories() const { return m_trajectories; }

  // The settings key of the tile-service key, and its value (empty when unset or
  // not a key; never logged).
  static constexpr const char* s_szTileKeySetting = "norvikApp/map/tileServiceKey";
  static wxString tileServiceKey();

 private:
  void onMouseMotion(wxMouseEvent& event);
  void onLeftDown(wxMouseEvent& event);
  void onLeftDoubleClick(wxMouseEvent& event);
  void onLeftUp(wxMouseEvent& event);
  // The pick at a press or double click in pick mode.
  void pick(const wxMouseEvent& event);
  void onSize(wxSizeEvent& event);
  void onFpsTimer(wxTimerEvent& event);
  void onRedrawTimer(wxTimerEvent& event);
  void on3dMouseTimer(wxTimerEvent& event);

  // The ground position under a pointer event; false before the map exists and
  // above the horizon.
  bool groundPositionOf(const wxMouseEvent& event, double& latitude, double& longitude);
  // The frame's steps after the view time.
  void drawTrajectories(const std::vector<tPlaneDataPoint>& snapshot, tPlaneTime storeTime, tPlaneTime viewTime,
                        const glm::mat4& vp);
  void updateLabels(const std::vector<tPlaneDataPoint>& snapshot, tPlaneTime viewTime, const std::string& highlighted,
                    const std::string& selected);
  void drawModels(const glm::mat4& vp, const std::string& highlighted, const std::string& selected);
  void centreOnce(const std::vector<tPlaneDataPoint>& snapshot, tPlaneTime viewTime);

  bool m_bPickMode = false;
  tPickCallback m_pickCallback;
  // The last left press was a pick (its double click belongs to it), and the next
  // left release ends a click that the canvas did not see.
  bool m_bPickClick = false;
  bool m_bSwallowRelease = false;
  wxTimer m_fpsTimer;
  wxTimer m_redrawTimer;
  wxTimer m_3dMouseTimer;
  nGlMap::tFrameCap m_frameCap;
  nGlMap::tViewClock m_viewClock;
  tPlaneTime m_lastTrailUpdate{};
  std::map<std::string, tGeometryTrajectory> m_trajectories;
  tShader m_sphereProgram;
  tShader m_vehicleProgram;
  tShader m_trajectoryProgram;
  std::unique_ptr<tGeometryVehicle> m_pDisk;
  std::unique_ptr<tGeometryVehicle> m_pPlane;
  std::unique_ptr<tGeometryVehicle> m_pFlarm;
  std::unique_ptr<tGeometryVehicle> m_pDrone;
  std::unique_ptr<tGeometrySphere> m_pSphere;
  bool m_bCentredOnce = false;
  nMouse3d::tSiHandle m_3dMouse = 0;
  std::map<std::string, tPlaneLabel> m_labels;
  std::unique_ptr<tTextOverlay> m_pTextOverlay;
  // Pointers into the current frame's snapshot; the storage is kept between frames.
  std::vector<const tPlaneDataPoint*> m_vVehiclePlanes;
  std::vector<const tPlaneDataPoint*> m_vVehicleOthers;
  std::function<void()> m_frameObserver;
};
