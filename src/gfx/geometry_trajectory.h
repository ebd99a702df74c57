// The fading line behind one aircraft: positions from the store's history as
// offsets from a fixed origin on the map, restarted after a gap in reception of
// more than 10 s, drawn with the trajectory program. GUI thread, GL context
// current for draw and destruction.
#pragma once

#include <string>
#include <vector>

#include "geometry.h"
#include "lat_lon_alt.h"
#include "plane_data.h"

namespace Tangram {
class Map;
}

class tGeometryTrajectory : public aGeometry {
 public:
  // One point of the line and one vertex of its buffer.
  struct tTrajectoryPoint {
    tTrajectoryPoint(float x, float y, float z, float t) : m_x(x), m_y(y), m_z(z), m_t(t) {}
    // position and origin: latitude, longitude, altitude in feet; time and
    // trailStart: when it was reported and when the trail began.
    tTrajectoryPoint(const tLngLatAlt& position, const tLngLatAlt& origin, Tangram::Map& map, tPlaneTime time,
                     tPlaneTime trailStart);

    float m_x;  // east of the origin, projected (Web Mercator) metres
    float m_y;  // north of the origin, projected metres
    float m_z;  // above the origin's altitude, metres
    float m_t;  // whole seconds since the trail's start
  };

  tGeometryTrajectory() = default;
  ~tGeometryTrajectory() override;
  tGeometryTrajectory(const tGeometryTrajectory&) = delete;
  tGeometryTrajectory& operator=(const tGeometryTrajectory&) = delete;
  tGeometryTrajectory(tGeometryTrajectory&& other) noexcept;
  tGeometryTrajectory& operator=(tGeometryTrajectory&& other) noexcept;

  // While the origin is unset: clears the points and takes the origin from the
  // first history entry with a position and an altitude. Throws std::out_of_range
  // for an id the store does not hold.
  void prepareInitialPos(const std::string& id, Tangram::Map& map, tPlaneDataManager& store = g_cPlaneDataManager);
  // prepareInitialPos, then appends the history entries newer than the last update.
  void getNewPoints(const std::string& id, Tangram::Map& map, tPlaneDataManager& store = g_cPlaneDataManager);

  // The origin (all NaN while unset); the view places the line there.
  tLngLatAlt getInitialPos() const { return m_origin; }
  tPlaneTime getUpdateTime() const { return m_lastUpdate; }
  const std::vector<tTrajectoryPoint>& points() const { return m_points; }
  // t of the newest point: the fade's "now".
  float getTimeNow() const { return m_timeNow; }

  // Draws the line with the current program. The points go to the GPU only when
  // they changed since the last draw.
  void draw(glm::mat4 model, glm::mat4 viewProjection) override;

 private:
  void releaseBuffer();

  std::vector<tTrajectoryPoint> m_points;
  tLngLatAlt m_origin;
  tPlaneTime m_lastUpdate{};
  float m_timeNow = 0.0f;
  tPlaneTime m_trailStart{};
  // The points as last uploaded; 0 until the first draw.
  unsigned m_buffer = 0;
  bool m_uploaded = false;
};
static_assert(sizeof(tGeometryTrajectory::tTrajectoryPoint) == 16, "trajectory vertices are 16 bytes");
