// The rules of the 3D traffic view that need neither a window nor a GL context:
// the frame-rate cap, the view's clock, which aircraft are drawn and how, model
// matrices, label placement and the 3D-mouse motion. tGlMap applies them to the
// map and the aircraft store; everything here runs on the caller's thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>

#include "plane_data.h"

namespace nGlMap {

// Frame-rate limits of the "Max map FPS" slider; the view starts at 60.
constexpr int s_iMinFps = 10;
constexpr int s_iMaxFps = 200;
constexpr int s_iDefaultFps = 60;

// Periods of the view's timers that do not depend on the frame rate (ms).
constexpr unsigned s_uFpsTimerMs = 1000;      // draw rate into the status bar
constexpr unsigned s_u3dMouseTimerMs = 1000;  // retry opening the 3D mouse

// An aircraft not heard for longer than this is not drawn.
constexpr std::chrono::seconds s_cMaxAge{5};

// A tenth of the equator, 2 pi x 6378137 m / 10: the model size at zoom 0.
constexpr double s_dTenthOfEquator = 4007501.668557849;
constexpr double s_dFeetToMetres = 0.3048;

// Frame-rate cap: frames are due one period (1 / max FPS) apart on a schedule
// kept from frame to frame, so a paint that arrives a little late does not push
// every later frame back, and the frames of a second never number more than the
// cap. The redraw timer fires about once per period.
class tFrameCap {
 public:
  using tDuration = std::chrono::nanoseconds;

  explicit tFrameCap(tPlaneTime constructed) : m_lastRender(constructed), m_due(constructed + period()) {}

  // Clamped to s_iMinFps..s_iMaxFps: the redraw timer divides by it. The next
  // frame falls due one new period after the last one drawn.
  void setMaxFps(int fps);
  uint32_t getMaxFps() const { return m_maxFps; }
  // The redraw timer's first one-shot period: 1000 / max FPS in whole milliseconds.
  unsigned redrawPeriodMs() const { return 1000u / m_maxFps; }
  // The redraw timer's next one-shot period, taken at now after its paint: the time
  // until the next frame is due, rounded up to whole milliseconds, and at least a
  // quarter period, which leaves the event loop its share while frames take longer
  // than a period to draw. A whole period when no frame was drawn since the last
  // call (the view is hidden).
  unsigned takeRedrawDelayMs(tPlaneTime now);
  // 1 s / max FPS.
  tDuration period() const { return tDuration(std::chrono::seconds(1)) / m_maxFps; }

  // True when a paint at now draws: the next frame is due, or falls due within a
  // tenth of a period (paints come on the display's frame clock, which does not
  // keep our schedule to the microsecond). A clock that went back draws at once
  // rather than waiting for the old time to come round again.
  bool shouldDraw(tPlaneTime now) const;
  // A frame that started at now was drawn: the next one is due a period after the
  // one that was due. A frame a whole period late or more starts the schedule
  // afresh from itself, so a stall is never made up with a burst of frames.
  void frameDrawn(tPlaneTime now);

  // Frames drawn since the counter was last taken; takeFrameCount resets it.
  uint32_t frameCount() const { return m_frames; }
  uint32_t takeFrameCount();

 private:
  uint32_t m_maxFps = s_iDefaultFps;
  tPlaneTime m_lastRender;
  tPlaneTime m_due;
  uint32_t m_frames = 0;
  bool m_drawnSinceDelay = false;
};

// The view's time: the store's update time, run on at the playback speed between
// two updates while the source plays, standing still while it is paused.
class tViewClock {
 public:
  // The view time for a frame at wall time now. storeTime is the store's update
  // time, sourcePlays is true when a source exists and is not paused, speed the
  // playback-speed slider's value. The advance saturates at the clock's range,
  // so a wall time still at the epoch (stopped, or nothing seen yet) puts the
  // view time far ahead of every point instead of overflowing.
  tPlaneTime viewTime(tPlaneTime storeTime, tPlaneTime now, bool sourcePlays, uint8_t speed);
  // After a stop or a rewound store: the next advance counts from the epoch again.
  void resetWallTime() { m_lastWall = tPlaneTime{}; }

