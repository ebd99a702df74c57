#include "map_page.h"

#include <wx/filename.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stdpaths.h>

#include "adsb_table.h"
#include "core/app_config.h"
#include "core/window_ids.h"
#include "wxtangram.h"

wxString readTileServiceKey() { return nApp::openConfig()->Read("norvikApp/map/apiKey", wxString()); }

wxString mapScenePath() {
  const wxString folder = wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath();
  return folder + "/tangram" + "/refill-zinc.yaml";
}

wxWindow* createMapPage(wxWindow* parent) {
  auto* page = new wxPanel(parent, ID_TAB_MAP, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
  wxGLAttributes attributes;
  attributes.PlatformDefaults().Defaults().EndList();
  // The engine loads its GL entry points itself (libepoxy): nothing to load here.
  auto* canvas = new wxTangram(page, attributes, [] { return true; }, ID_MAP_CANVAS, "ADS-B Map", readTileServiceKey(),
                               mapScenePath());
  auto* sizer = new wxBoxSizer(wxHORIZONTAL);
  auto* list = new tAdsbTable(page);
  // A list asks for the width of all its columns, which would leave the canvas none:
  // the two share the width 3:2, and the list scrolls sideways.
  list->SetMinSize(wxSize(0, -1));
  sizer->Add(canvas, 3, wxEXPAND);
  sizer->Add(list, 2, wxEXPAND);
  page->SetSizer(sizer);
  return page;
}
