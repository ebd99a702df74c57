#include "main.h"

#include <wx/display.h>
#include <wx/filedlg.h>
#include <wx/fs_mem.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/ribbon/bar.h>
#include <wx/ribbon/buttonbar.h>
#include <wx/simplebook.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/stdpaths.h>
#include <wx/time.h>
#include <wx/xrc/xmlres.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <algorithm>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>

#include "backtracer.h"
#include "core/app_config.h"
#include "core/window_ids.h"
#include "data_sources/data_source_file.h"
#include "data_sources/data_source_serial.h"
#include "dialog/connection.h"
#include "device/file_log.h"
#include "dialog/firmware.h"
#include "dialog/settings.h"
#include "plane_data.h"
#include "ribbon.h"
#include "safe_thread.h"
#include "tab_at.h"
#include "tab_map.h"
#include "utils.h"
#include "wx_resources.h"

namespace {

// What the exception being handled says (call inside a catch block).
wxString currentExceptionText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return wxString::FromUTF8(e.what());
  } catch (...) {
    return "unknown error";
  }
}

// The log file's target while it is active, for the terminate handler.
std::atomic<tLogFileTarget*> s_pLogTarget{nullptr};
// Set by the terminate handler: backtrace lines then go straight into the file.
std::atomic<bool> s_isTerminating{false};

void printBacktraceLine(const char* text) {
  tLogFileTarget* target = s_pLogTarget.load();
  if (s_isTerminating.load() && target)
    target->writeNow(wxLOG_Error, wxString::FromUTF8(text));
  else
    wxLogError("%s", text);
}

}  // namespace

// ---------------------------------------------------------------------------
// Log target

void tLogFileTarget::DoLogTextAtLevel(wxLogLevel, const wxString& msg) { DoLogText(msg); }

void tLogFileTarget::DoLogText(const wxString& msg) {
  std::lock_guard<std::mutex> lock(m_mutex);
  wxLogStream::DoLogText(msg);
  // Every line reaches the file, so a log survives a crash or a kill.
  if (m_ostr) m_ostr->flush();
}

void tLogFileTarget::writeNow(wxLogLevel level, const wxString& text) {
  // Straight to this target: the toolkit's own path would buffer it on a worker thread.
  wxLogRecordInfo info("main", 0, "onTerminate", nullptr);
  info.timestampMS = wxGetUTCTimeMillis().GetValue();
  info.timestamp = static_cast<time_t>(info.timestampMS / 1000);
  LogRecord(level, text, info);
}

void onTerminate() {
  s_isTerminating = true;
  if (tLogFileTarget* target = s_pLogTarget.load())
    target->writeNow(wxLOG_Error, "Application ended abnormally");
  else
    wxLogError("Application ended abnormally");
  backtracerDump();
}

// ---------------------------------------------------------------------------
// Application

wxString MyApp::bareFileName(const wxString& path) {
  wxString name = path;
  name.Replace("\\", "/");
  return name.AfterLast('/');
}

wxSize MyApp::frameSizeFor(const wxSize& clientArea) {
  return wxSize(static_cast<int>(clientArea.x * 0.75), static_cast<int>(clientArea.y * 0.75));
}

wxString MyApp::logFolder() { return wxString::FromUTF8(nApp::userConfigDir()) + "/" + nApp::s_szConfigAppName; }

void MyApp::openLog() {
  const wxString folder = logFolder();
  const std::string file = (folder + "/" + s_szLogName).utf8_string();
  std::error_code ec;
  std::filesystem::create_directories(folder.utf8_string(), ec);
  if (!ec) m_logFile.open(file, std::ios::out | std::ios::trunc | std::ios::binary);
  if (ec || !m_logFile.is_open()) {
    // Without the file, log to the terminal rather than into a failed stream.
    std::cerr << "Norvik: cannot open the log file " << file << ": "
              << (ec ? ec.message() : std::string(std::strerror(errno))) << "; logging to stderr\n";
    m_logTarget = std::make_unique<tLogFileTarget>(&std::cerr);
  } else {
    m_logTarget = std::make_unique<tLogFileTarget>(&m_logFile);
  }
  m_prevLogTarget = wxLog::SetActiveTarget(m_logTarget.get());
  s_pLogTarget = m_logTarget.get();
}

