// The one numbering of window and timer ids shared by the whole program. Windows
// find each other by these ids; worker threads queue their events to 6999 and 7000.
#pragma once

enum tWindowId : int {
  // clang-format off
  ID_TAB_AT = 6999,                 // AT terminal tab; target of the end-of-playback event
  ID_AT_MONITOR = 7000,             // terminal monitor text; target of evtRX_DISPLAY / evtRX_CLEAR
  ID_TAB_MAP = 7001,
  ID_MAP_CANVAS = 7002,
  ID_MAP_FPS_TIMER = 7003,          // draw rate into the status bar every 1000 ms
  ID_MAP_REDRAW_TIMER = 7004,       // one-shot redraw
  ID_MAP_3DMOUSE_TIMER = 7005,      // retries opening the 3D mouse every 1000 ms
  ID_ADSB_TABLE = 7006,
  ID_ADSB_TABLE_DATA_TIMER = 7007,  // one-shot data refresh
  ID_ADSB_TABLE_REDRAW_TIMER = 7008,  // repaint every 500 ms
  ID_DLG_CONNECTION = 7009,
  ID_PORT_PROBE_TIMER = 7010,
  ID_FW_QUICK_UPDATE = 7011,        // hidden "Quick update" check box
  ID_SETTINGS_LOAD_TIMER = 7012,
  ID_RIBBON = 7013,
  ID_PAGE_CONTROL = 7014,
  ID_PAGE_3D_VIEW = 7015,
  ID_OFFLINE_OPEN = 7016,
  ID_OFFLINE_START = 7017,
  ID_OFFLINE_PAUSE = 7018,          // takes the place of Start while playing
  ID_OFFLINE_STOP = 7019,
  ID_ONLINE_CONNECT = 7021,
  ID_ONLINE_DISCONNECT = 7022,      // takes the place of Connect while connected
  ID_SETTINGS = 7023,
  ID_ONLINE_FIRMWARE = 7024,
  ID_ONLINE_START_LOG_TO_FILE = 7026,
  ID_ONLINE_STOP_LOG_TO_FILE = 7027,  // takes the place of 7026 while recording
  ID_ADSB_TOGGLE_TABLE = 7028,
  ID_ADSB_RESET_VIEW = 7029,
  ID_ADSB_POSITION = 7030,
  ID_PLAYBACK_SPEED = 7031,         // slider, 1 to 10
  ID_PLAYBACK_SPEED_LABEL = 7032,
  ID_MAX_MAP_FPS = 7033,            // slider, 10 to 200
  // clang-format on
  ID_MAX_MAP_FPS_LABEL = 7034,
  ID_SHOW_TRAJECTORIES = 7035,
  ID_SHOW_MAP = 7037,
};
