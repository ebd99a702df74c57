/*
 * Keeps each aircraft's frames as a history ordered by time and works out its state at a requested
 * moment. insertFrame stamps a frame, adds its distance from a reference point and appends it to
 * the aircraft found by id in a hash index; the queries read the same histories. One mutex guards
 * the manager's state; the tPlane methods and the index helpers take no lock and rely on the
 * caller holding it.
 */
#include "plane_data.h"

#include <wx/log.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

tPlaneDataManager g_cPlaneDataManager;

void tPlane::addData(tPlaneTime t, tProtoFrame&& frame) {
  // Keeps the history sorted by time, which getData's backward walk needs; a frame with the same
  // time as the last one is still appended.
  if (t < m_lastUpdate) return;
  m_history.emplace_back(t, std::move(frame));
  m_lastUpdate = t;
}

tPlaneDataPoint tPlane::getLatest() const {
  if (m_history.empty()) return {};
  return m_history.back();
}

tPlaneDataPoint tPlane::getData(tPlaneTime t, bool interpolate) const {
  if (m_history.size() < 2) return {};

  // Walk back over the points not earlier than t.
  size_t i = m_history.size();
  while (i > 0 && m_history[i - 1].m_time >= t) --i;
  if (i == 0) return {};
  const tPlaneDataPoint* before = &m_history[i - 1];
  if (!interpolate) return *before;

  const tPlaneDataPoint* after;
  if (i == m_history.size()) {  // every point is earlier than t
    after = &m_history.back();
    before = &m_history[m_history.size() - 2];
  } else {
    after = &m_history[i];
  }

  tPlaneDataPoint result = *after;
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  const long long span = duration_cast<milliseconds>(after->m_time - before->m_time).count();
  // Milliseconds from the later point: negative between two points, positive past the last. With
  // points at 1000 and 3000 ms and altitudes 1000 and 1200, t = 2500 gives d = -500 and 1200 - 500
  // * 200 / 2000 = 1150; t = 4000 gives 1300.
  const double d = (double)duration_cast<milliseconds>(t - after->m_time).count();
  // Points less than a millisecond apart give no rate to extrapolate with.
  if (span == 0) return result;
  const double delta = (double)span;

  const tLngLatAlt p = after->m_frame.getLatLonAlt();
  const tLngLatAlt q = before->m_frame.getLatLonAlt();
  const double dAlt = p.m_alt - q.m_alt;
  tProtoFrame& f = result.m_frame;
  // With both values known the later point moves along its own track, and the earlier one matters
  // only for altitude: 100 knots on track 90 for 2000 ms is about 103 m east.
  if (!std::isnan(f.m_track) && !std::isnan(f.m_groundSpeed)) {
    const double theta = nApp::degToRad(f.m_track);
    const double v = f.m_groundSpeed * 0.51444444444;  // knots -> m/s
    const double north = std::cos(theta) * v * d / 1000.0;
    const double east = std::sin(theta) * v * d / 1000.0;
    f.m_position.moveByMeters(east, north);
  } else {
    f.m_position.m_lat += d * (p.m_pos.m_lat - q.m_pos.m_lat) / delta;
    f.m_position.m_lon += d * (p.m_pos.m_lon - q.m_pos.m_lon) / delta;
  }
  if (!std::isnan(f.m_geoAlt))
    f.m_geoAlt += d * dAlt / delta;
  else
    f.m_baroAlt += d * dAlt / delta;
  return result;
}

