/*
 * Lets tests work real windows without a user, by pumping events by hand and answering the dialogs
 * that would otherwise block. Waiting goes through pumpUntil and pumpFor, which repeat one pumping
 * round until a condition or a deadline is met. Message boxes and file dialogs are diverted
 * through hooks in nDialog, which hold for the lifetime of the object that installed them. The
 * toolkit must be started before the other helpers are used. The block meter adds a thread of its
 * own, which measures how late the main thread gets to queued calls.
 */
#include "gui_support.h"

#include <condition_variable>
#include <mutex>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/evtloop.h>
#include <wx/filedlg.h>
#include <wx/filepicker.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/image.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "dialog/dialog_common.h"
#include "dialog/firmware.h"
#include "test_env.h"
#include "wx_test.h"

namespace nTest {

namespace {

// One round of event handling, with the active loop if there is one and through Yield if not. The
// second pass over pending events catches those queued during the round, and the short sleep keeps
// waiting loops from taking a whole core.
void pumpOnce() {
  if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) {
    dispatchSome(*loop);
    wxTheApp->ProcessPendingEvents();
    // Idle time deletes the windows destroyed meanwhile, with what they hold.
    loop->ProcessIdle();
  } else {
    wxTheApp->Yield(true);
  }
  wxTheApp->ProcessPendingEvents();
  wxMilliSleep(2);
}

}  // namespace

// A condition that already holds returns at once without pumping. Past the limit it is tested once
// more, so a change made by the last round still counts.
bool pumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return pred();
    pumpOnce();
  }
  return true;
}

void pumpFor(std::chrono::milliseconds time) {
  const auto end = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < end) pumpOnce();
}

// Shared by the meter, its thread and each queued call. A call still in the event queue when the
// meter is destroyed keeps the state alive until it has run.
struct tBlockMeter::tState {
  using tClock = std::chrono::steady_clock;
  std::mutex mutex;
  std::condition_variable ran;
  bool stop = false;
  bool waiting = false;
  tClock::time_point posted{};
  tClock::duration longest{};
  // Counts a call that is still waiting: with a longest of 40 ms and a call posted 120 ms ago, the
  // result is 120 ms.
  tClock::duration now() {  // under mutex
    return waiting ? std::max(longest, tClock::now() - posted) : longest;
  }
};

tBlockMeter::tBlockMeter() : m_state(std::make_shared<tState>()) {
  m_thread = std::thread([state = m_state] {
    std::unique_lock<std::mutex> lock(state->mutex);
    while (!state->stop) {
      state->waiting = true;
      state->posted = tState::tClock::now();
      // Runs on the main thread once it handles pending events, so the time since posting is how
      // long that thread was busy elsewhere.
      wxTheApp->CallAfter([state] {
        std::lock_guard<std::mutex> l(state->mutex);
        state->longest = std::max(state->longest, tState::tClock::now() - state->posted);
        state->waiting = false;
        state->ran.notify_all();
      });
      // Waiting releases the mutex, which the queued call needs. Stop must end the wait too: the
      // destructor may be blocking the very thread that would run the call, and the join would
      // never return.
      state->ran.wait(lock, [&] { return state->stop || !state->waiting; });
      state->ran.wait_for(lock, std::chrono::milliseconds(5), [&] { return state->stop; });
    }
  });
}

// The lock is released before the join, because the thread has to take the mutex again to see the
// stop flag.
tBlockMeter::~tBlockMeter() {
  {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->stop = true;
  }
  m_state->ran.notify_all();
  m_thread.join();
}

std::chrono::milliseconds tBlockMeter::longest() const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  return std::chrono::duration_cast<std::chrono::milliseconds>(m_state->now());
}

// Handles the event synchronously and does not look at whether the button is enabled; a caller to
// whom that matters checks it first, as pickAndLoad does.
void click(wxButton* button) {
  wxCommandEvent event(wxEVT_BUTTON, button->GetId());
  event.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(event);
}

// Destroy may only mark a window for deletion at idle time, so a little pumping follows to let
// that happen.
void tDestroyWindow::operator()(wxWindow* window) const {
  window->Destroy();
  pumpFor(std::chrono::milliseconds(20));
}

void tDialogFixture::SetUp() {
  frame = new wxFrame(nullptr, wxID_ANY, "Norvik test", wxDefaultPosition, wxSize(1000, 700));
  frame->Show();
}

// The frame goes first, with time to be deleted, and only then is the data source released.
void tDialogFixture::TearDown() {
  frame->Destroy();
  pumpFor(std::chrono::milliseconds(20));
  window.setDataSource(nullptr);
}

