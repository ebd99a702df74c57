/*
 * Holds a snapshot of aircraft rows and a sorted list of pointers into it, and turns them into
 * cell texts. An update refills m_rows from the store, then rebuilds m_order without the stale
 * rows, sorts it and looks up the selected and highlighted ids again, as row numbers shift with
 * the order. Whatever replaces m_rows must also clear or rebuild m_order, or its pointers dangle.
 * Methods call each other with the lock held, so one thread must be able to take it repeatedly.
 */
#include "adsb_table_rows.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

// NaN sorts before every number and two NaNs count as equal: (NaN, 5) is true, (5, NaN) and (NaN,
// NaN) are false. A plain < would make NaN equal to every number, which breaks the strict weak
// ordering that std::sort requires.
bool sortDouble(double a, double b) {
  const bool aNaN = std::isnan(a), bNaN = std::isnan(b);
  if (aNaN || bNaN) return aNaN && !bNaN;
  return a < b;
}

namespace nAdsbList {

namespace {

using tFrame = tProtoFrame;

uint32_t flagsValue(const tFrame& f) { return f.m_flags.value(); }

// A comparator over one field with the field's own order.
template <class F>
tSortFn by(F field) {
  return [field](const tPlaneDataPoint& a, const tPlaneDataPoint& b) { return field(a.m_frame) < field(b.m_frame); };
}
template <class F>
tSortFn byDouble(F field) {
  return [field](const tPlaneDataPoint& a, const tPlaneDataPoint& b) {
    return sortDouble(field(a.m_frame), field(b.m_frame));
  };
}

std::string format(const char* fmt, double v) {
  // A NaN value leaves the cell blank.
  if (std::isnan(v)) return {};
  char text[64];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::snprintf(text, sizeof text, fmt, v);
#pragma GCC diagnostic pop
  return text;
}

// Values arrive widened to long long, so each format passed in needs the ll length.
std::string formatInt(const char* fmt, long long v) {
  char text[32];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::snprintf(text, sizeof text, fmt, v);
#pragma GCC diagnostic pop
  return text;
}

}  // namespace

const std::array<const char*, COL_COUNT> s_pColumnLabels = {
    "Type", "ICAO",  "Flags", "Lon",    "Lat",  "AltBaro", "AltGeo", "Velo", "Track",
    "Dst",  "VRate", "Ident", "Squawk", "ECAT", "NIC/NAC", "FPS",    "SIGS", "SIGQ",
};

// Indexed by column id, so the order must match s_pColumnLabels. The string fields name a
// reference as their return type, since a lambda would otherwise copy the string on every
// comparison.
const std::array<tSortFn, COL_COUNT> s_pSortFns = {
    by([](const tFrame& f) { return f.m_idType; }),
    by([](const tFrame& f) -> const std::string& { return f.m_id; }),
    by(flagsValue),
    byDouble([](const tFrame& f) { return f.m_position.m_lon; }),
    byDouble([](const tFrame& f) { return f.m_position.m_lat; }),
    byDouble([](const tFrame& f) { return f.m_baroAlt; }),
    byDouble([](const tFrame& f) { return f.m_geoAlt; }),
    byDouble([](const tFrame& f) { return f.m_groundSpeed; }),
    byDouble([](const tFrame& f) { return f.m_track; }),
    byDouble([](const tFrame& f) { return f.m_distance; }),
    byDouble([](const tFrame& f) { return f.m_verticalRate; }),
    by([](const tFrame& f) -> const std::string& { return f.m_callsign; }),
    by([](const tFrame& f) { return f.m_squawk; }),
    by([](const tFrame& f) { return f.m_emitterCategory; }),
    by([](const tFrame& f) { return f.m_nicNac; }),
    byDouble([](const tFrame& f) { return f.m_msgPerSec; }),
    byDouble([](const tFrame& f) { return f.m_signalStrength; }),
    byDouble([](const tFrame& f) { return f.m_signalQuality; }),
};

// Parsed by sampleRows into rows on which the list measures its column widths.
const std::array<const char*, 4> s_pSampleRecords = {
    "#U:AABBCC,-51.11957,-14.58287,32025,353,404,171.755,-1088,1234567,1000,567,542\r\n",
    "#A:AABBCC,FFF,1234567,1337,-51.11957,-14.58287,32025,353,404,-1088,567,542,60,FFF,32025,23,CAFE\r\n",
    "#ALRM,0,1600BF,2,13,0,545668864,184108544,46,0,0,-10,1,6,-18,20,-9,19,-71,0,0\r\n",
    "#B:29-4294967295,1,0,53.3959583,14.6285575,-3.0,-20.5,24.0,23,0.2,0.0,0,,0,1090.8,-54,EE0B\r\n",
};

std::string cellText(const tProtoFrame& f, long column) {
  // clang-format off
  switch (column) {
    case COL_TYPE: return f.getIdTypeString();
    case COL_ICAO: return f.m_id;
    case COL_FLAGS: {
      const uint32_t v = flagsValue(f);
      // Zero and 0x80000000, the bits of INT_MIN, both show as blank; 0x2A shows as 002A.
      return v == 0 || v == uint32_t(INT_MIN) ? std::string() : formatInt("%04llX", v);
    }
    case COL_LON: return format("%.5lf", f.m_position.m_lon);
    case COL_LAT: return format("%.5lf", f.m_position.m_lat);
    case COL_ALT_BARO: return format("%.0lf", f.m_baroAlt);
    case COL_ALT_GEO: return format("%.0lf", f.m_geoAlt);
    case COL_VELO: return format("%.0lf", f.m_groundSpeed);
    case COL_TRACK: return format("%.0lf", f.m_track);
    case COL_DST: return format("%.2lf", f.m_distance);
    case COL_VRATE: return format("%.0lf", f.m_verticalRate);
    case COL_IDENT: return f.m_callsign;
    // INT_MIN shows as blank; other values are padded to four digits, so 21 shows as 0021.
    case COL_SQUAWK: return f.m_squawk == INT_MIN ? std::string() : formatInt("%04lld", f.m_squawk);
    case COL_ECAT: return f.m_emitterCategory == INT_MIN ? std::string() : formatInt("%lld", f.m_emitterCategory);
    case COL_NIC_NAC: return f.m_nicNac == 0xFFFFFFFFu ? std::string() : formatInt("%llX", f.m_nicNac);
    case COL_FPS: return format("%.0lf", f.m_msgPerSec);
    case COL_SIGS: return format("%.0lf", f.m_signalStrength);
    case COL_SIGQ: return format("%.0lf", f.m_signalQuality);
    default: return {};
  }
  // clang-format on
}

// The time spent on a poll comes off the next wait: speed 10 after 30 ms gives 1000 / 10 - 30 =
// 70. Speeds below 1 count as 1, and a poll that overran its period is followed by a wait of 1 ms,
// never zero or less.
int dataPeriodMs(int speed, long elapsedMs) {
  const long period = 1000 / std::max(speed, 1) - std::max(elapsedMs, 0L);
  return (int)std::max(period, 1L);
}

std::optional<tRows::tUpdate> tRows::updateData(tPlaneDataManager& store) {
  auto held = lock();
  const tPlaneTime t = store.getUpdateTime();
  // An unchanged store time means no new data: the rows and their order stay as they are, and the
  // caller can tell this from an update with no rows.
  if (t == m_lastUpdate) return std::nullopt;
  m_order.clear();  // points into m_rows, refilled below
  store.getPlanesFromTime(t, false, m_rows);
  tUpdate result = updateTable();
  // Only now: the stale-row drop above judged against the previous snapshot's time.
  m_lastUpdate = t;
  return result;
}

tRows::tUpdate tRows::updateTable() {
  auto held = lock();
  // The stale rows simply stay out of the order; dropping them first also sorts less
  // (rows that compare equal may change places anyway).
  const tPlaneTime oldest = m_lastUpdate - s_stale;
  m_order.clear();
  for (tPlaneDataPoint& p : m_rows)
    if (!(p.m_time < oldest)) m_order.push_back(&p);
  sortTable();
  tUpdate result;
  result.count = m_order.size();
  result.selectedRow = findRow(m_selectedId);
  // An aircraft that drops out loses its selection for good: if it comes back later, it is not
  // selected again.
  if (result.selectedRow < 0) m_selectedId.clear();
  if (findRow(m_highlightedId) < 0) m_highlightedId.clear();
  return result;
}

void tRows::sortTable() {
  auto held = lock();
  const tSortFn& less = s_pSortFns[(size_t)m_sortColumn];
  auto cmp = [&less](const tPlaneDataPoint* a, const tPlaneDataPoint* b) { return less(*a, *b); };
  // Descending order runs the same comparator over reverse iterators. Negating the comparator
  // instead would make equal rows each less than the other, which std::sort does not allow.
  if (m_ascending)
    std::sort(m_order.begin(), m_order.end(), cmp);
  else
    std::sort(m_order.rbegin(), m_order.rend(), cmp);
}

void tRows::clickColumn(int column) {
  if (column < 0 || column >= COL_COUNT) return;
  auto held = lock();
  // Only a click on the current sort column flips the direction; another column takes over the
  // direction in force.
  if (column == m_sortColumn) m_ascending = !m_ascending;
  m_sortColumn = column;
  sortTable();
}

long tRows::selectedRow() const {
  auto held = lock();
  return findRow(m_selectedId);
}

bool tRows::highlight(const std::string& id) {
  auto held = lock();
  if (id.empty() || findRow(id) < 0) return false;
  m_highlightedId = id;
  return true;
}

// The row number holds only until the next sort or update, so a caller that goes on to use it
// keeps the lock meanwhile.
std::optional<size_t> tRows::select(const std::string& id) {
  auto held = lock();
  const long row = id.empty() ? -1 : findRow(id);
  if (row < 0) return std::nullopt;
  m_selectedId = id;
  return (size_t)row;
}

std::optional<std::string> tRows::selectableId(long index) const {
  auto held = lock();
  // The cast turns a negative index into a huge one, so a single comparison rejects both ends.
  if ((unsigned long)index >= m_order.size()) return std::nullopt;
  const tProtoFrame& f = m_order[(size_t)index]->m_frame;
  // A selection eases the map camera to the aircraft, so a row without a valid position cannot be
  // chosen.
  if (!f.m_position.isValid()) return std::nullopt;
  return f.m_id;
}

std::string tRows::cellText(long item, long column) const {
  auto held = lock();
  if ((unsigned long)item >= m_order.size()) return {};
  return nAdsbList::cellText(m_order[(size_t)item]->m_frame, column);
}

size_t tRows::size() const {
  auto held = lock();
  return m_order.size();
}

// Returns a copy, which stays valid after the snapshot is replaced; an index past the end gives a
// default-constructed point.
tPlaneDataPoint tRows::row(size_t i) const {
  auto held = lock();
  return i < m_order.size() ? *m_order[i] : tPlaneDataPoint();
}

// Rows appear in the order given, stale ones included, until the next updateTable filters and
// sorts them.
void tRows::setRows(std::vector<tPlaneDataPoint> rows) {
  auto held = lock();
  m_rows = std::move(rows);
  m_order.clear();
  for (tPlaneDataPoint& p : m_rows) m_order.push_back(&p);
}

void tRows::setLastUpdate(tPlaneTime t) {
  auto held = lock();
  m_lastUpdate = t;
}

// Stamping the rows older than m_lastUpdate - s_stale makes the next updateTable leave them all
// out.
void tRows::stampRows(tPlaneTime t) {
  auto held = lock();
  for (tPlaneDataPoint& p : m_rows) p.m_time = t;
}

std::vector<tPlaneDataPoint> tRows::sampleRows(tPlaneTime t) {
  std::vector<tPlaneDataPoint> rows;
  for (const char* record : s_pSampleRecords) rows.emplace_back(t, tProtoFrame(std::string(record)));
  return rows;
}

// Searches m_order rather than m_rows, so a stale row counts as absent. Takes no lock itself: the
// caller holds it.
long tRows::findRow(const std::string& id) const {
  if (id.empty()) return -1;
  for (size_t i = 0; i < m_order.size(); i++)
    if (m_order[i]->m_frame.m_id == id) return (long)i;
  return -1;
}

}  // namespace nAdsbList
