#include "firmware.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/filepicker.h>
#include <wx/gauge.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "core/window_ids.h"
#include "dialog_common.h"
#include "firmware_job.h"
#include "safe_thread.h"
#include "settings_model.h"
#include "utils.h"

wxDEFINE_EVENT(evtLOG, wxCommandEvent);

namespace nDialog {

namespace {

// From the worker to the dialog: a gauge value (-1: pulse), and the end of the run.
wxDEFINE_EVENT(s_evtFirmwareProgress, wxThreadEvent);
wxDEFINE_EVENT(s_evtFirmwareDone, wxThreadEvent);

// How long closing waits for an update it asked to stop: the engine ends after its
// current step, which may be a reset wait of a few seconds.
constexpr std::chrono::seconds s_cStopWait{30};

}  // namespace

// The worker's side of the dialog. The worker holds it for its whole run; the
// dialog detaches itself before it goes, so the worker never reaches a dead window.
struct tFirmware::tJob : aFirmwareReport {
  std::mutex mutex;
  tFirmware* dialog = nullptr;
  bool running = false;
  std::condition_variable ended;
  std::atomic<bool> cancel{false};

  void log(const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (dialog) dialog->logMsg("%s", text.c_str());
  }
  void pulse() override { post(-1); }
  void progress(uint8_t percent) override { post(percent); }
  bool cancelRequested() override { return cancel; }

  void post(int value) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!dialog) return;
    auto* event = new wxThreadEvent(s_evtFirmwareProgress);
    event->SetInt(value);
    wxQueueEvent(dialog, event);
  }
  // The worker's last action; ok: the update succeeded.
  void done(bool ok) {
    std::lock_guard<std::mutex> lock(mutex);
    running = false;
    if (dialog) {
      auto* event = new wxThreadEvent(s_evtFirmwareDone);
      event->SetInt(ok ? 1 : 0);
      wxQueueEvent(dialog, event);
    }
    ended.notify_all();
  }
};

tFirmware::tFirmware(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Firmware updater", wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX),
      m_job(std::make_shared<tJob>()) {
  m_job->dialog = this;
  SetSize(halfOfDisplay(parent));
  auto* top = new wxBoxSizer(wxVERTICAL);
  m_log = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_MULTILINE | wxTE_READONLY);
  top->Add(m_log, 1, wxEXPAND | wxALL, 5);

  auto* book = new wxNotebook(this, wxID_ANY);
  auto* page = new wxPanel(book);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(new wxStaticText(page, wxID_ANY, "Firmware KBF file"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 10);
  m_picker =
      new wxFilePickerCtrl(page, wxID_ANY, "", "Select a file", "Quellon Vexa Firmware (*.kbf)|*.kbf",
                           wxDefaultPosition, wxDefaultSize, wxFLP_OPEN | wxFLP_FILE_MUST_EXIST | wxFLP_USE_TEXTCTRL);
  row->Add(m_picker, 10, wxEXPAND);
  m_load = new wxButton(page, wxID_ANY, "Load");
  m_load->Disable();
  row->Add(m_load);
  m_cancel = new wxButton(page, wxID_ANY, "Cancel");
  m_cancel->Disable();
  row->Add(m_cancel);
  auto* quick = new wxCheckBox(page, ID_FW_QUICK_UPDATE, "Quick update");
  quick->Hide();
  row->Add(quick, 1, wxEXPAND);
  page->SetSizer(row);
  book->AddPage(page, "KBF file");
  top->Add(book, 0, wxEXPAND | wxLEFT | wxRIGHT, 5);

  m_gauge = new wxGauge(this, wxID_ANY, 100, wxDefaultPosition, wxDefaultSize, wxGA_HORIZONTAL);
  top->Add(m_gauge, 0, wxEXPAND | wxALL, 5);
  SetSizer(top);

  m_picker->Bind(wxEVT_FILEPICKER_CHANGED, &tFirmware::onFileChanged, this);
  m_load->Bind(wxEVT_BUTTON, &tFirmware::onLoadKbf, this);
  m_cancel->Bind(wxEVT_BUTTON, &tFirmware::onCancelKbf, this);
  m_log->Bind(evtLOG, &tFirmware::onLogEvent, this, m_log->GetId());
  Bind(s_evtFirmwareProgress, &tFirmware::onProgressEvent, this);
  Bind(s_evtFirmwareDone, &tFirmware::onDoneEvent, this);
  Bind(wxEVT_CLOSE_WINDOW, &tFirmware::onClose, this);
  // Escape asks to close like the close box, so a running update vetoes it.
  // clang-format off
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Close(false); }, wxID_CANCEL);
  // clang-format on

  Layout();
  CentreOnParent(wxBOTH);
  m_picker->SetFocus();
  logMsg("Started new update log.");
  m_job->cancel = false;
}

tFirmware::~tFirmware() {
  stopAndWait();
  std::lock_guard<std::mutex> lock(m_job->mutex);
  m_job->dialog = nullptr;
}

void tFirmware::logMsg(const char* format, ...) {
  if (!m_log) return;
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  auto* event = new wxCommandEvent(evtLOG, m_log->GetId());
  event->SetString("\n" + wxString::FromUTF8(textToUtf8(text)));
  wxQueueEvent(m_log, event);
}