bool MyApp::OnInit() {
  const wxString name = bareFileName(wxStandardPaths::Get().GetExecutablePath());
  backtracerInit(std::string(name.mb_str(wxConvLibc)), printBacktraceLine);
  std::set_terminate(onTerminate);

  openLog();
  wxLogMessage("App init");

  wxImage::AddHandler(new wxPNGHandler);
  wxXmlResource::Get()->InitAllHandlers();
  InitXmlResource();

  const wxSize size = frameSizeFor(wxDisplay(0u).GetClientArea().GetSize());
  m_frame = new tMyFrame(size.x, size.y);
  m_frame->Show();
  // Again once shown: a window manager may place a new window by its own rule, and
  // the frame it adds changes the outer size.
  m_frame->CentreOnScreen();
  wxIcon icon = wxXmlResource::Get()->LoadIcon("app_icon");
  if (icon.IsOk()) m_frame->SetIcon(icon);
  return true;
}

bool MyApp::OnExceptionInMainLoop() {
  wxLogError("Exception in an event handler: %s", currentExceptionText());
  std::terminate();
}

void MyApp::OnUnhandledException() {
  wxLogError("Unhandled exception: %s", currentExceptionText());
  std::terminate();
}

int MyApp::OnExit() {
  wxLog::FlushActive();  // lines that worker threads left in the toolkit's buffer
  wxLogMessage("App closed\n");
  wxLog::SetLogLevel(wxLOG_FatalError);
  wxLog::SetActiveTarget(m_prevLogTarget);
  s_pLogTarget = nullptr;
  m_logTarget.reset();
  m_logFile.close();
  return 0;
}

// ---------------------------------------------------------------------------
// Main frame

tMyFrame::tMyFrame(int width, int height)
    : wxFrame(nullptr, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(width, height), wxDEFAULT_FRAME_STYLE,
              "frame"),
      m_title(s_szAppTitle) {
  nApp::setMainWindow(this);
  CreateStatusBar(STATUS_FIELD_COUNT);
  // Fields 1 to 3 are as wide as their longest texts, so none is cut on a narrow
  // window; the list's update text takes the rest.
  wxStatusBar* status = GetStatusBar();
  const auto fit = [status](std::initializer_list<const char*> texts) {
    int widest = 0;
    for (const char* text : texts) widest = std::max(widest, status->GetTextExtent(text).x);
    return widest + 16;  // the field's frame and padding
  };
  const int widths[STATUS_FIELD_COUNT] = {
      -1, fit({"Cursor lat/lon: -89.000000, -179.000000"}), fit({"Map draw FPS: 888"}),
      // the last field also holds the size grip
      fit({"3D mouse: drivers initialized", "3D mouse: drivers not found", "3D mouse: connection lost"}) +
          status->GetSize().y};
  status->SetStatusWidths(STATUS_FIELD_COUNT, widths);
  m_panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
  // Building the ribbon resets this window's title.
  m_ribbon = new tRibbon(m_panel);
  m_book = new wxSimplebook(m_panel, wxID_ANY);

  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(m_ribbon, 0, wxEXPAND);
  sizer->Add(m_book, 1, wxEXPAND);
  m_panel->SetSizer(sizer);
  Centre(wxBOTH);

  m_tabAt = new tTabAt(m_book);
  m_book->AddPage(m_tabAt, wxEmptyString, false);
  m_book->AddPage(new tTabMap(m_book), wxEmptyString, false);
  // Below this the ribbon's groups fold away and the map beside the aircraft list
  // keeps too little to be used.
  SetMinSize(minimumSize());

  Bind(wxEVT_RIBBONBAR_PAGE_CHANGED, &tMyFrame::onRibbonPageChanged, this, ID_RIBBON);
  struct tBinding {
    int m_id;
    void (tMyFrame::*m_handler)(wxRibbonButtonBarEvent&);
    const char* m_name;
  };
  const tBinding buttons[] = {
      {ID_ONLINE_CONNECT, &tMyFrame::onConnectBtn, "onConnectBtn"},
      {ID_ONLINE_DISCONNECT, &tMyFrame::onDisconnectBtn, "onDisconnectBtn"},
      {ID_ONLINE_START_LOG_TO_FILE, &tMyFrame::onLogToFileBtn, "onLogToFileBtn"},
      {ID_ONLINE_STOP_LOG_TO_FILE, &tMyFrame::onStopLogToFileBtn, "onStopLogToFileBtn"},
      {ID_OFFLINE_OPEN, &tMyFrame::onOfflineOpen, "onOfflineOpen"},
      {ID_OFFLINE_START, &tMyFrame::onOfflineStart, "onOfflineStart"},
      {ID_OFFLINE_STOP, &tMyFrame::onOfflineStop, "onOfflineStop"},
      {ID_OFFLINE_PAUSE, &tMyFrame::onOfflinePause, "onOfflinePause"},
      {ID_ADSB_TOGGLE_TABLE, &tMyFrame::onToggleTable, "onToggleTable"},
      {ID_ADSB_RESET_VIEW, &tMyFrame::onResetView, "onResetView"},
      {ID_ADSB_POSITION, &tMyFrame::onPickPosition, "onPickPosition"},
      {ID_ONLINE_FIRMWARE, &tMyFrame::onFirmwareBtn, "onFirmwareBtn"},
      {ID_SETTINGS, &tMyFrame::onSettingsBtn, "onSettingsBtn"},
  };
  for (const tBinding& b : buttons) bindButton(b.m_id, b.m_handler, b.m_name);
  Bind(wxMYEVT_RECORDING_FAILED, &tMyFrame::onRecordingFailed, this);
  Bind(wxEVT_CLOSE_WINDOW, &tMyFrame::onClose, this);
  // Queued to the terminal tab by the worker; command events travel up to here.
  Bind(wxMYEVT_PLAYBACK_FAILED, &tMyFrame::onPlaybackFailed, this);
}

