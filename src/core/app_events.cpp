#include "app_events.h"

// The terminal tab handles these; they are defined once, here, so that the data
// sources can queue them without the GUI being linked in.
wxDEFINE_EVENT(evtRX_DISPLAY, wxCommandEvent);
wxDEFINE_EVENT(evtRX_CLEAR, wxCommandEvent);
