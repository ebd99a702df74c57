#include "adsb_table.h"

#include <wx/frame.h>
#include <wx/log.h>
#include <wx/slider.h>
#include <wx/statusbr.h>
#include <wx/stopwatch.h>

#include <algorithm>

#include "core/main_window.h"
#include "core/window_ids.h"
#include "safe_thread.h"
#include "utils.h"
#include "wxtangram.h"

namespace {

// Room around a measured text, as the control leaves around its own.
constexpr int s_iColumnPadding = 12;

// The main window's frame, for its status bar; null when there is none.
wxFrame* mainFrame() { return dynamic_cast<wxFrame*>(nApp::getMainWindow()); }

}  // namespace

const std::array<tAdsbTable::tSortFn, nAdsbList::COL_COUNT>& tAdsbTable::m_pSortFns = nAdsbList::s_pSortFns;

tAdsbTable::tAdsbTable(wxWindow* parent)
    : wxListCtrl(parent, ID_ADSB_TABLE, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxLC_VIRTUAL | wxLC_SINGLE_SEL,
                 wxDefaultValidator, "listCtrl"),
      m_dataTimer(this, ID_ADSB_TABLE_DATA_TIMER),
      m_redrawTimer(this, ID_ADSB_TABLE_REDRAW_TIMER) {
  wxFont font = GetFont();
  font.SetFamily(wxFONTFAMILY_TELETYPE);
  SetFont(font);
  for (int c = 0; c < nAdsbList::COL_COUNT; c++) addCol(tColId(c), nAdsbList::s_pColumnLabels[(size_t)c]);
  SetItemCount(0);

  Bind(wxEVT_TIMER, &tAdsbTable::onDataUpdateTimer, this, ID_ADSB_TABLE_DATA_TIMER);
  Bind(wxEVT_TIMER, &tAdsbTable::onRedrawTimer, this, ID_ADSB_TABLE_REDRAW_TIMER);
  Bind(wxEVT_LIST_COL_CLICK, &tAdsbTable::onColumnClick, this, ID_ADSB_TABLE);
  Bind(wxEVT_LIST_ITEM_SELECTED, &tAdsbTable::onItemSelected, this);
#if defined(__WXMSW__)
  Bind(wxEVT_MOTION, &tAdsbTable::onMouseMotion, this);
#else
  // The generic control draws its rows in a child window (its scroll target), which
  // gets the mouse; hit tests take that window's coordinates.
  GetTargetWindow()->Bind(wxEVT_MOTION, &tAdsbTable::onMouseMotion, this);
  // A paint of the rows that comes before the layout of a new count would draw
  // nothing: it lays the rows out first.
  GetTargetWindow()->Bind(wxEVT_PAINT, [this](wxPaintEvent& event) {
    if (m_bLayoutPending) {
      m_bLayoutPending = false;
      OnInternalIdle();
    }
    event.Skip();
  });
#endif

  adjustColumns();
  showSortIndicator();
  EnableAlternateRowColours(true);
  m_dataTimer.StartOnce(1000);
  m_redrawTimer.Start(500);
}

tAdsbTable::~tAdsbTable() {
  m_dataTimer.Stop();
  m_redrawTimer.Stop();
}

wxString tAdsbTable::OnGetItemText(long item, long column) const {
  return wxString::FromUTF8(m_rows.cellText(item, column));
}

void tAdsbTable::highlightPlane(const std::string& id) { m_rows.highlight(id); }

void tAdsbTable::selectPlane(const std::string& id) {
  auto held = m_rows.lock();
  const std::optional<size_t> row = m_rows.select(id);
  if (!row) return;
  markRow((long)*row);
  EnsureVisible((long)*row);
  easeCameraTo(m_rows.row(*row).m_frame.m_position);
}

void tAdsbTable::addCol(tColId id, const wxString& label) {
  wxListItem column;
  column.SetId(id);
  column.SetText(label);
  column.SetWidth(10);
  InsertColumn(id, column);
}

void tAdsbTable::adjustColumns() {
  const tPlaneTime now = std::chrono::system_clock::now();
  auto held = m_rows.lock();
  m_rows.setRows(nAdsbList::tRows::sampleRows(now));
  updateTable();
  for (int c = 0; c < nAdsbList::COL_COUNT; c++) {
    SetColumnWidth(c, wxLIST_AUTOSIZE);
    int width = GetColumnWidth(c);
    SetColumnWidth(c, wxLIST_AUTOSIZE_USEHEADER);
    width = std::max(width, GetColumnWidth(c));
    // A virtual list may measure only the rows it shows (none before it is shown):
    // measure the texts, the header's included, with the control's font.
    int text = GetTextExtent(nAdsbList::s_pColumnLabels[(size_t)c]).GetWidth();
    for (size_t r = 0; r < m_rows.size(); r++)
      text = std::max(text, GetTextExtent(wxString::FromUTF8(m_rows.cellText((long)r, c))).GetWidth());
    SetColumnWidth(c, std::max(width, text + s_iColumnPadding));
  }
  m_rows.setLastUpdate(now);
  m_rows.stampRows(now - std::chrono::hours(100));
  updateTable();
  m_rows.setLastUpdate(tPlaneTime());
}