void tPlaneDataManager::insertFrame(tProtoFrame&& frame, tPlaneTime t) {
  bool emptyId = false;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    const int32_t kind = frame.m_kind;
    if (frame.m_valid && (kind == tProtoFrame::kindAircraft || kind == tProtoFrame::kindFlarmAlarm ||
                          kind == tProtoFrame::kindDrone)) {
      // Read now, because addData below moves the frame away; the message waits until the lock is
      // released.
      emptyId = frame.m_id.empty();
      if (m_overrideSet || m_refSet) {
        const tLngLatAlt& from = m_overrideSet ? m_overridePosition : m_refPosition;
        // Equal latitudes have equal cosines (0 and -0 included); NaN is never equal.
        if (!(from.m_pos.m_lat == m_fromLat)) {
          m_fromLat = from.m_pos.m_lat;
          m_fromCosLat = std::cos(nApp::degToRad(m_fromLat));
        }
        frame.m_distance = from.m_pos.flatDistanceFrom(frame.m_position, m_fromCosLat) / 1000.0;
      }
      // Stamps do not go back: a frame timed 8 s that arrives when the update time is 10 s is
      // stored at 10 s, so addData does not drop it.
      m_updateTime = std::max(t, m_updateTime);
      planeFor(frame.m_id).addData(m_updateTime, std::move(frame));
    } else if (kind == tProtoFrame::kindTime) {
      // The update time follows the previous mark, so points stamped up to it are complete.
      m_updateTime = std::max(m_lastTimeMark, m_updateTime);
      m_lastTimeMark = t;
    } else if (kind == tProtoFrame::kindOwnPosition) {
      m_refPosition = frame.getLatLonAlt();
      m_refSet = true;
    }
  }
  if (emptyId) wxLogError("EMPTY ID WTF");
}

std::vector<tPlaneDataPoint> tPlaneDataManager::getPlanesFromTime(tPlaneTime t, bool interpolate) {
  std::vector<tPlaneDataPoint> result;
  getPlanesFromTime(t, interpolate, result);
  return result;
}

void tPlaneDataManager::getPlanesFromTime(tPlaneTime t, bool interpolate, std::vector<tPlaneDataPoint>& out) {
  std::lock_guard<std::mutex> lock(m_lock);
  out.clear();
  out.reserve(m_planes.size());
  // Entries are only added or all dropped by clear, which empties this list too, so equal sizes
  // mean it is current. The pointers need a map that leaves its entries in place as it grows.
  if (m_byId.size() != m_planes.size()) {
    m_byId.clear();
    for (auto& entry : m_planes) m_byId.push_back(&entry);
  }
  // The aircraft lie scattered in memory: ask for them a few ahead, the node first,
  // then the end of its history, so the waits overlap instead of adding up.
  constexpr size_t kNodeAhead = 16, kHistoryAhead = 8;
  const size_t n = m_byId.size();
  for (size_t i = 0; i < n; i++) {
    if (i + kNodeAhead < n) __builtin_prefetch(m_byId[i + kNodeAhead]);
    if (i + kHistoryAhead < n) {
      const tPlane& ahead = m_byId[i + kHistoryAhead]->second;
      if (const tPlaneDataPoint* last = ahead.newest()) {
        __builtin_prefetch(last);
        __builtin_prefetch(reinterpret_cast<const char*>(last) + 64);
        __builtin_prefetch(reinterpret_cast<const char*>(last) + 128);
      }
    }
    tPlaneDataPoint p = m_byId[i]->second.getData(t, interpolate);
    if (p.isValid()) out.push_back(std::move(p));
  }
}

bool tPlaneDataManager::hasNewerDataThan(tPlaneTime t) {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_updateTime > t;
}

tPlaneTime tPlaneDataManager::getUpdateTime() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_updateTime;
}

// The slots and the pointer list point into m_planes, so they must go with it. Resetting the
// update time lets earlier data in under its own times; an override position stays in force.
void tPlaneDataManager::clear() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_planes.clear();
  m_byId.clear();
  m_slots.clear();
  m_slotsUsed = 0;
  m_refPosition = tLngLatAlt();
  m_refSet = false;
  m_updateTime = tPlaneTime{};
  m_lastTimeMark = tPlaneTime{};
}

// Throws std::out_of_range for an unknown id. The callback runs under the lock, so it must not
// call the manager's locking methods.
void tPlaneDataManager::processTrajectory(const std::string& id, const tPlane::tTrajectoryFn& callback) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_planes.at(id).processTrajectory(callback);
}

