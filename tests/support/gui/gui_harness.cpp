/*
 * Runs the real application inside a test process without ever entering its main loop. startApp()
 * brings up the toolkit and the frame once, and the tests then share that frame, with resetFrame()
 * putting it back after each one. Nothing is handled by itself: events, repaints and deferred
 * deletions happen when a test calls pump() or a helper built on it. Ribbon buttons are inspected
 * through an art provider that records what it draws, and clicks are sent as synthetic events.
 * stopApp() ends the application for the rest of the process.
 */
#include "gui_harness.h"

#include <gtest/gtest.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/ribbon/page.h>
#include <wx/simplebook.h>
#include <wx/slider.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

#include "art_msw10.h"
#include "core/window_ids.h"
#include "utils.h"
#include "test_env.h"
#include "wx_test.h"

// Last: the X11 headers define macros that clash with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

// The application class of the tests; the program's own entry point is not linked.
wxIMPLEMENT_APP_NO_MAIN(MyApp);

namespace nGuiTest {

namespace {

// Both flags are set once and never cleared, so the application starts and stops at most once per
// process.
bool s_isStarted = false;
bool s_isStopped = false;
std::unique_ptr<wxEventLoopBase> s_pLoop;
std::unique_ptr<wxEventLoopActivator> s_pLoopActivator;

// Draws exactly as the application's provider and remembers each button it drew.
class tProbeArt : public wxRibbonMSW10ArtProvider {
 public:
  // The call carries no button id, so the window and rectangle serve as the key; drawnButton()
  // finds the entry again through GetItemRect().
  void DrawButtonBarButton(wxDC& dc, wxWindow* wnd, const wxRect& rect, wxRibbonButtonKind kind, long state,
                           const wxString& label, const wxBitmap& large, const wxBitmap& small) override {
    s_drawn[std::make_pair(wnd, rect)] = tDrawnButton{label, state};
    wxRibbonMSW10ArtProvider::DrawButtonBarButton(dc, wnd, rect, kind, state, label, large, small);
  }
  // wxRect has no ordering of its own, which the map needs.
  struct tRectLess {
    bool operator()(const std::pair<wxWindow*, wxRect>& a, const std::pair<wxWindow*, wxRect>& b) const {
      auto key = [](const std::pair<wxWindow*, wxRect>& p) {
        return std::make_tuple(p.first, p.second.x, p.second.y, p.second.width, p.second.height);
      };
      return key(a) < key(b);
    }
  };
  static std::map<std::pair<wxWindow*, wxRect>, tDrawnButton, tRectLess> s_drawn;
};
std::map<std::pair<wxWindow*, wxRect>, tDrawnButton, tProbeArt::tRectLess> tProbeArt::s_drawn;
bool s_isProbeInstalled = false;

// Below wxTEST_DIALOG's hook: a modal dialog that no test expected fails the test
// and is cancelled at once instead of waiting for a user.
class tUnexpectedDialogHook : public wxModalDialogHook {
 protected:
  // The hook registered last is asked first, so an expectation set by a test answers before this
  // one. Any result but wxID_NONE becomes the result of ShowModal() and the dialog never opens.
  int Enter(wxDialog* dialog) override {
    wxString what = dialog->GetTitle();
    if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) what += ": " + box->GetMessage();
    ADD_FAILURE() << "unexpected modal dialog \"" << what.utf8_string() << "\"";
    return wxID_CANCEL;
  }
  void Exit(wxDialog*) override {}
};
tUnexpectedDialogHook s_unexpectedDialogHook;

// Appends to out depth first, since the bars sit below pages and panels and not directly under the
// ribbon.
void collectBars(wxWindow* window, std::vector<wxRibbonButtonBar*>& out) {
  for (wxWindow* child : window->GetChildren()) {
    if (auto* bar = dynamic_cast<wxRibbonButtonBar*>(child)) out.push_back(bar);
    collectBars(child, out);
  }
}

// Reports the assertion at its own file and line and lets the test go on, where the toolkit's
// default handler could open a dialog.
void failOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
  ADD_FAILURE_AT(file.utf8_string().c_str(), line)
      << "wx assertion " << cond.utf8_string() << " in " << func.utf8_string() << ": " << msg.utf8_string();
}

}  // namespace

namespace {
std::string s_homeOverride;
}

// Has an effect only before the first configDir() call, which fixes the directory for the whole
// process.
void setConfigDir(const std::string& path) { s_homeOverride = path; }

