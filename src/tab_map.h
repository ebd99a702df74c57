// The map page of the main window's book (window 7001): a splitter with the 3D
// traffic view on the left and the aircraft list on the right. It also serves the
// "3D View" ribbon page's two sliders and its Toggle table, Reset view and Pick
// position commands. GUI thread only.
#pragma once

#include <wx/panel.h>

class wxCommandEvent;
class wxSplitterEvent;
class wxSplitterWindow;
class tAdsbTable;
class tGlMap;

class tTabMap : public wxPanel {
 public:
  explicit tTabMap(wxWindow* parent);

  // Hides the aircraft list, or shows it again where it was.
  void toggleTable();
  // Eases the map back to north up and no tilt, keeping its centre and zoom.
  void resetView();
  // The next left click on the map sets the reference position of the store.
  void pickPositionStart();

  tGlMap* getMap() const { return m_pMap; }
  tAdsbTable* getTable() const { return m_pTable; }
  wxSplitterWindow* getSplitter() const { return m_pSplitter; }
  bool isTableShown() const { return m_bTableShown; }

  // The scene file beside the executable.
  static wxString scenePath();

 private:
  void onPlaybackSpeed(wxCommandEvent& event);
  void onMaxFps(wxCommandEvent& event);
  void onSashChanging(wxSplitterEvent& event);

  tAdsbTable* m_pTable = nullptr;
  tGlMap* m_pMap = nullptr;
  bool m_bTableShown = true;
  wxSplitterWindow* m_pSplitter = nullptr;
  int m_iLastSash = 0;
};