void tFirmware::setUpdateButtonState(tUpdateButtonState state) {
  const bool idle = state == tUpdateButtonState::idle;
  m_picker->Enable(idle);
  m_load->Enable(idle);
  m_cancel->Enable(!idle);
  if (idle) {
    m_gauge->SetValue(100);
    // A stop asked of the run that ended goes with it, before Load can start the next;
    // a Yes that comes later is not taken (onCancelKbf).
    std::lock_guard<std::mutex> lock(m_job->mutex);
    if (!m_job->running) m_job->cancel = false;
  } else {
    m_gauge->SetValue(0);
    m_gauge->Pulse();
  }
}

wxString tFirmware::logText() const { return m_log->GetValue(); }

bool tFirmware::isUpdating() const {
  std::lock_guard<std::mutex> lock(m_job->mutex);
  return m_job->running;
}

void tFirmware::onFileChanged(wxFileDirPickerEvent&) { m_load->Enable(); }

void tFirmware::onLoadKbf(wxCommandEvent&) {
  if (!m_picker) return;
  const std::string path(m_picker->GetPath().fn_str());
  auto* quick = getById<wxCheckBox>(ID_FW_QUICK_UPDATE);
  m_op = quick && quick->IsChecked() ? 6 : 7;
  setUpdateButtonState(tUpdateButtonState::updating);
  m_lastProgress = 0;
  {
    std::lock_guard<std::mutex> lock(m_job->mutex);
    m_job->running = true;
  }
  // The source is looked up here, on the GUI thread; the worker holds it only while
  // it borrows its port, so it never keeps the source past the main window.
  std::weak_ptr<tDataSourceSerial> source = currentSerialSource();
  auto body = [job = m_job, path, source, op = m_op]() mutable -> void* {
    struct tEnd {
      tJob& job;
      bool ok = false;
      ~tEnd() { job.done(ok); }
    } end{*job};
    try {
      tFirmwareWorker worker(*job);
      worker.setOp(op);
      end.ok = worker.workerKbf(path, std::move(source));
    } catch (...) {
      tSafeThread::logCurrentException(__FILE__, __LINE__, "workerKbf");
      job->log("Errors occured. Reconnect device and try again.");
    }
    return nullptr;
  };
  auto* thread = new tSafeThread(std::move(body), wxTHREAD_DETACHED);
  if (thread->Create() != wxTHREAD_NO_ERROR) {
    delete thread;
    logMsg("ERR: could not start the update");
    m_job->done(false);
    return;
  }
  thread->SetPriority(100);
  if (thread->Run() != wxTHREAD_NO_ERROR) {
    delete thread;
    logMsg("ERR: could not start the update");
    m_job->done(false);
  }
}

void tFirmware::onCancelKbf(wxCommandEvent&) {
  // The toolkit's own box rather than the native one: the end of the run can close it.
  wxGenericMessageDialog question(
      this, "Are you sure you want to cancel?\n\nYou won't be able to run your device until you flash it successfully.",
      "Confirm", wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION);
  m_question = &question;
  const int answer = question.ShowModal();
  m_question = nullptr;
  // A Yes in the same moment as the end of the run has nothing to stop, and must not
  // stop the next one.
  if (answer == wxID_YES && isUpdating()) m_job->cancel = true;
}

void tFirmware::closeQuestion() {
  if (m_question && m_question->IsModal()) m_question->EndModal(wxID_NO);
}

void tFirmware::onClose(wxCloseEvent& event) {
  if (event.CanVeto() && m_cancel->IsEnabled()) {
    event.Veto();
    return;
  }
  // A close that cannot be refused: the update is stopped first, it uses the port.
  stopAndWait();
  closeQuestion();
  if (IsModal()) {
    EndModal(wxID_CANCEL);
  } else {
    SetReturnCode(wxID_CANCEL);
    Hide();
  }
}

bool tFirmware::stopAndWait() {
  std::unique_lock<std::mutex> lock(m_job->mutex);
  if (!m_job->running) return true;
  m_job->cancel = true;
  return m_job->ended.wait_for(lock, s_cStopWait, [this] { return !m_job->running; });
}

void tFirmware::onLogEvent(wxCommandEvent& event) {
  if (auto* control = getById<wxTextCtrl>(event.GetId())) control->AppendText(event.GetString());
}

void tFirmware::onProgressEvent(wxThreadEvent& event) {
  if (event.GetInt() < 0) {
    m_gauge->Pulse();
  } else {
    m_lastProgress = event.GetInt();
    m_gauge->SetValue(m_lastProgress);
  }
}

void tFirmware::onDoneEvent(wxThreadEvent& event) {
  // The question is about a run that is over.
  closeQuestion();
  setUpdateButtonState(tUpdateButtonState::idle);
  // A failed or cancelled run leaves the gauge where the update really got to.
  if (event.GetInt() == 0) m_gauge->SetValue(m_lastProgress);
  m_log->ShowPosition(m_log->GetLastPosition());
}

}  // namespace nDialog