void tAdsbTable::updateData() {
  wxStopWatch watch;
  auto held = m_rows.lock();
  const std::optional<nAdsbList::tRows::tUpdate> update = m_rows.updateData(g_cPlaneDataManager);
  if (!update) return;
  if (update->count == 0) DeleteAllItems();
  showUpdate(*update);
  if (wxFrame* frame = mainFrame()) {
    wxStatusBar* bar = frame->GetStatusBar();
    if (bar && bar->GetFieldsCount() > STATUS_TABLE_UPDATE)
      bar->SetStatusText(wxString::Format(s_szStatusTableUpdate, (long)watch.Time(), (int)update->count),
                         STATUS_TABLE_UPDATE);
  }
}

size_t tAdsbTable::updateTable() {
  auto held = m_rows.lock();
  const nAdsbList::tRows::tUpdate update = m_rows.updateTable();
  showUpdate(update);
  return update.count;
}

void tAdsbTable::showUpdate(const nAdsbList::tRows::tUpdate& update) {
  // The count first: a row can only be marked once the control has it. A new count
  // leaves the control to lay itself out at its next idle time, and a paint before
  // that draws nothing at all: the list shows white until the next paint, which a
  // busy event loop (the map drawing, polls at 10x) puts off again and again. So the
  // count is set only when it changed, and the next paint of the rows lays them out
  // first (see the constructor).
  const long count = (long)update.count;
  if (GetItemCount() != count) {
    SetItemCount(count);
    m_bLayoutPending = true;
  } else if (count > 0) {
    // Same rows, new texts.
    const long top = GetTopItem();
    RefreshItems(top, std::min(count - 1, top + GetCountPerPage()));
  }
  markRow(update.selectedRow);
}

void tAdsbTable::markRow(long row) {
  const long marked = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  if (marked == row) return;
  const bool marking = m_bMarking;
  m_bMarking = true;
  // The selected aircraft is gone: no other row may look selected in its place.
  if (row < 0) {
    if (marked >= 0) SetItemState(marked, 0, wxLIST_STATE_SELECTED);
  } else {
    SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  }
  m_bMarking = marking;
}

void tAdsbTable::showSortIndicator() { ShowSortIndicator(m_rows.sortColumn(), m_rows.isAscending()); }

void tAdsbTable::easeCameraTo(const nApp::tLatLon& position) {
  // No map canvas (the map tab is not there) or no map on it before its first paint:
  // nothing to move.
  wxTangram* canvas = getById<wxTangram>(ID_MAP_CANVAS);
  if (!canvas || !canvas->HasMap()) return;
  Tangram::Map& map = canvas->GetMap();
  Tangram::CameraPosition camera = map.getCameraPosition();
  camera.longitude = position.m_lon;
  camera.latitude = position.m_lat;
  map.setCameraPositionEased(camera, 1.0f, Tangram::EaseType::quint);
}

void tAdsbTable::onDataUpdateTimer(wxTimerEvent&) {
  wxStopWatch watch;
  try {
    updateData();
  } catch (...) {
    tSafeThread::logCurrentException(__FILE__, __LINE__, "onDataUpdateTimer");
  }
  // A missing slider counts as speed 1. The chain of one-shot starts never breaks.
  const wxSlider* speed = getById<wxSlider>(ID_PLAYBACK_SPEED);
  m_dataTimer.StartOnce(nAdsbList::dataPeriodMs(speed ? speed->GetValue() : 1, watch.Time()));
}

void tAdsbTable::onRedrawTimer(wxTimerEvent&) { Refresh(true); }

void tAdsbTable::onColumnClick(wxListEvent& event) {
  auto held = m_rows.lock();
  m_rows.clickColumn(event.GetColumn());
  showSortIndicator();
  // The mark goes with the aircraft to its new row now: paused or stopped, no
  // snapshot would move it, and a click on the row it was left on would select nothing.
  markRow(m_rows.selectedRow());
  Refresh(false);
}

void tAdsbTable::onItemSelected(wxListEvent& event) {
  // The list's own marking of the selected aircraft's row: nothing is chosen, and
  // neither the camera nor the scroll position moves.
  if (m_bMarking) return;
  try {
    auto held = m_rows.lock();
    if (const std::optional<std::string> id = m_rows.selectableId(event.GetIndex())) {
      selectPlane(*id);
      event.Skip();
    }
  } catch (...) {
    tSafeThread::logCurrentException(__FILE__, __LINE__, "onItemSelected");
  }
}

void tAdsbTable::onMouseMotion(wxMouseEvent& event) {
  event.Skip();
  auto held = m_rows.lock();
  int flags = 0;
  const long item = HitTest(event.GetPosition(), flags);
  if (item >= 0 && (flags & wxLIST_HITTEST_ONITEM)) highlightPlane(m_rows.row((size_t)item).m_frame.m_id);
}
