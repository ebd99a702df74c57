// The application object and the main window.
//
// MyApp starts the program: backtracer, terminate handler, the log file
// "<XDG config folder>/Quellon/Norvik.log" (truncated on every start), the embedded
// resources, then the main frame. tMyFrame owns the current data source and the
// recording writer, hosts the ribbon, the book with the AT terminal (page 0) and the
// map tab (page 1), and the status bar, and turns ribbon commands into actions.
#pragma once

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/log.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "core/main_window.h"
#include "data_sources/data_source_base.h"

class wxPanel;
class wxRibbonBarEvent;
class wxRibbonButtonBarEvent;
class wxSimplebook;
class tRibbon;
class tTabAt;

class tMyFrame : public wxFrame, public tMainWindowAccess {
 public:
  tMyFrame(int width, int height);
  // Joins the data source's worker while the windows it posts to still exist.
  ~tMyFrame() override;

  // Installs a source built by the caller: the old one is released (its worker
  // joined), the aircraft store cleared, then the new one kept. May be empty.
  void setDataSource(std::shared_ptr<tDataSourceBase> source);
  void removeDataSource();
  void resetTitle() override;

  tRibbon* getRibbon() const { return m_ribbon; }
  wxSimplebook* getBook() const { return m_book; }
  tTabAt* getTabAt() const { return m_tabAt; }
  const wxString& getPlainTitle() const { return m_title; }

  // Ribbon commands; each runs inside an exception guard (logged with a backtrace).
  void onOfflineOpen(wxRibbonButtonBarEvent& event);
  void onOfflineStart(wxRibbonButtonBarEvent& event);
  void onOfflineStop(wxRibbonButtonBarEvent& event);
  void onOfflinePause(wxRibbonButtonBarEvent& event);
  void onLogToFileBtn(wxRibbonButtonBarEvent& event);
  void onStopLogToFileBtn(wxRibbonButtonBarEvent& event);
  void onConnectBtn(wxRibbonButtonBarEvent& event);
  void onDisconnectBtn(wxRibbonButtonBarEvent& event);
  void onSettingsBtn(wxRibbonButtonBarEvent& event);
  void onFirmwareBtn(wxRibbonButtonBarEvent& event);
  void onToggleTable(wxRibbonButtonBarEvent& event);
  void onResetView(wxRibbonButtonBarEvent& event);
  void onPickPosition(wxRibbonButtonBarEvent& event);
  void onRibbonPageChanged(wxRibbonBarEvent& event);

  // File dialogs' wildcard for recordings.
  static constexpr const char* s_szRecordingWildcard = "Quellon Vexa Log (*.vxl)|*.vxl";
  static constexpr const char* s_szRecordWarning =
      "In some countries it is illegal to record aircraft traffic.\n\n"
      "Before continuing, be sure to check the local law.\n\n"
      "Do you want to start recording?";
  static constexpr const char* s_szConnectFailed = "Couldn't connect to %s:\n%s";
  // The least width, and the least height of the book below the ribbon, in pixels at
  // 96 dpi.
  static constexpr int s_iMinWidth = 800;
  static constexpr int s_iMinBookHeight = 440;
  // The frame's minimum size: the least size above, widened for the ribbon's own need.
  wxSize minimumSize() const;
  static constexpr const char* s_szRecordCreateFailed = "Couldn't create the recording file %s:\n%s";
  static constexpr const char* s_szPlaybackOpenFailed = "Couldn't open the recording %s:\n%s";
  static constexpr const char* s_szPlaybackReadFailed = "Playback stopped: reading the recording %s failed:\n%s";

 private:
  // A click can reach a button after its handler's state was left, before the queued
  // swap put the other button there: such a click is dropped (and logged at debug level).
  bool isStaleClick(bool stateLeftButton, const char* button);
  void bindButton(int id, void (tMyFrame::*handler)(wxRibbonButtonBarEvent&), const char* name);
  void selectBookPageOf(int windowId);
  // Start and Stop: sets the current (file) source's worker state and shows Start or Pause.
  void switchPlayback(tDataSourceBase::tWorkerState state, bool showStart);
  // The writer and the playback source stopped themselves after a failure.
  void onRecordingFailed(wxCommandEvent& event);
  void onPlaybackFailed(wxCommandEvent& event);
  // Ends the recording and shows "Log to file", usable only with a receiver connected;
  // a recording whose file was removed is told.
  void stopRecording();
  // Ends a recording before the window goes.
  void onClose(wxCloseEvent& event);
  void showError(const wxString& text, const wxString& title);

  wxPanel* m_panel = nullptr;
  tRibbon* m_ribbon = nullptr;
  wxSimplebook* m_book = nullptr;
  tTabAt* m_tabAt = nullptr;
  wxString m_title;
  // The recording mutex, the writer and the data source (declared last) are the
  // main-window access's.
};

// The log target of the log file: every line of every level (debug lines too, which
// the toolkit would send to stderr) goes into the file and is flushed, and writes
// are serialised so that the terminate handler can write past the toolkit's
// per-thread buffering.
class tLogFileTarget : public wxLogStream {
 public:
  explicit tLogFileTarget(std::ostream* stream) : wxLogStream(stream) {}
  // Formats and writes one record at once, on any thread, and flushes.
  void writeNow(wxLogLevel level, const wxString& text);

 protected:
  void DoLogTextAtLevel(wxLogLevel level, const wxString& msg) override;
  void DoLogText(const wxString& msg) override;

 private:
  std::mutex m_mutex;
};

class MyApp : public wxApp {
 public:
  bool OnInit() override;
  int OnExit() override;
  // An exception that escaped an event handler (or start-up): logged with what it
  // says, then the terminate path (its line, a backtrace, an abnormal end). The
  // toolkit would rethrow it and end the program as if it had been closed.
  bool OnExceptionInMainLoop() override;
  void OnUnhandledException() override;

  // The main window; null until start-up built it.
  tMyFrame* getFrame() const { return m_frame; }

  // The executable's file name without its folder (either slash separates).
  static wxString bareFileName(const wxString& path);
  // Three quarters of the display's client area, truncated.
  static wxSize frameSizeFor(const wxSize& clientArea);
  // "<user configuration folder>/Quellon", the configuration folder after XDG.
  static wxString logFolder();
  static constexpr const char* s_szLogName = "Norvik.log";

 private:
  void openLog();

  tMyFrame* m_frame = nullptr;
  std::ofstream m_logFile;
  std::unique_ptr<tLogFileTarget> m_logTarget;
  wxLog* m_prevLogTarget = nullptr;
};

wxDECLARE_APP(MyApp);

// Installed with std::set_terminate: logs "Application ended abnormally" and a
// backtrace straight into the log file, then returns (the run time aborts).
void onTerminate();
