// The process-wide aircraft store: every object the data sources reported, each
// with its whole time-stamped history, plus the receiver's own position, a
// position picked by the user and the store's "now" (the update time).
#pragma once

#include <chrono>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "lat_lon.h"
#include "lat_lon_alt.h"
#include "proto_frame.h"

using tPlaneTime = std::chrono::system_clock::time_point;  // the zero point means "never"

// One point of an object's history.
struct tPlaneDataPoint {
  tPlaneDataPoint() = default;
  tPlaneDataPoint(tPlaneTime t, tProtoFrame&& frame) : m_time(t), m_frame(std::move(frame)) {}

  tPlaneTime m_time{};
  tProtoFrame m_frame;

  bool isValid() const { return m_frame.m_valid; }
};

// One object's history, oldest first, times never decreasing.
class tPlane {
 public:
  using tTrajectoryFn = std::function<void(const std::vector<tPlaneDataPoint>&)>;

  // Appends the frame unless t is earlier than the last update.
  void addData(tPlaneTime t, tProtoFrame&& frame);
  // Copy of the newest point, or the empty point.
  tPlaneDataPoint getLatest() const;
  // The newest point strictly earlier than t (needs two points in the history),
  // or, with interpolate, that point's successor moved to t; else the empty point.
  tPlaneDataPoint getData(tPlaneTime t, bool interpolate) const;
  void processTrajectory(const tTrajectoryFn& callback) const { callback(m_history); }
  tPlaneTime getUpdateTime() const { return m_lastUpdate; }
  size_t getTrajectoryLength() const { return m_history.size(); }

 private:
  std::vector<tPlaneDataPoint> m_history;
  tPlaneTime m_lastUpdate{};
};

// Every operation takes the one lock for its whole duration.
class tPlaneDataManager {
 public:
  tPlaneDataManager() = default;
  tPlaneDataManager(const tPlaneDataManager&) = delete;
  tPlaneDataManager& operator=(const tPlaneDataManager&) = delete;

  // Stores an aircraft, FLARM or drone frame (at the later of t and the update time),
  // advances the time on a time mark, or takes an own position as the reference.
  void insertFrame(tProtoFrame&& frame, tPlaneTime t);
  // One point per aircraft in id order (tPlane::getData), invalid ones left out.
  std::vector<tPlaneDataPoint> getPlanesFromTime(tPlaneTime t, bool interpolate);
  bool hasNewerDataThan(tPlaneTime t);
  tPlaneTime getUpdateTime();
  // Drops every aircraft and the reference position, zeroes both times; keeps the override.
  void clear();
  // Runs callback on the whole history of id under the lock; the callback must not
  // call the store. Throws std::out_of_range for an unknown id.
  void processTrajectory(const std::string& id, const tPlane::tTrajectoryFn& callback);
  // Id of the aircraft nearest to position and closer than maxDistance metres, else "".
  std::string getNearestPlaneIcao2d(const nApp::tLatLon& position, double maxDistance);
  void setRefPosition(const tLngLatAlt& pos);
  void setOverridePosition(const tLngLatAlt& pos);
  void clearOverridePosition();
  // The override position if set, else the reference position if set, else all NaN.
  tLngLatAlt getRefPos();
  // Copy of the newest point of id, or the empty point.
  tPlaneDataPoint getLatestPlaneData(const std::string& id);
  // Time of the newest point of id, or none for an unknown id: the same as
  // getLatestPlaneData's time and validity, without copying the point.
  std::optional<tPlaneTime> getLatestPlaneTime(const std::string& id);

 private:
  std::mutex m_lock;
  std::map<std::string, tPlane> m_planes;  // id order for snapshots
  std::unordered_map<std::string, tPlane*> m_index;  // the same aircraft, found without a tree walk
  tPlaneTime m_updateTime{};
  tPlaneTime m_lastTimeMark{};
  tLngLatAlt m_refPosition;
  tLngLatAlt m_overridePosition;
  bool m_refSet = false;
  bool m_overrideSet = false;
  // cos of the latitude distances are measured from, and that latitude: the
  // position changes rarely, the distance is worked out for every frame.
  double m_fromCosLat = std::numeric_limits<double>::quiet_NaN();
  double m_fromLat = std::numeric_limits<double>::quiet_NaN();
};

extern tPlaneDataManager g_cPlaneDataManager;
