// The map page of the main frame's book (window 7001) until the map tab with the
// 3D view takes its place: the map canvas and the aircraft list side by side.
#pragma once

#include <wx/string.h>

class wxWindow;

// The panel with the canvas (window 7002) and the aircraft list (7006).
wxWindow* createMapPage(wxWindow* parent);

// The tile-service key: "norvikApp/map/apiKey" of the configuration "Quellon"
// (the program's configuration file); empty when unset. Never logged.
wxString readTileServiceKey();

// The scene beside the executable: <folder of the executable>/tangram/refill-zinc.yaml.
wxString mapScenePath();
