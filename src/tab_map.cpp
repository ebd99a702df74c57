/*
 * Lays out the map and the aircraft list in a splitter and carries out the ribbon's commands on
 * them. Slider events are caught on the ribbon window, turned into values and label texts by the
 * nTabMap functions, and passed on to the file source or the map. Sash moves are likewise decided
 * by nTabMap::sashMove, with m_iLastSash carrying the position from one move to the next.
 */
#include "tab_map.h"

#include "gl_map.h"  // before the toolkit's GL headers

#include <wx/filename.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/splitter.h>
#include <wx/stattext.h>
#include <wx/stdpaths.h>

#include "adsb_table.h"
#include "backtracer.h"
#include "core/main_window.h"
#include "core/window_ids.h"
#include "data_sources/data_source_file.h"
#include "plane_data.h"
#include "safe_thread.h"
#include "tab_map_logic.h"
#include "utils.h"

namespace {

// The list's sash position while it is hidden; one for the process.
int s_iSavedSash = 0;

void setLabel(int id, const std::string& text) {
  auto* label = getById<wxStaticText>(id);
  if (!label) return;
  // The new text may differ in width, so the parent has to place its children again.
  label->SetLabel(text);
  if (label->GetParent()) label->GetParent()->Layout();
}

}  // namespace

tTabMap::tTabMap(wxWindow* parent)
    : wxPanel(parent, ID_TAB_MAP, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel") {
  backtracerDump();
  m_pSplitter =
      new wxSplitterWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_3D | wxSP_LIVE_UPDATE, "splitter");
  auto* sizer = new wxBoxSizer(wxHORIZONTAL);
  sizer->Add(m_pSplitter, 1, wxEXPAND, 0);
  SetSizer(sizer);

  wxGLAttributes attributes;
  attributes.Defaults().EndList();
  m_pMap = new tGlMap(m_pSplitter, attributes, scenePath());
  m_pTable = new tAdsbTable(m_pSplitter);

  m_pSplitter->SetMinimumPaneSize(100);
  m_pSplitter->SplitVertically(m_pMap, m_pTable, 0);
  // Gravity 1.0 gives all the width gained or lost in a resize to the map, and the list keeps its
  // own.
  m_pSplitter->SetSashGravity(1.0);

  // The ribbon must exist before this tab is built; otherwise the two sliders stay unconnected.
  if (wxWindow* ribbon = getById<wxWindow>(ID_RIBBON)) {
    ribbon->Bind(wxEVT_SLIDER, &tTabMap::onPlaybackSpeed, this, ID_PLAYBACK_SPEED);
    ribbon->Bind(wxEVT_SLIDER, &tTabMap::onMaxFps, this, ID_MAX_MAP_FPS);
  }
  m_pSplitter->Bind(wxEVT_SPLITTER_SASH_POS_CHANGING, &tTabMap::onSashChanging, this);
}

wxString tTabMap::scenePath() {
  // Anchored to the executable's folder, so the scene is found whatever the working folder is.
  return wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath() + "/tangram" + "/refill-zinc.yaml";
}

void tTabMap::onPlaybackSpeed(wxCommandEvent& event) {
  event.Skip();
  try {
    const int value = event.GetInt();
    tMainWindowAccess* window = nApp::getMainWindow();
    if (auto source = window ? window->getDataSource<tDataSourceFile>() : nullptr) source->setPlaybackSpeed(value);
    // The label follows the slider even when no file source is there to take the speed.
    setLabel(ID_PLAYBACK_SPEED_LABEL, nTabMap::playbackSpeedLabel(value));
  } catch (...) {
    tSafeThread::logCurrentException("tab_map", __LINE__, "onPlaybackSpeed");
  }
}

void tTabMap::onMaxFps(wxCommandEvent& event) {
  event.Skip();
  try {
    const int value = nTabMap::snapMaxFps(event.GetInt(), static_cast<int>(m_pMap->getMaxFps()));
    if (auto* slider = dynamic_cast<wxSlider*>(event.GetEventObject())) slider->SetValue(value);
    setLabel(ID_MAX_MAP_FPS_LABEL, nTabMap::maxFpsLabel(value));
    m_pMap->setMaxFps(value);
  } catch (...) {
    tSafeThread::logCurrentException("tab_map", __LINE__, "onMaxFps");
  }
}

void tTabMap::onSashChanging(wxSplitterEvent& event) {
  const int width = GetClientSize().x;
  // Drops the cached size so that the width needed is measured from the list's present contents.
  m_pTable->InvalidateBestSize();
  const int need = m_pTable->GetEffectiveMinSize().x + wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, m_pTable);
  // For example, with width 1000, need 300, a list 250 wide and the last sash at 750, a proposed
  // 600 would make the pane 400 wide. The move is vetoed and the sash set to 700, exactly the
  // width needed.
  const nTabMap::tSashMove move =
      nTabMap::sashMove(width, need, m_pTable->GetSize().x, event.GetSashPosition(), m_iLastSash);
  if (!move.allow) event.Veto();
  if (move.setSash) m_pSplitter->SetSashPosition(*move.setSash);
  m_iLastSash = move.lastSash;
}

void tTabMap::toggleTable() {
  if (m_bTableShown) {
    // Read while the window is still split. Unsplit only hides the list, so the same control can
    // be put back later.
    s_iSavedSash = m_pSplitter->GetSashPosition();
    m_pSplitter->Unsplit(m_pTable);
  } else {
    m_pSplitter->SplitVertically(m_pMap, m_pTable);
    m_pSplitter->SetSashPosition(s_iSavedSash);
  }
  m_bTableShown = !m_bTableShown;
}

void tTabMap::resetView() {
  if (!m_pMap->HasMap()) return;
  Tangram::Map& map = m_pMap->GetMap();
  // Starts from the current camera and changes two fields only, which is what keeps the centre and
  // zoom.
  Tangram::CameraPosition camera = map.getCameraPosition();
  camera.rotation = 0.0f;
  camera.tilt = 0.0f;
  map.setCameraPositionEased(camera, 1.0f, Tangram::EaseType::quint);
}

void tTabMap::pickPositionStart() {
  // Returns at once; the lambda runs on the later click and captures nothing, so it does not
  // depend on this tab.
  m_pMap->enterPickMode([](double latitude, double longitude) {
    g_cPlaneDataManager.setOverridePosition(tLngLatAlt(latitude, longitude, 0));
  });
}