tMyFrame::~tMyFrame() {
  nApp::unsetMainWindow(this);
  m_dataSource.reset();
  setFileLog(nullptr);
}

wxSize tMyFrame::minimumSize() const {
  const wxSize ribbon = m_ribbon->GetBestSize();
  const int status = GetStatusBar() ? GetStatusBar()->GetSize().y : 0;
  const wxSize least = FromDIP(wxSize(s_iMinWidth, s_iMinBookHeight));
  return wxSize(std::max(least.x, ribbon.x), ribbon.y + status + least.y);
}

void tMyFrame::bindButton(int id, void (tMyFrame::*handler)(wxRibbonButtonBarEvent&), const char* name) {
  Bind(
      wxEVT_RIBBONBUTTONBAR_CLICKED,
      [this, handler, name](wxRibbonButtonBarEvent& event) {
        try {
          (this->*handler)(event);
        } catch (...) {
          tSafeThread::logCurrentException("main", __LINE__, name);
        }
      },
      id);
}

void tMyFrame::setDataSource(std::shared_ptr<tDataSourceBase> source) {
  m_dataSource.reset();
  g_cPlaneDataManager.clear();
  m_dataSource = std::move(source);
}

void tMyFrame::removeDataSource() { setDataSource(nullptr); }

void tMyFrame::resetTitle() { SetTitle(m_title); }

bool tMyFrame::isStaleClick(bool stateLeftButton, const char* button) {
  if (stateLeftButton) wxLogDebug("%s clicked after the window had left it: ignored", button);
  return stateLeftButton;
}

void tMyFrame::onOfflineOpen(wxRibbonButtonBarEvent&) {
  wxFileDialog dialog(this, "Select a file", wxEmptyString, wxEmptyString, s_szRecordingWildcard, wxFD_OPEN,
                      wxDefaultPosition, wxDefaultSize, "filedlg");
  if (dialog.ShowModal() != wxID_OK) return;
  const wxSlider* slider = getById<wxSlider>(ID_PLAYBACK_SPEED);
  const double speed = slider ? slider->GetValue() : 1;
  auto source = std::make_shared<tDataSourceFile>(dialog.GetPath(), speed);
  if (!source->isOk()) {
    // The current source stays as it was.
    showError(wxString::Format(s_szPlaybackOpenFailed, dialog.GetPath(), source->openError()), "File playback");
    return;
  }
  setDataSource(source);
  m_ribbon->enablePlaybackBtns(true);
  source->setState(tDataSourceBase::tWorkerState::running);
  m_ribbon->changeStartBtn(false);
}

