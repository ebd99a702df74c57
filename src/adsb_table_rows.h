// The aircraft list without its window: the 18 columns (labels, cell texts,
// comparators), the rows copied from the store, their order, the stale-row drop, and
// the highlighted and selected aircraft that the list shares with the 3D view.
// Needs no display; the list control (adsb_table) is a thin view over it.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "plane_data.h"

// Orders NaN first: (NaN, NaN) false, (NaN, x) true, (x, NaN) false, else a < b.
bool sortDouble(double a, double b);

namespace nAdsbList {

// A column's id is also its position in the control.
enum tColId : int {
  COL_TYPE = 0,
  COL_ICAO,
  COL_FLAGS,
  COL_LON,
  COL_LAT,
  COL_ALT_BARO,
  COL_ALT_GEO,
  COL_VELO,  // ground speed before track, unlike the frame record
  COL_TRACK,
  COL_DST,
  COL_VRATE,
  COL_IDENT,
  COL_SQUAWK,
  COL_ECAT,
  COL_NIC_NAC,
  COL_FPS,
  COL_SIGS,
  COL_SIGQ,
  COL_COUNT
};

// True when the first row sorts before the second.
using tSortFn = std::function<bool(const tPlaneDataPoint&, const tPlaneDataPoint&)>;

extern const std::array<const char*, COL_COUNT> s_pColumnLabels;
extern const std::array<tSortFn, COL_COUNT> s_pSortFns;

// The text of one cell; blank for a not-present value or a column outside 0..17.
std::string cellText(const tProtoFrame& frame, long column);

// Milliseconds until the next data poll: 1000 / speed (integer division) less the
// time the last poll took, at least 1. A speed below 1 (no slider) counts as 1.
int dataPeriodMs(int speed, long elapsedMs);

// Rows whose time lies more than this before the reference are dropped.
constexpr std::chrono::seconds s_stale{5};

// The four records the columns are sized to, each ending in CR LF.
extern const std::array<const char*, 4> s_pSampleRecords;

// Rows, sort state and the two ids, under one recursive lock: the window's handlers
// call select/highlight while they hold it, and marking the selected row during an
// update may re-enter through the item-selected event. Every public operation takes
// the lock itself, except the two id getters (the 3D view reads them every frame).
// Where the store is queried under it, this lock comes first.
class tRows {
 public:
  struct tUpdate {
    size_t count = 0;       // rows after the update
    long selectedRow = -1;  // row of the selected aircraft, -1 when none
  };

  std::unique_lock<std::recursive_mutex> lock() const { return std::unique_lock<std::recursive_mutex>(m_lock); }

  // A new snapshot when the store's update time moved since the last one: the newest
  // point of each aircraft strictly before that time, then updateTable. None when the
  // time has not moved (nothing changes).
  std::optional<tUpdate> updateData(tPlaneDataManager& store);
  // Drops rows more than 5 s older than the last update time, sorts, finds the
  // selected and highlighted rows again (clearing an id whose aircraft is gone).
  tUpdate updateTable();
  // Sorts by the sort column: comparator order when ascending, else the reverse.
  void sortTable();
  // A click on column c: the same column flips the direction; then sorts.
  void clickColumn(int column);
  // Row of the selected aircraft in the current order, -1 when none.
  long selectedRow() const;

  // Remembers id when a row has exactly that id; an empty or unknown id changes nothing.
  bool highlight(const std::string& id);
  // Remembers id as selected when a row has exactly that id and returns its row.
  std::optional<size_t> select(const std::string& id);
  // The id of row index when that row exists and has a valid position (a row that
  // can be selected), else none; index is compared unsigned.
  std::optional<std::string> selectableId(long index) const;

  // Text of one cell; blank outside the rows (negative items included) or columns.
  std::string cellText(long item, long column) const;
  size_t size() const;
  // Copy of row i (the empty point outside the rows).
  tPlaneDataPoint row(size_t i) const;

  const std::string& getSelectedPlane() const { return m_selectedId; }
  const std::string& getHighlightedPlane() const { return m_highlightedId; }
  bool isAscending() const { return m_ascending; }
  int sortColumn() const { return m_sortColumn; }
  tPlaneTime lastUpdate() const { return m_lastUpdate; }

  // For column sizing: replaces the rows and the last update time as they stand.
  void setRows(std::vector<tPlaneDataPoint> rows);
  void setLastUpdate(tPlaneTime t);
  // Restamps every row.
  void stampRows(tPlaneTime t);

  // The sample rows for column sizing, stamped t.
  static std::vector<tPlaneDataPoint> sampleRows(tPlaneTime t);

 private:
  mutable std::recursive_mutex m_lock;
  // The snapshot as the store gave it, and the rows shown, in their order: row i is
  // *m_order[i]. Sorting pointers moves 8 bytes where a point is some 200.
  std::vector<tPlaneDataPoint> m_rows;
  std::vector<tPlaneDataPoint*> m_order;
  tPlaneTime m_lastUpdate{};
  bool m_ascending = false;
  int m_sortColumn = COL_TYPE;
  std::string m_selectedId;
  std::string m_highlightedId;

  long findRow(const std::string& id) const;
};

}  // namespace nAdsbList