// The first call picks the directory and points HOME and XDG_CONFIG_HOME at it, so it must come
// before anything looks up a configuration path. The temporary directory is held in a static and
// lives as long as the process.
const std::string& configDir() {
  static std::unique_ptr<nTest::tTempDir> s_pTemp;
  static std::string s_home;
  if (s_home.empty()) {
    if (s_homeOverride.empty()) {
      s_pTemp = std::make_unique<nTest::tTempDir>();
      s_home = s_pTemp->path();
    } else {
      s_home = s_homeOverride;
      std::error_code ec;
      std::filesystem::create_directories(s_home, ec);
    }
    setenv("HOME", s_home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (s_home + "/.config").c_str(), 1);
  }
  return s_home;
}

std::string logFilePath() { return configDir() + "/.config/Quellon/Norvik.log"; }

// The order matters: the environment is set before the toolkit starts and reads it, and the dialog
// hook and event loop are in place before OnInit runs. Failure to start aborts the process, since
// no later test could work.
tMyFrame& startApp() {
  if (s_isStarted) return frame();
  s_isStarted = true;
  configDir();
  setenv("NO_AT_BRIDGE", "1", 1);
  // screenImage() needs an X display, which a Wayland backend would not give.
  setenv("GDK_BACKEND", "x11", 1);
  wxSetAssertHandler(failOnAssert);

  wxApp::SetInstance(new MyApp);
  static int s_argc = 1;
  static char s_name[] = "norvik_gui_test";
  static char* s_argv[] = {s_name, nullptr};
  if (!wxEntryStart(s_argc, s_argv)) {
    ADD_FAILURE() << "the toolkit did not start (no display?)";
    std::abort();
  }
  wxSetAssertHandler(failOnAssert);
  s_unexpectedDialogHook.Register();
  // This loop is made active but never run; pump() fetches it with GetActive() and dispatches from
  // it by hand.
  s_pLoop.reset(wxTheApp->GetTraits()->CreateEventLoop());
  s_pLoopActivator = std::make_unique<wxEventLoopActivator>(s_pLoop.get());
  if (!wxTheApp->CallOnInit()) {
    ADD_FAILURE() << "MyApp::OnInit failed";
    std::abort();
  }
  // The toolkit's per-thread bookkeeping, made before any thread under test exists.
  nTest::ensureWx();
  pumpUntil([] { return frame().IsShownOnScreen(); }, 5s);
  pumpFor(100ms);
  return frame();
}

bool appRunning() { return s_isStarted && !s_isStopped; }

// Returns a reference, so a missing frame can't be reported to the caller and ends the process.
tMyFrame& frame() {
  tMyFrame* f = wxGetApp().getFrame();
  if (!f) std::abort();
  return *f;
}

void stopApp() {
  if (!appRunning()) return;
  s_isStopped = true;
  bool destroyed = false;
  frame().Bind(wxEVT_DESTROY, [&destroyed](wxWindowDestroyEvent& e) {
    // Destroy events of child windows travel up to the frame as well, so the sender has to be
    // compared.
    if (e.GetEventObject() == wxGetApp().getFrame()) destroyed = true;
    e.Skip();
  });
  // A forced close can't be vetoed, but the frame is deleted later, from idle processing, hence
  // the pumping below.
  frame().Close(true);
  if (!pumpUntil([&] { return destroyed && wxTopLevelWindows.empty(); }, 10s))
    ADD_FAILURE() << "the main frame was not destroyed";
  wxTheApp->OnExit();
  s_unexpectedDialogHook.Unregister();
  // The activator refers to the loop and restores the previous one, so it goes first; both must be
  // gone before the toolkit is cleaned up.
  s_pLoopActivator.reset();
  s_pLoop.reset();
  wxEntryCleanup();
}

// Detaches the data source and log before touching the buttons, so the bars end in the state of a
// program with nothing connected.
void resetFrame() {
  tMyFrame& f = frame();
  f.removeDataSource();
  f.setFileLog(nullptr);
  tRibbon* ribbon = f.getRibbon();
  ribbon->enablePlaybackBtns(false);
  ribbon->enableOnlineBtns(false);
  ribbon->changeLoggingToFileBtn(true);
  if (auto* slider = getById<wxSlider>(ID_PLAYBACK_SPEED)) slider->SetValue(1);
  if (f.getBook()->GetSelection() != 0) selectRibbonPage(ID_PAGE_CONTROL);
  pumpFor(20ms);
  // Cleared after pumping, because events still queued may write to the monitor.
  if (auto* monitor = getById<wxTextCtrl>(ID_AT_MONITOR)) monitor->Clear();
}

void tGuiTest::SetUp() { startApp(); }
void tGuiTest::TearDown() {
  // A test may have stopped the application itself, and then there is no frame to reset.
  if (appRunning()) resetFrame();
}