void tMyFrame::switchPlayback(tDataSourceBase::tWorkerState state, bool showStart) {
  m_dataSource->setState(state);
  m_ribbon->changeStartBtn(showStart);
}

// The playback buttons act on a played file only: a click that came before they
// went off must not stop or pause a receiver.
void tMyFrame::onOfflineStart(wxRibbonButtonBarEvent&) {
  const auto source = getDataSource<tDataSourceFile>();
  if (isStaleClick(!source || source->getState() == tDataSourceBase::tWorkerState::running, "Start")) return;
  switchPlayback(tDataSourceBase::tWorkerState::running, false);
}

void tMyFrame::onOfflineStop(wxRibbonButtonBarEvent&) {
  if (isStaleClick(!getDataSource<tDataSourceFile>(), "Stop")) return;
  switchPlayback(tDataSourceBase::tWorkerState::stopped, true);
}

void tMyFrame::onOfflinePause(wxRibbonButtonBarEvent&) {
  const auto source = getDataSource<tDataSourceFile>();
  using tState = tDataSourceBase::tWorkerState;
  // Pause stands for a running playback; a second click before Start took its
  // place would set it running again under Start.
  if (isStaleClick(!source || source->getState() != tState::running, "Pause")) return;
  source->setState(tState::paused);
  m_ribbon->changeStartBtn(true);
}

void tMyFrame::onLogToFileBtn(wxRibbonButtonBarEvent&) {
  if (isStaleClick(static_cast<bool>(getFileLog()), "Log to file")) return;
  wxMessageDialog warning(this, s_szRecordWarning, "Warning", wxYES_NO | wxCENTRE);
  if (warning.ShowModal() != wxID_YES) return;
  wxFileDialog dialog(this, "Select a file", "../", "log.vxl", s_szRecordingWildcard, wxFD_SAVE | wxFD_OVERWRITE_PROMPT,
                      wxDefaultPosition, wxDefaultSize, "filedlg");
  if (dialog.ShowModal() != wxID_OK) return;
  auto writer = std::make_shared<tFileLog>(dialog.GetPath(), this);
  if (!writer->isOk()) {
    wxLogError("Cannot open the recording file %s: %s", dialog.GetPath(), writer->failure());
    showError(wxString::Format(s_szRecordCreateFailed, dialog.GetPath(), writer->failure()), "Recording");
    return;
  }
  m_ribbon->changeLoggingToFileBtn(false);
  setFileLog(std::move(writer));
}

void tMyFrame::onStopLogToFileBtn(wxRibbonButtonBarEvent&) {
  if (isStaleClick(!getFileLog(), "Stop logging to file")) return;
  stopRecording();
}

void tMyFrame::stopRecording() {
  m_ribbon->changeLoggingToFileBtn(true);
  // A freshly inserted button is enabled: it follows the connection instead.
  m_ribbon->setButtonState(tRibbon::tBar::online, ID_ONLINE_START_LOG_TO_FILE,
                           static_cast<bool>(getDataSource<tDataSourceSerial>()));
  const std::shared_ptr<tFileLog> writer = getFileLog();
  setFileLog(nullptr);
  // Ended here, not by whichever thread lets go of it last: a file removed since the
  // last flush is found now and told like a failure while recording.
  if (writer && !writer->stop()) showError(writer->userText(), "Recording");
}

void tMyFrame::onClose(wxCloseEvent& event) {
  // While the window can still say that the recording was lost.
  if (getFileLog()) stopRecording();
  event.Skip();
}

void tMyFrame::showError(const wxString& text, const wxString& title) {
  wxMessageDialog(this, text, title, wxOK | wxICON_ERROR).ShowModal();
}

void tMyFrame::onRecordingFailed(wxCommandEvent& event) {
  // A writer that was stopped or replaced meanwhile is no longer the button's, but
  // its file still misses what came after the failure.
  const std::shared_ptr<tFileLog> writer = getFileLog();
  if (writer && writer->serial() == event.GetExtraLong()) stopRecording();
  showError(event.GetString(), "Recording");
}

