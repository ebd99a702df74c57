// The aircraft list: a virtual report list over a private snapshot of the store,
// polled on a one-shot timer that follows the playback speed, sorted by the column
// the user clicked, with the highlighted and selected aircraft that the 3D view
// shares. The rows, columns and ordering live in nAdsbList::tRows (adsb_table_rows);
// this is the window over them. GUI thread only.
#pragma once

#include <wx/listctrl.h>
#include <wx/timer.h>

#include <array>
#include <string>

#include "adsb_table_rows.h"

class tAdsbTable : public wxListCtrl {
 public:
  using tColId = nAdsbList::tColId;
  using tSortFn = nAdsbList::tSortFn;
  // The comparator of each column, by column id.
  static const std::array<tSortFn, nAdsbList::COL_COUNT>& m_pSortFns;

  // Builds the control (id 7006) with its 18 columns and starts both timers.
  explicit tAdsbTable(wxWindow* parent);
  ~tAdsbTable() override;

  // Text of one cell; blank outside the rows or the columns.
  wxString OnGetItemText(long item, long column) const override;

  // Remembers id as highlighted when a row has exactly that id; else nothing changes.
  void highlightPlane(const std::string& id);
  // The user's choice (a click on a row, an aircraft picked on the map): remembers id
  // as selected when a row has exactly that id, marks and shows its row and eases the
  // map camera to it; else nothing changes.
  void selectPlane(const std::string& id);
  // Without the lock: the 3D view reads them on every frame.
  const std::string& getSelectedPlane() const { return m_rows.getSelectedPlane(); }
  const std::string& getHighlightedPlane() const { return m_rows.getHighlightedPlane(); }

  // The model, for the 3D view's and the tests' reading.
  const nAdsbList::tRows& rows() const { return m_rows; }

 private:
  void addCol(tColId id, const wxString& label);
  void adjustColumns();
  void updateData();
  size_t updateTable();
  // Shows an update in the control: the item count, the rows' texts, then the
  // selection mark on the selected aircraft's row.
  void showUpdate(const nAdsbList::tRows::tUpdate& update);
  // Marks row selected in the control, or unmarks every row for -1. The control's
  // item-selected event that this raises is not a selection by the user.
  void markRow(long row);
  void showSortIndicator();
  // Eases the map camera (canvas 7002) to a position over one second, quintic,
  // keeping zoom, rotation and tilt; skipped while there is no canvas or no map on it yet.
  void easeCameraTo(const nApp::tLatLon& position);

  void onDataUpdateTimer(wxTimerEvent& event);
  void onRedrawTimer(wxTimerEvent& event);
  void onColumnClick(wxListEvent& event);
  void onItemSelected(wxListEvent& event);
  void onMouseMotion(wxMouseEvent& event);

  nAdsbList::tRows m_rows;
  wxTimer m_dataTimer;
  wxTimer m_redrawTimer;
  // A new item count the control has not laid out yet (see showUpdate).
  bool m_bLayoutPending = false;  // a new count not laid out yet
  // Set while the list marks a row itself.
  bool m_bMarking = false;
};
