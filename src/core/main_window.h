// What code below the GUI may reach of the main window. The main window derives
// from tMainWindowAccess and registers itself with nApp::setMainWindow once at
// start-up (MyApp::getFrame returns the same object). With no main window
// registered (tests, start-up), the data sources record nothing and queue no event.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

class wxEvtHandler;
class tFileLog;
class tDataSourceBase;

// Status-bar fields of the main window (four, empty at start) and their texts.
enum tStatusField : int {
  STATUS_TABLE_UPDATE = 0,  // written by the aircraft list
  STATUS_CURSOR = 1,        // written by the 3D view
  STATUS_MAP_FPS = 2,       // written by the 3D view's rate timer
  STATUS_3DMOUSE = 3,       // the 3D-mouse driver state
  STATUS_FIELD_COUNT = 4,
};
constexpr const char* s_szStatusTableUpdate = "Aircraft table update time: %ldms, planes: %d";
constexpr const char* s_szStatusCursor = "Cursor lat/lon: %.6lf, %.6lf";
constexpr const char* s_szStatusMapFps = "Map draw FPS: %u";

// The main window's plain title.
constexpr const char* s_szAppTitle = "Norvik ver. 1.24.1";

class tMainWindowAccess {
 public:
  // Unregisters itself, then releases the data source (joining its worker) while the
  // recording writer and its mutex still exist.
  virtual ~tMainWindowAccess();

  // The current data source as T; empty when there is none or it is of another kind.
  // GUI thread only.
  template <class T>
  std::shared_ptr<T> getDataSource() const {
    return std::dynamic_pointer_cast<T>(m_dataSource);
  }

  // Sets the window title back to s_szAppTitle.
  virtual void resetTitle() = 0;

  // A copy of the current recording writer, taken under the recording mutex; empty
  // while nothing is recorded. Called by the data-source worker for every piece.
  std::shared_ptr<tFileLog> getFileLog();

  // Replaces the recording writer under the recording mutex. The old writer is
  // released after the mutex, so its stop marker is not written under it.
  void setFileLog(std::shared_ptr<tFileLog> fileLog);

  // The window that receives events queued to a window id, or null when it does not
  // exist. Default: getById<wxWindow>.
  virtual wxEvtHandler* findEventTarget(int id);

 protected:
  // Destroyed in reverse order: the source (and its worker, which copies the writer)
  // goes before the writer and the mutex.
  std::mutex m_fileLogMutex;
  std::shared_ptr<tFileLog> m_fileLog;
  std::shared_ptr<tDataSourceBase> m_dataSource;
};

namespace nApp {

// Set once by the application before any thread of its own starts; null until the
// main window exists, and again after it is gone.
void setMainWindow(tMainWindowAccess* window);
// Clears the registration only if it still names this window.
void unsetMainWindow(tMainWindowAccess* window);
tMainWindowAccess* getMainWindow();

// Shortcuts for the core: null / empty when there is no main window.
wxEvtHandler* findEventTarget(int id);
std::shared_ptr<tFileLog> getFileLog();

}  // namespace nApp
