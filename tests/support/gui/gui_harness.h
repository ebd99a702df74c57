#pragma once
// In-process harness for tests of the real application under a display (Xvfb).
//
// Link a GUI test program against norvik_guitestsupport; it brings its own main()
// (do not link GTest::gtest_main). Then, in a test:
//
//   tMyFrame& frame = nGuiTest::startApp();     // the real MyApp::OnInit, once per process
//   nGuiTest::clickRibbonButton(ID_OFFLINE_OPEN);  // the click the ribbon sends
//   nGuiTest::pumpUntil([&] { return ...; });   // runs queued events, timers, idle work
//   nGuiTest::saveScreenshot(&frame, "name");    // build/screenshots/name.png
//
// - startApp points HOME and XDG_CONFIG_HOME at a fresh temporary folder first
//   (configDir()), so the log file is configDir() + "/Quellon/Norvik.log".
// - stopApp closes the frame, pumps until it is gone and runs MyApp::OnExit; the
//   program's main() calls it after the last test if a test did not. The toolkit is
//   started once per process: CTest runs each test in a process of its own.
// - A toolkit assertion fails the running test instead of opening a dialog.
// - Modal dialogs must be driven with wx/testing.h, e.g.
//     wxTEST_DIALOG(nGuiTest::clickRibbonButton(ID_OFFLINE_OPEN),
//                   nGuiTest::tExpectFileDialog(path));
//   (tExpectFileDialog, not wxExpectModal<wxFileDialog>: see below);
//   a dialog that no test expects fails the test and is cancelled, so none can hang a run.
// - Logs: nTest::tLogCapture capture(true) records every line and still passes it on
//   to the log file; call its entries() after pumping.
// - Button states: drawnButton(id) tells how the ribbon last drew a button (the
//   disabled bit is what makes the bar ignore clicks); it repaints the ribbon first.
#include <gtest/gtest.h>
#include <wx/filedlg.h>
#include <wx/image.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>
#include <wx/window.h>

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "main.h"
#include "ribbon.h"

namespace nGuiTest {

using namespace std::chrono_literals;

// The temporary home of this process (made on first use), and the log file in it.
const std::string& configDir();
// Uses this folder as the home instead (made when missing, kept afterwards); call
// before configDir() or startApp(), e.g. in a death test whose child must write
// where the parent looks.
void setConfigDir(const std::string& path);
std::string logFilePath();

// Starts the application (once) and returns its main frame.
tMyFrame& startApp();
// Closes the main frame, waits until it is destroyed and runs OnExit. Idempotent.
void stopApp();
bool appRunning();
tMyFrame& frame();
// Back to the state after start-up: no source, no recording, the ribbon's requests
// for that state, speed 1, the terminal page, an empty monitor.
void resetFrame();

// A fixture that starts the application and resets the frame after each test, so
// the tests of a program also pass when run in one process.
class tGuiTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// One round of the event loop: pending events, toolkit events, idle handling.
void pump();
// Pumps until pred() holds or the time is up; returns pred().
bool pumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = 5s);
void pumpFor(std::chrono::milliseconds duration);

// The ribbon's button bar that holds a button id (any page), or null.
wxRibbonButtonBar* barOf(int buttonId);
// The ids of a bar's buttons in their order, once queued requests are delivered.
std::vector<int> buttonIds(wxRibbonButtonBar* bar);
std::vector<int> buttonIds(tRibbon::tBar bar);

// Sends the click event that the bar sends for a button, through the bar (so the
// frame's handlers run). The button must be in a bar; when it is on the active page
// it must also be drawn enabled, else the test fails and nothing is sent.
void clickRibbonButton(int buttonId);
// The same click without looking at the button's state, for a command that the
// ribbon would not offer at the moment; a button in no bar goes to the frame.
void sendRibbonClick(int buttonId);
// Makes a ribbon page active and sends the page-change event, as a tab click does.
void selectRibbonPage(int pageId);

struct tDrawnButton {
  wxString m_label;
  long m_state = 0;  // wxRIBBON_BUTTONBAR_BUTTON_* bits
  bool enabled() const { return (m_state & wxRIBBON_BUTTONBAR_BUTTON_DISABLED) == 0; }
};
// Repaints the ribbon and returns how the button was drawn; empty when it was not
// drawn (not in a bar, or its page is not the active one).
std::optional<tDrawnButton> drawnButton(int buttonId);

// Use in place of wxExpectModal<wxFileDialog>: GTK's file chooser takes a path
// asynchronously, so this one runs the toolkit until the dialog reports it.
class tExpectFileDialog : public wxExpectModalBase<wxFileDialog> {
 public:
  explicit tExpectFileDialog(const wxString& path, int id = wxID_OK) : m_path(path), m_id(id) {}

 protected:
  int OnInvoked(wxFileDialog* dialog) const override;

 private:
  wxString m_path;
  int m_id;
};

// A message box, answered with OK; its text is kept.
class tExpectMessage : public wxExpectModalBase<wxMessageDialog> {
 public:
  explicit tExpectMessage(std::string* text) : m_text(text) {}

 protected:
  int OnInvoked(wxMessageDialog* dialog) const override {
    *m_text = dialog->GetMessage().utf8_string();
    return wxID_OK;
  }

 private:
  std::string* m_text;
};

// A handler bound for the lifetime of this object (a test's lambda must not outlive
// the locals it captures).
template <class E>
class tScopedBind {
 public:
  tScopedBind(wxEvtHandler* target, const wxEventTypeTag<E>& type, std::function<void(E&)> handler)
      : m_target(target), m_type(type), m_handler(std::move(handler)) {
    m_target->Bind(m_type, &tScopedBind::call, this);
  }
  ~tScopedBind() { m_target->Unbind(m_type, &tScopedBind::call, this); }
  tScopedBind(const tScopedBind&) = delete;
  tScopedBind& operator=(const tScopedBind&) = delete;

 private:
  void call(E& event) {
    event.Skip();
    m_handler(event);
  }
  wxEvtHandler* m_target;
  wxEventTypeTag<E> m_type;
  std::function<void(E&)> m_handler;
};

// What the two switchable bars show: each button's id and whether it is drawn enabled.
struct tBarView {
  using tButtons = std::vector<std::pair<int, bool>>;
  tButtons m_offline, m_online;
  static tBarView now();
  bool operator==(const tBarView& o) const { return m_offline == o.m_offline && m_online == o.m_online; }
};
std::ostream& operator<<(std::ostream& out, const tBarView& view);

// Writes a recording of three seconds (time marks, one aircraft) and returns its path.
std::string writeShortRecording(const std::string& path);

// Saves what the screen shows of a window as <build>/screenshots/<name>.png and
// returns the path (empty on failure).
std::string saveScreenshot(wxWindow* window, const std::string& name);
// What the screen shows in a rectangle of screen pixels, read from the X server
// (OpenGL windows included); an invalid image on failure.
wxImage screenImage(const wxRect& rect);

}  // namespace nGuiTest