// Does one round of what a main loop would do. Pending events are processed again after the
// dispatch because native events may queue new ones, and idle comes last, where wx also deletes
// windows scheduled for destruction.
void pump() {
  if (!wxTheApp) return;
  wxTheApp->ProcessPendingEvents();
  if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) nTest::dispatchSome(*loop);
  wxTheApp->ProcessPendingEvents();
  wxTheApp->ProcessIdle();
}

// Pumps at least once, even with a zero limit, and tests pred before the clock, so a condition met
// in the last round still counts. The limit is checked between rounds and can't interrupt a slow
// handler.
bool pumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    pump();
    if (pred()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    wxMilliSleep(1);
  }
}

void pumpFor(std::chrono::milliseconds duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  // The predicate ends the wait; the extra second keeps the limit from coming first.
  pumpUntil([&] { return std::chrono::steady_clock::now() > end; }, duration + 1s);
}

wxRibbonButtonBar* barOf(int buttonId) {
  std::vector<wxRibbonButtonBar*> bars;
  collectBars(frame().getRibbon(), bars);
  for (auto* bar : bars)
    if (bar->GetItemById(buttonId)) return bar;
  return nullptr;
}

std::vector<int> buttonIds(wxRibbonButtonBar* bar) {
  // Queued button requests first.
  pump();
  pump();
  std::vector<int> ids;
  if (!bar) return ids;
  for (size_t i = 0; i < bar->GetButtonCount(); ++i) ids.push_back(bar->GetItemId(bar->GetItem(i)));
  return ids;
}

std::vector<int> buttonIds(tRibbon::tBar bar) { return buttonIds(frame().getRibbon()->getBar(bar)); }

// Forces a repaint and returns the label and state the button was painted with. The result is
// empty when no bar holds the button, its bar is not on screen, for instance on another page, or
// no paint arrives within 2 s.
std::optional<tDrawnButton> drawnButton(int buttonId) {
  tRibbon* ribbon = frame().getRibbon();
  if (!s_isProbeInstalled) {
    s_isProbeInstalled = true;
    // The ribbon takes ownership of the provider, and Realize() lays the bars out again with it.
    ribbon->SetArtProvider(new tProbeArt);
    ribbon->Realize();
  }
  // Queued button requests first, so the bar shows what has been asked for.
  pump();
  pump();
  wxRibbonButtonBar* bar = barOf(buttonId);
  if (!bar || !bar->IsShownOnScreen()) return std::nullopt;
  // Drops earlier drawings, so a match below comes from this repaint and not from an outdated
  // state.
  tProbeArt::s_drawn.clear();
  bar->Refresh();
  bar->Update();
  std::optional<tDrawnButton> found;
  pumpUntil(
      [&] {
        auto it = tProbeArt::s_drawn.find(std::make_pair(static_cast<wxWindow*>(bar), bar->GetItemRect(buttonId)));
        if (it != tProbeArt::s_drawn.end()) found = it->second;
        return found.has_value();
      },
      2s);
  return found;
}

// Delivers the click without looking at the enabled state. For a button in no bar the event goes
// straight to the frame, so its handler can still be reached.
void sendRibbonClick(int buttonId) {
  wxRibbonButtonBar* bar = barOf(buttonId);
  wxRibbonButtonBarEvent event(wxEVT_RIBBONBUTTONBAR_CLICKED, buttonId, bar,
                               bar ? bar->GetItemById(buttonId) : nullptr);
  if (bar) {
    event.SetEventObject(bar);
    bar->ProcessWindowEvent(event);
  } else {
    event.SetEventObject(frame().getRibbon());
    frame().ProcessWindowEvent(event);
  }
}

int tExpectFileDialog::OnInvoked(wxFileDialog* dialog) const {
  dialog->SetPath(m_path);
  const auto end = std::chrono::steady_clock::now() + 3s;
  // The dialog may take up a new path only while events are handled, so GetPath() is polled for up
  // to 3 s.
  while (dialog->GetPath() != m_path && std::chrono::steady_clock::now() < end) {
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) nTest::dispatchSome(*loop);
    wxMilliSleep(1);
  }
  if (dialog->GetPath() != m_path)
    ADD_FAILURE() << "the file dialog reports " << dialog->GetPath().utf8_string() << ", not " << m_path.utf8_string();
  return m_id;
}

tBarView tBarView::now() {
  tBarView view;
  for (auto [which, out] : {std::make_pair(tRibbon::tBar::offline, &view.m_offline),
                            std::make_pair(tRibbon::tBar::online, &view.m_online)}) {
    for (int id : buttonIds(which)) {
      auto drawn = drawnButton(id);
      // A button that was not drawn fails the test and is also entered as disabled, so the list
      // keeps one entry per button.
      if (!drawn) ADD_FAILURE() << "button " << id << " was not drawn";
      out->emplace_back(id, drawn && drawn->enabled());
    }
  }
  return view;
}

