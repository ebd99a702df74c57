/*
 * Holds the main window in one atomic pointer, through which the nApp lookups forward to its
 * recording writer and event targets from whichever thread calls them.
 */
#include "main_window.h"

#include <wx/window.h>

#include "utils.h"

namespace {
std::atomic<tMainWindowAccess*> s_pMainWindow{nullptr};
}

tMainWindowAccess::~tMainWindowAccess() {
  // From here new nApp::getFileLog calls come back empty, so pieces the worker still handles go
  // unrecorded.
  nApp::unsetMainWindow(this);
  m_dataSource.reset();
}

std::shared_ptr<tFileLog> tMainWindowAccess::getFileLog() {
  std::lock_guard<std::mutex> lock(m_fileLogMutex);
  return m_fileLog;
}

void tMainWindowAccess::setFileLog(std::shared_ptr<tFileLog> fileLog) {
  {
    std::lock_guard<std::mutex> lock(m_fileLogMutex);
    // The parameter now holds the old writer, which thus outlives the lock.
    m_fileLog.swap(fileLog);
  }
  fileLog.reset();
}

wxEvtHandler* tMainWindowAccess::findEventTarget(int id) { return getById<wxWindow>(id); }

namespace nApp {

void setMainWindow(tMainWindowAccess* window) { s_pMainWindow.store(window); }
// On a mismatch the exchange overwrites only the local parameter.
void unsetMainWindow(tMainWindowAccess* window) { s_pMainWindow.compare_exchange_strong(window, nullptr); }
tMainWindowAccess* getMainWindow() { return s_pMainWindow.load(); }

wxEvtHandler* findEventTarget(int id) {
  // Loaded once, so the null check and the call use the same pointer.
  tMainWindowAccess* window = getMainWindow();
  return window ? window->findEventTarget(id) : nullptr;
}

std::shared_ptr<tFileLog> getFileLog() {
  tMainWindowAccess* window = getMainWindow();
  return window ? window->getFileLog() : nullptr;
}

}  // namespace nApp
