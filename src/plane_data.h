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
  // The newest point, null for an empty history.
  const tPlaneDataPoint* newest() const { return m_history.empty() ? nullptr : &m_history.back(); }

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
  // The same into out, whose room is reused: a caller that polls keeps one buffer
  // instead of a fresh allocation of every aircraft per poll.
  void getPlanesFromTime(tPlaneTime t, bool interpolate, std::vector<tPlaneDataPoint>& out);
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
  using tPlanes = std::map<std::string, tPlane>;
  struct tSlot {
    size_t m_hash = 0;
    tPlanes::value_type* m_entry = nullptr;  // null: the slot is free
  };
  // Index lookups, all under the lock.
  tPlane* findPlane(const std::string& id);
  tPlane& planeFor(const std::string& id);  // adds an empty aircraft when new
  tSlot& slotOf(const std::string& id, size_t hash);
  void growIndex();

  std::mutex m_lock;
  tPlanes m_planes;  // id order for snapshots
  // The same aircraft by hash, open addressing with linear probing: one read of a
  // flat array per lookup, where a node-based map costs several scattered ones.
  // Entries are only added (clear() empties both); map entries never move. The
  // size is a power of two and at most half the slots are used.
  std::vector<tSlot> m_slots;
  // The aircraft in id order, for snapshots: the map's own walk chases one pointer
  // after another. Aircraft are only added (clear() empties it), so a size that
  // differs from the map's means it must be rebuilt.
  std::vector<tPlanes::value_type*> m_byId;
  size_t m_slotsUsed = 0;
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
