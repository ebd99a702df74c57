// Command events that cross threads. Worker threads only queue them (wxQueueEvent
// takes ownership) to the windows with the ids named here; they never call a window.
#pragma once

#include <wx/event.h>

// Text for the terminal monitor (id and target ID_AT_MONITOR, string payload).
wxDECLARE_EVENT(evtRX_DISPLAY, wxCommandEvent);
// Empties the terminal monitor (id and target ID_AT_MONITOR, no payload).
wxDECLARE_EVENT(evtRX_CLEAR, wxCommandEvent);
// A recording was played to its end (id and target ID_TAB_AT, no payload).
// Defined with the playback source.
wxDECLARE_EVENT(wxMYEVT_DATASOURCE_EOF, wxCommandEvent);