std::string tPlaneDataManager::getNearestPlaneIcao2d(const nApp::tLatLon& position, double maxDistance) {
  std::lock_guard<std::mutex> lock(m_lock);
  const tPlaneTime now = std::chrono::system_clock::now();
  // Starting from the limit makes it exclusive: an aircraft exactly maxDistance away is not taken,
  // and with none nearer the result is empty.
  double best = maxDistance;
  std::string result;
  for (const auto& entry : m_planes) {
    const tPlaneDataPoint p = entry.second.getData(now, false);
    const double d = p.m_frame.m_position.flatDistanceFrom(position);
    if (best > d) {  // false for NaN
      best = d;
      result = p.m_frame.m_id;
    }
  }
  return result;
}

// Applies to frames inserted from now on; distances already stored are not recomputed.
void tPlaneDataManager::setRefPosition(const tLngLatAlt& pos) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_refPosition = pos;
  m_refSet = true;
}

void tPlaneDataManager::setOverridePosition(const tLngLatAlt& pos) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_overridePosition = pos;
  m_overrideSet = true;
}

void tPlaneDataManager::clearOverridePosition() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_overrideSet = false;
}

tLngLatAlt tPlaneDataManager::getRefPos() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_overrideSet) return m_overridePosition;
  if (m_refSet) return m_refPosition;
  return tLngLatAlt();
}

tPlaneDataPoint tPlaneDataManager::getLatestPlaneData(const std::string& id) {
  std::lock_guard<std::mutex> lock(m_lock);
  const tPlane* plane = findPlane(id);
  return plane ? plane->getLatest() : tPlaneDataPoint();
}

std::optional<tPlaneTime> tPlaneDataManager::getLatestPlaneTime(const std::string& id) {
  std::lock_guard<std::mutex> lock(m_lock);
  // A stored aircraft has at least one point, and every stored point is valid.
  const tPlane* plane = findPlane(id);
  if (!plane) return std::nullopt;
  return plane->getUpdateTime();
}

// Linear probing: returns the slot holding id, or the free one where it belongs. The mask needs a
// power-of-two size, not zero. With 64 slots, hash 130 starts at slot 2; after slot 63 the search
// wraps to 0.
tPlaneDataManager::tSlot& tPlaneDataManager::slotOf(const std::string& id, size_t hash) {
  // Never full, so a free slot ends every search.
  const size_t mask = m_slots.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    tSlot& slot = m_slots[i];
    if (!slot.m_entry || (slot.m_hash == hash && slot.m_entry->first == id)) return slot;
  }
}

tPlane* tPlaneDataManager::findPlane(const std::string& id) {
  if (m_slots.empty()) return nullptr;
  tSlot& slot = slotOf(id, std::hash<std::string>{}(id));
  return slot.m_entry ? &slot.m_entry->second : nullptr;
}

tPlane& tPlaneDataManager::planeFor(const std::string& id) {
  // Grows before the lookup, since growing would invalidate the slot reference. At most half the
  // slots are used: with 64, the 33rd aircraft doubles them to 128.
  if (2 * (m_slotsUsed + 1) > m_slots.size()) growIndex();
  const size_t hash = std::hash<std::string>{}(id);
  tSlot& slot = slotOf(id, hash);
  if (!slot.m_entry) {
    slot.m_hash = hash;
    slot.m_entry = &*m_planes.try_emplace(id).first;
    ++m_slotsUsed;
  }
  return slot.m_entry->second;
}

void tPlaneDataManager::growIndex() {
  std::vector<tSlot> old(std::max<size_t>(64, 2 * m_slots.size()));
  old.swap(m_slots);
  const size_t mask = m_slots.size() - 1;
  for (const tSlot& slot : old) {
    if (!slot.m_entry) continue;
    // The stored ids are distinct, so the first free slot will do without comparing, and the kept
    // hash spares hashing the strings again.
    size_t i = slot.m_hash & mask;
    while (m_slots[i].m_entry) i = (i + 1) & mask;
    m_slots[i] = slot;
  }
}