// Prints the offline bar, then the online one, with + for enabled: "[ 12+ 13- ][ ]".
std::ostream& operator<<(std::ostream& out, const tBarView& view) {
  for (auto* bar : {&view.m_offline, &view.m_online}) {
    out << "[";
    for (auto [id, on] : *bar) out << " " << id << (on ? "+" : "-");
    out << " ]";
  }
  return out;
}

// Writes a start line, three pairs of #T and #A lines and a stop line. The #T values run 43200,
// 43201, 43202 while the #A line stays the same. Returns path, so the call can stand where a file
// name is expected.
std::string writeShortRecording(const std::string& path) {
  std::string text = "\r\nL --------------------- Log started: 2024.03.05 | 07:08:09 ---------------------\r\n\r\n";
  for (int t = 0; t < 3; ++t) {
    text += "#T:" + std::to_string(43200 + t) + ",0000\n";
    text += "#A:4CA1FA,0,RYR2PA,0,54.38000,18.47000,35000,0,90,450,0,1,0,0,0,0,0000\n";
  }
  text += "\r\nL --------------------- Log stopped: 2024.03.05 | 07:08:12 ---------------------\r\n";
  nTest::writeFile(path, text);
  return path;
}

void clickRibbonButton(int buttonId) {
  wxRibbonButtonBar* bar = barOf(buttonId);
  if (!bar) {
    ADD_FAILURE() << "no ribbon button " << buttonId;
    return;
  }
  // Refuses a button seen to be disabled; one that could not be drawn, such as on a hidden page,
  // is still clicked.
  if (auto drawn = drawnButton(buttonId); drawn && !drawn->enabled()) {
    ADD_FAILURE() << "ribbon button " << buttonId << " (" << drawn->m_label.utf8_string() << ") is disabled";
    return;
  }
  sendRibbonClick(buttonId);
}

void selectRibbonPage(int pageId) {
  tRibbon* ribbon = frame().getRibbon();
  for (size_t i = 0; i < ribbon->GetPageCount(); ++i) {
    wxRibbonPage* page = ribbon->GetPage(i);
    if (page->GetId() != pageId) continue;
    ribbon->SetActivePage(page);
    // SetActivePage() sends no event, so the page change is announced by hand for its handlers to
    // run.
    wxRibbonBarEvent event(wxEVT_RIBBONBAR_PAGE_CHANGED, ribbon->GetId(), page);
    event.SetEventObject(ribbon);
    ribbon->ProcessWindowEvent(event);
    return;
  }
  ADD_FAILURE() << "no ribbon page " << pageId;
}

wxImage screenImage(const wxRect& rect) {
  // Read from the X server itself: a screen device context gives the first
  // capture again on later calls, and OpenGL windows only show in the server's copy.
  Display* display = wxGetX11Display();
  if (!display || rect.width <= 0 || rect.height <= 0) return wxImage();
  // The rectangle must lie wholly on the screen, or the server answers with a BadMatch error.
  XImage* shot = XGetImage(display, DefaultRootWindow(display), rect.x, rect.y, unsigned(rect.width),
                           unsigned(rect.height), AllPlanes, ZPixmap);
  if (!shot) return wxImage();
  wxImage image(rect.width, rect.height, false);
  // Scales one colour field to 0..255. For mask 0xF800 the shift is 11 and max is 31, so a field
  // of 16 gives 16 * 255 / 31 = 131. A zero mask returns early because the search for its lowest
  // set bit would find none.
  auto channel = [](unsigned long pixel, unsigned long mask) {
    if (mask == 0) return static_cast<unsigned char>(0);
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    const unsigned long max = mask >> shift;
    return static_cast<unsigned char>(((pixel & mask) >> shift) * 255 / max);
  };
  for (int y = 0; y < rect.height; ++y) {
    for (int x = 0; x < rect.width; ++x) {
      const unsigned long p = XGetPixel(shot, x, y);
      image.SetRGB(x, y, channel(p, shot->red_mask), channel(p, shot->green_mask), channel(p, shot->blue_mask));
    }
  }
  XDestroyImage(shot);
  return image;
}

// The capture reads the screen, so the window has to be on top and painted first. Returns an empty
// string when the capture or the saving fails.
std::string saveScreenshot(wxWindow* window, const std::string& name) {
  window->Raise();
  window->Refresh();
  window->Update();
  pumpFor(300ms);
  const wxImage image = screenImage(window->GetScreenRect());
  if (!image.IsOk()) return std::string();
  const std::string folder = nTest::binaryDir() + "/screenshots";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const std::string path = folder + "/" + name + ".png";
  if (!image.SaveFile(path, wxBITMAP_TYPE_PNG)) return std::string();
  return path;
}

}  // namespace nGuiTest