void pickAndLoad(nDialog::tFirmware& dialog, const std::string& path) {
  auto* picker = findChild<wxFilePickerCtrl>(&dialog);
  ASSERT_NE(picker, nullptr);
  picker->SetPath(wxString::FromUTF8(path));
  // Setting the path from code sends no change event, so the dialog is told by hand, as if a user
  // had picked the file.
  wxFileDirPickerEvent event(wxEVT_FILEPICKER_CHANGED, picker, picker->GetId(), picker->GetPath());
  picker->GetEventHandler()->ProcessEvent(event);
  wxButton* load = findChild<wxButton>(&dialog, "Load");
  ASSERT_TRUE(load->IsEnabled());
  click(load);
}

// Idle means no update running and Cancel disabled again. The optional callback runs before each
// test of that, so it can be called many times. Returns false on timeout.
bool waitFirmwareIdle(nDialog::tFirmware& dialog, std::chrono::milliseconds limit, const std::function<void()>& each) {
  wxButton* cancel = findChild<wxButton>(&dialog, "Cancel");
  return pumpUntil(
      [&] {
        if (each) each();
        return !dialog.isUpdating() && !cancel->IsEnabled();
      },
      limit);
}

bool startGuiToolkit(int& argc, char** argv) {
  class tApp : public wxApp {
   public:
    bool OnInit() override { return true; }
  };
  // The application object must be set before the toolkit initializes, so that it adopts this one.
  // Initializing does not run OnInit, hence the explicit call after it.
  wxApp::SetInstance(new tApp);
  if (!wxInitialize(argc, argv)) return false;
  wxTheApp->CallOnInit();
  // Log lines go to the terminal, never into message boxes.
  delete wxLog::SetActiveTarget(new wxLogStderr);
  return true;
}

// Records each box before answering it, so the answer function gets the entry just added. Without
// one, a yes/no question gets No and other boxes get OK. The hook holds this object's address, and
// the destructor removes the hook rather than restoring an earlier one, so instances should not be
// nested.
tMessageBoxes::tMessageBoxes(std::function<int(const tShown&)> answer) : m_answer(std::move(answer)) {
  nDialog::setMessageBoxFn([this](const wxString& message, const wxString& caption, long style, wxWindow*) {
    shown.push_back({message.utf8_string(), caption.utf8_string(), style});
    if (m_answer) return m_answer(shown.back());
    return (style & wxYES_NO) ? (int)wxNO : (int)wxOK;
  });
}

tMessageBoxes::~tMessageBoxes() { nDialog::setMessageBoxFn(nullptr); }

tFileDialogs::tFileDialogs() {
  nDialog::setFileDialogFn([this](wxFileDialog& dialog, wxString& path) {
    shown.push_back({dialog.GetMessage().utf8_string(), dialog.GetDirectory().utf8_string(),
                     dialog.GetFilename().utf8_string(), dialog.GetWildcard().utf8_string(),
                     dialog.GetName().utf8_string(), dialog.GetWindowStyle()});
    // An exhausted queue and an empty path both cancel, so a test can cancel one dialog and still
    // answer the next.
    if (paths.empty()) return (int)wxID_CANCEL;
    path = wxString::FromUTF8(paths.front());
    paths.erase(paths.begin());
    return path.empty() ? (int)wxID_CANCEL : (int)wxID_OK;
  });
}

tFileDialogs::~tFileDialogs() { nDialog::setFileDialogFn(nullptr); }

std::string screenshot(wxWindow* window, const std::string& name) {
  window->Raise();
  window->Refresh();
  window->Update();
  // Gives the window time to be raised and painted before the screen is read.
  pumpFor(std::chrono::milliseconds(300));
  // Read from the X server itself: the toolkit's screen DC keeps showing its first read.
  const wxRect rect = window->GetScreenRect();
  Display* display = XOpenDisplay(nullptr);
  if (!display) return std::string();
  XImage* shot = XGetImage(display, DefaultRootWindow(display), rect.x, rect.y, (unsigned)rect.width,
                           (unsigned)rect.height, AllPlanes, ZPixmap);
  wxImage image(rect.width, rect.height);
  if (shot) {
    for (int y = 0; y < rect.height; ++y)
      for (int x = 0; x < rect.width; ++x) {
        // Takes red from the high byte and blue from the low one: 0x336699 becomes 51, 102, 153.
        const unsigned long pixel = XGetPixel(shot, x, y);
        image.SetRGB(x, y, (pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF);
      }
    XDestroyImage(shot);
  }
  XCloseDisplay(display);
  // Added only if absent, as handlers stay registered between calls; wxImage takes ownership of
  // it.
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  const std::string path = binaryDir() + "/" + name + ".png";
  image.SaveFile(path, wxBITMAP_TYPE_PNG);
  return path;
}

}  // namespace nTest