void tMyFrame::onPlaybackFailed(wxCommandEvent& event) {
  const auto source = getDataSource<tDataSourceFile>();
  if (!source || source.get() != event.GetClientData()) return;
  m_ribbon->changeStartBtn(true);
  showError(wxString::Format(s_szPlaybackReadFailed, source->path(), event.GetString()), "File playback");
}

void tMyFrame::onConnectBtn(wxRibbonButtonBarEvent&) {
  // Disconnect's swap is queued behind the connection's start (the probe's join
  // alone takes a while): a click meanwhile still reaches Connect.
  if (isStaleClick(static_cast<bool>(getDataSource<tDataSourceSerial>()), "Connect")) return;
  nDialog::tConnection::tResult result;
  auto dialog = std::make_unique<nDialog::tConnection>(this, result);
  const int answer = dialog->ShowModal();
  dialog.reset();
  if (answer != wxID_OK) return;
  if (result.type != 0) {
    wxLogError("Unknown connection type: %d", result.type);
    return;
  }
  // OK can be pressed before any port was chosen; there is nothing to open then.
  if (result.portName.empty()) {
    wxLogError("No serial port chosen");
    return;
  }
  try {
    auto source = std::make_shared<tDataSourceSerial>(result.portName, (long)result.baud);
    setDataSource(source);
    m_ribbon->enableOnlineBtns(true);
    m_ribbon->changeConnectBtn(false);
    SetTitle(wxString::Format("[%s @ %d] %s", wxString::FromUTF8(result.portName), result.baud, m_title));
  } catch (...) {
    tSafeThread::logCurrentException("main", __LINE__, "onConnectBtn");
    // The log is not shown: say why nothing happened.
    wxMessageDialog(this,
                    wxString::Format(s_szConnectFailed, wxString::FromUTF8(result.portName), currentExceptionText()),
                    "Connection", wxOK | wxICON_ERROR)
        .ShowModal();
  }
}

void tMyFrame::onDisconnectBtn(wxRibbonButtonBarEvent&) {
  // After Open, say, Connect's swap is still queued: the playback stays.
  if (isStaleClick(!getDataSource<tDataSourceSerial>(), "Disconnect")) return;
  removeDataSource();
  m_ribbon->changeConnectBtn(true);
  m_ribbon->setOnlineBtnState(false);
  resetTitle();
}

// The device dialogs live while they are shown and go when their modal loop ends.
void tMyFrame::onSettingsBtn(wxRibbonButtonBarEvent&) {
  auto dialog = std::make_unique<nDialog::tSettings>(this);
  dialog->ShowModal();
  dialog.reset();
  // A saved line rate moved the port: the title shows the rate it runs at now.
  if (auto source = getDataSource<tDataSourceSerial>())
    SetTitle(wxString::Format("[%s @ %d] %s", wxString::FromUTF8(source->getPortName()), (int)source->getBaudRate(),
                              m_title));
}

void tMyFrame::onFirmwareBtn(wxRibbonButtonBarEvent&) {
  auto dialog = std::make_unique<nDialog::tFirmware>(this);
  dialog->ShowModal();
}

void tMyFrame::onToggleTable(wxRibbonButtonBarEvent&) {
  if (auto* tab = getById<tTabMap>(ID_TAB_MAP)) tab->toggleTable();
}

void tMyFrame::onResetView(wxRibbonButtonBarEvent&) {
  if (auto* tab = getById<tTabMap>(ID_TAB_MAP)) tab->resetView();
}

void tMyFrame::onPickPosition(wxRibbonButtonBarEvent&) {
  if (auto* tab = getById<tTabMap>(ID_TAB_MAP)) tab->pickPositionStart();
}

void tMyFrame::selectBookPageOf(int windowId) {
  for (size_t i = 0; i < m_book->GetPageCount(); ++i) {
    if (m_book->GetPage(i)->GetId() == windowId) {
      m_book->SetSelection(i);
      return;
    }
  }
}

void tMyFrame::onRibbonPageChanged(wxRibbonBarEvent& event) {
  wxRibbonPage* page = event.GetPage();
  if (!page) return;
  if (page->GetId() == ID_PAGE_CONTROL)
    selectBookPageOf(ID_TAB_AT);
  else if (page->GetId() == ID_PAGE_3D_VIEW)
    selectBookPageOf(ID_TAB_MAP);
}