 private:
  tPlaneTime m_lastData{};
  tPlaneTime m_lastWall{};
};

// t + elapsed x factor, held within the time point's range.
tPlaneTime saturatingAdvance(tPlaneTime t, tPlaneTime::duration elapsed, uint32_t factor);

// The point was stored more than s_cMaxAge before viewTime.
bool isTooOldForDraw(const tPlaneDataPoint& point, tPlaneTime viewTime);
// Position, an altitude or the surface flag, and a track: drawn as a model.
bool canDrawAsPlane(const tPlaneDataPoint& point);
// A position: drawn at least as a disk.
bool canDrawAsDisk(const tPlaneDataPoint& point);

// Sorts the snapshot's points that are not too old into models and disks; points
// without a position go into neither. Both lists are cleared first and point into
// snapshot.
void classify(const std::vector<tPlaneDataPoint>& snapshot, tPlaneTime viewTime,
              std::vector<const tPlaneDataPoint*>& planes, std::vector<const tPlaneDataPoint*>& others);

// The vehicle model of an id type (tProtoFrame::tIdType).
enum class tModel { plane, flarm, drone };
tModel modelFor(int32_t idType);

// How an aircraft is marked: the list's selected id wins over its highlighted id.
enum class tMark { none, highlighted, selected };
tMark markOf(const std::string& id, const std::string& highlighted, const std::string& selected);

struct tRgb {
  float r, g, b;
};
// Model and disk colour of a mark.
tRgb colourOf(tMark mark);
constexpr tRgb s_cReferenceColour{0.22f, 0.66f, 0.22f};

// Alpha of the two labels: full for a marked aircraft, 0.4 otherwise; the
// distance label is hidden (0) when the distance is exactly 0.
struct tLabelAlpha {
  float name, distance;
};
tLabelAlpha labelAlpha(tMark mark, double distanceKm);

// Where the model of a frame goes: its position and altitude (feet), at altitude
// 0 when it is on the surface.
tLngLatAlt modelPosition(const tProtoFrame& frame);
// Height of a frame's labels in metres: its altitude, 0 when it has none.
double labelAltitudeM(const tProtoFrame& frame);

// Screen positions of the name and distance labels of a model seen at (x, y):
// x is a text's horizontal centre, y its baseline. None when the point is behind
// the camera (clipW <= 0) or the position is not a finite, representable number.
struct tLabelPlace {
  uint32_t nameX, nameY, distanceX, distanceY;
};
std::optional<tLabelPlace> labelPlace(double x, double y, double clipW);

// Size of one model unit in metres at a map zoom: s_dTenthOfEquator / 2^zoom.
double getScaledUnit(float zoom);

// Model matrix of an object at (glX, glY) in the map's GL frame (metres from the
// view's centre, x east, y north) and altFt feet up, turned to a track in degrees
// from north and scaled uniformly: translation x rotation x scale, with the
// model's x axis along the track.
glm::mat4 modelMatrix(double glX, double glY, double altFt, double track, double scale);

// The tile-service key setting: 22 characters of the URL-safe base-64 alphabet
// (A-Z, a-z, 0-9, '-', '_'). Anything else would reach the tile URLs as it stands.
bool isValidTileKey(const std::string& key);

// The map camera as the 3D mouse moves it.
struct tCamera {
  double longitude, latitude;  // degrees
  float zoom;
  float rotation, tilt;  // radians
};
// Constants of the 3D mouse.
constexpr double s_d3dMouseAxisFactor = 0.008;  // per axis unit and second
constexpr double s_d3dMousePanDivisor = 10000;
constexpr double s_dMaxTilt = 1.3613568165555772;  // 78 degrees
constexpr double s_dTwoPi = 6.283185307179586;

// One motion event of the 3D mouse: six axis values (translation x, y, z, then
// rotation x, y, z) over period milliseconds. The rotation about y turns the map,
// translation x and z pan it in the turned frame, translation y zooms (pushing
// it up zooms out), rotation x tilts. scaledUnit is getScaledUnit at the
// camera's zoom. Longitude stays within +-180, latitude within +-90, tilt
// within 0..s_dMaxTilt.
tCamera apply3dMouseMotion(const tCamera& camera, const std::array<int32_t, 6>& axes, uint32_t periodMs,
                           double scaledUnit);

}  // namespace nGlMap
