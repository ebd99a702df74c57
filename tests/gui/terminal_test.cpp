// The AT terminal: trimming, clearing, sending to a simulated receiver on a
// pseudo-terminal, and the end-of-playback prompt.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/msgdlg.h>
#include <wx/slider.h>
#include <wx/testing.h>
#include <wx/textctrl.h>

#include "core/app_events.h"
#include "core/window_ids.h"
#include "data_sources/data_source_file.h"
#include "data_sources/data_source_serial.h"
#include "gui_harness.h"
#include "sim_receiver.h"
#include "tab_at.h"
#include "utils.h"
#include "wx_test.h"

#include <atomic>
#include <fstream>
#include <thread>

namespace {

class Terminal : public nGuiTest::tGuiTest {};

using tState = tDataSourceBase::tWorkerState;

wxTextCtrl* monitor() { return nGuiTest::frame().getTabAt()->getMonitor(); }

void display(const wxString& text) {
  wxCommandEvent event(evtRX_DISPLAY, ID_AT_MONITOR);
  event.SetString(text);
  monitor()->GetEventHandler()->ProcessEvent(event);
}

wxString numberedLines(int from, int to) {
  wxString text;
  for (int i = from; i < to; ++i) text << "line " << i << "\n";
  return text;
}

wxButton* buttonLabelled(wxWindow* parent, const wxString& label) {
  for (wxWindow* child : parent->GetChildren()) {
    if (auto* b = dynamic_cast<wxButton*>(child); b && b->GetLabel() == label) return b;
    if (wxButton* found = buttonLabelled(child, label)) return found;
  }
  return nullptr;
}

void typeAndSend(const wxString& prefix, const wxString& command) {
  tTabAt* tab = nGuiTest::frame().getTabAt();
  tab->getPrefix()->ChangeValue(prefix);
  tab->getCommand()->SetValue(command);
  tab->onSend();
}

std::vector<wxString> history() {
  std::vector<wxString> out;
  wxComboBox* box = nGuiTest::frame().getTabAt()->getCommand();
  for (unsigned i = 0; i < box->GetCount(); ++i) out.push_back(box->GetString(i));
  return out;
}

}  // namespace

TEST(TerminalLines, FirstKeptLine) {
  // The control counts the unfinished last line too.
  const std::pair<long, long> cases[] = {{0, 0}, {1, 0}, {5001, 0}, {5002, 501}, {6001, 1500}, {20001, 15500}};
  for (auto [count, kept] : cases) EXPECT_EQ(tTabAt::firstKeptLine(count), kept) << count;
}

TEST(TerminalLines, FirstKeptChar) {
  const long max = tTabAt::s_lMaxChars, keep = tTabAt::s_lKeepChars;
  const struct {
    long length, incoming, kept;
  } cases[] = {{0, 0, 0},        {max, 0, 0},        {max - 10, 10, 0}, {max - 10, 11, max - keep + 1},
               {max, keep, max}, {keep, keep, keep}, {10, keep, 0},     {300000, 800000, 200000}};
  for (auto c : cases) EXPECT_EQ(tTabAt::firstKeptChar(c.length, c.incoming), c.kept) << c.length << "+" << c.incoming;
}

TEST(TerminalLines, WireBytesAreUtf8) {
  EXPECT_EQ(tTabAt::toWire("AT+INFO"), "AT+INFO");
  EXPECT_EQ(tTabAt::toWire(wxString::FromUTF8("AT+NAME=\xC3\x84rna")), "AT+NAME=\xC3\x84rna");
  // A lone surrogate has no UTF-8 form: nothing, rather than a wrong or empty line.
  wxString broken("AT+");
  broken += wxUniChar(0xD800);
  EXPECT_EQ(tTabAt::toWire(broken), "");
}

TEST_F(Terminal, TrimsToTheNewestLinesPastFiveThousand) {
  // 5000 finished lines: nothing is cut.
  display(numberedLines(0, 5000));
  display("new\n");
  EXPECT_EQ(monitor()->GetLineText(0), "line 0");
  EXPECT_EQ(monitor()->GetLineText(5000), "new");

  monitor()->Clear();
  display(numberedLines(0, 5001));
  display("new\n");
  EXPECT_EQ(monitor()->GetLineText(0), "line 501");
  EXPECT_EQ(monitor()->GetNumberOfLines(), 4500 + 1 + 1);
  EXPECT_EQ(monitor()->GetLineText(4500), "new");
  // Ever more lines stay bounded (the cut comes before each append) and end with the newest.
  for (int block = 0; block < 4; ++block) display(numberedLines(10000 + block * 1000, 11000 + block * 1000));
  EXPECT_LE(monitor()->GetNumberOfLines(), 4500 + 1000 + 1);
  EXPECT_EQ(monitor()->GetLineText(monitor()->GetNumberOfLines() - 2), "line 13999");
}

// Text without line feeds never counts as many lines: the monitor is bounded by its
// characters too, cut from the front (at a line start where there is one), and the
// newest text stays.
TEST_F(Terminal, LongLinesAreBoundedByCharacters) {
  const long max = tTabAt::s_lMaxChars;
  display(wxString('a', 600000));
  display(wxString('b', 600000));
  EXPECT_LE(monitor()->GetLastPosition(), max);
  EXPECT_TRUE(monitor()->GetValue().EndsWith(wxString('b', 600000)));
  // One text longer than the monitor keeps: its newest part.
  display(wxString('c', 2 * max) + "end");
  EXPECT_LE(monitor()->GetLastPosition(), max);
  EXPECT_TRUE(monitor()->GetValue().EndsWith("ccend"));

  // Lines of 1000 characters: the cut falls on a line start.
  monitor()->Clear();
  wxString lines;
  for (int i = 0; i < 999; ++i) lines << wxString::Format("%03d", i) << wxString('x', 996) << "\n";
  display(lines);
  display(lines);
  EXPECT_LE(monitor()->GetLastPosition(), max);
  EXPECT_GE(monitor()->GetLastPosition(), tTabAt::s_lKeepChars - 1000);
  EXPECT_EQ(monitor()->GetLineText(0).length(), 999u);
  EXPECT_EQ(monitor()->GetLineText(monitor()->GetNumberOfLines() - 2).Left(3), "998");
}

// The prefix field follows the width of its text both ways.
TEST_F(Terminal, PrefixFieldIsAsWideAsItsText) {
  wxTextCtrl* prefix = nGuiTest::frame().getTabAt()->getPrefix();
  wxComboBox* command = nGuiTest::frame().getTabAt()->getCommand();
  const auto widthFor = [&](const wxString& text) {
    prefix->SetValue(text);  // a user's edit: raises the text event
    nGuiTest::pumpFor(std::chrono::milliseconds(50));
    return prefix->GetSize().x;
  };
  const int normal = widthFor("AT+");
  const int wide = widthFor("AT+SOME_LONG_SETTING_NAME=");
  const int shown = prefix->GetTextExtent("AT+SOME_LONG_SETTING_NAME=").x;
  nGuiTest::saveScreenshot(&nGuiTest::frame(), "terminal_wide_prefix");
  EXPECT_GE(wide, shown);
  EXPECT_GT(wide, normal + prefix->GetTextExtent("SOME_LONG_SETTING_NAME=").x / 2);
  EXPECT_GT(command->GetSize().x, 0);
  EXPECT_EQ(widthFor("AT+"), normal);
  EXPECT_LE(widthFor(""), normal + prefix->GetCharWidth());
  prefix->ChangeValue("AT+");
}

// A file of zeros opened as a recording (20 MB, at the highest speed) plays to its end
// while the GUI thread keeps answering and the monitor stays bounded.
TEST_F(Terminal, RecordingOfZerosPlaysToItsEndWithTheGuiAnswering) {
  nTest::tTempDir dir;
  const std::string path = dir.file("zeros.vxl");
  {
    std::ofstream out(path, std::ios::binary);
    const std::string block(1 << 20, '\0');
    for (int i = 0; i < 20; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  tMyFrame& frame = nGuiTest::frame();
  getById<wxSlider>(ID_PLAYBACK_SPEED)->SetValue(10);
  int ends = 0;
  nGuiTest::tScopedBind<wxCommandEvent> count(frame.getTabAt(), wxMYEVT_DATASOURCE_EOF,
                                              [&](wxCommandEvent&) { ++ends; });
  wxTEST_DIALOG(nGuiTest::clickRibbonButton(ID_OFFLINE_OPEN), nGuiTest::tExpectFileDialog(path));
  ASSERT_TRUE(frame.getDataSource<tDataSourceFile>());
  // Probes queued from another thread, as the workers queue their events: each one
  // must be answered, however much text is waiting.
  std::atomic<bool> probing{true};
  std::atomic<int> sent{0}, answered{0};
  std::atomic<long> worstMs{0};
  std::thread prober([&] {
    while (probing) {
      const auto at = std::chrono::steady_clock::now();
      ++sent;
      frame.CallAfter([&, at] {
        const long ms = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - at).count());
        if (ms > worstMs) worstMs = ms;
        ++answered;
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  long longest = 0, mostLines = 0;
  const auto watch = [&] {
    longest = std::max(longest, monitor()->GetLastPosition());
    mostLines = std::max(mostLines, static_cast<long>(monitor()->GetNumberOfLines()));
    return ends == 1;
  };
  wxTEST_DIALOG(EXPECT_TRUE(nGuiTest::pumpUntil(watch, std::chrono::seconds(180))),
                wxExpectModal<wxMessageDialog>(wxNO).Describe("the end-of-playback prompt"));
  probing = false;
  prober.join();
  EXPECT_TRUE(nGuiTest::pumpUntil([&] { return answered == sent; }));
  EXPECT_GT(answered, 0);
  // A frozen loop held the probes for minutes; a busy machine may hold one for a
  // second or two. How quickly they are answered is the benchmark's figure.
  EXPECT_LT(worstMs, 20000) << answered << " probes";
  EXPECT_LE(longest, tTabAt::s_lMaxChars);
  // Lines are trimmed before each append; one flush of the source brings about 700.
  EXPECT_LE(mostLines, tTabAt::s_lMaxLines + 1100);
  RecordProperty("worst_probe_ms", static_cast<int>(worstMs));
  EXPECT_TRUE(monitor()->GetValue().Contains("00 00 00"));
  EXPECT_TRUE(monitor()->GetValue().Contains("Playback stopped.\n"));
  getById<wxTextCtrl>(ID_AT_MONITOR)->ShowPosition(monitor()->GetLastPosition());
  nGuiTest::pump();
  nGuiTest::saveScreenshot(&frame, "terminal_zero_stream");
  frame.removeDataSource();
}

TEST_F(Terminal, ClearLogAndMaximumLength) {
  display("abc\n");
  wxButton* clear = buttonLabelled(nGuiTest::frame().getTabAt(), "Clear log");
  ASSERT_NE(clear, nullptr);
  wxCommandEvent click(wxEVT_BUTTON, clear->GetId());
  click.SetEventObject(clear);
  clear->ProcessWindowEvent(click);
  EXPECT_EQ(monitor()->GetValue(), "abc\n");  // the clear is queued
  nGuiTest::pump();
  EXPECT_TRUE(monitor()->IsEmpty());
  display("after\n");
  EXPECT_EQ(monitor()->GetValue(), "after\n");

  // The control's own limit: the first 1000 characters go, or everything when shorter.
  monitor()->Clear();
  display(wxString('x', 1500) + "tail");
  wxCommandEvent full(wxEVT_TEXT_MAXLEN, ID_AT_MONITOR);
  monitor()->GetEventHandler()->ProcessEvent(full);
  EXPECT_EQ(monitor()->GetValue(), wxString('x', 500) + "tail");
  monitor()->GetEventHandler()->ProcessEvent(full);
  EXPECT_TRUE(monitor()->IsEmpty());
}

TEST_F(Terminal, SendsToTheReceiverAndShowsWhatComesBack) {
  nTest::tSimReceiver sim;
  sim.setLineHandler([](nTest::tSimReceiver& s, const std::string& line) {
    if (line.rfind("AT+PING", 0) != 0 && line != "PING") return false;
    s.sendLine("AT+OK PONG");
    return true;
  });
  tMyFrame& frame = nGuiTest::frame();
  // Without a source: history grows, the field empties, nothing goes out.
  typeAndSend("AT+", "PING");
  EXPECT_EQ(history(), (std::vector<wxString>{"PING"}));
  EXPECT_TRUE(frame.getTabAt()->getCommand()->GetValue().empty());

  auto source = std::make_shared<tDataSourceSerial>(sim.path(), 115200);
  frame.setDataSource(source);
  ASSERT_TRUE(nTest::waitUntil([&] { return source->isReady(); }, std::chrono::seconds(10)));
  sim.clearLog();

  typeAndSend("AT+", "PING");
  EXPECT_TRUE(sim.waitForLine("AT+PING", 3000));
  EXPECT_TRUE(nGuiTest::pumpUntil([] { return monitor()->GetValue().Contains("AT+OK PONG"); }));
  // Traffic the receiver streams shows up as well.
  EXPECT_TRUE(nGuiTest::pumpUntil([] { return monitor()->GetValue().Contains("#A:"); }, std::chrono::seconds(5)));

  typeAndSend("AT+", "");   // empty: nothing sent, no history
  typeAndSend("", "PING");  // no prefix: the command alone
  EXPECT_TRUE(sim.waitForLine("PING", 3000));
  typeAndSend("AT+", wxString::FromUTF8("PING=\xC3\x84"));
  EXPECT_TRUE(sim.waitForLine("AT+PING=\xC3\x84", 3000));
  EXPECT_EQ(history(), (std::vector<wxString>{wxString::FromUTF8("PING=\xC3\x84"), "PING", "PING", "PING"}));
  EXPECT_EQ(sim.countLine("AT+"), 0u);
  frame.removeDataSource();
}

TEST_F(Terminal, EndOfPlaybackAsksToPlayAgain) {
  nTest::tTempDir dir;
  const std::string path = nGuiTest::writeShortRecording(dir.file("short.vxl"));
  tMyFrame& frame = nGuiTest::frame();
  int ends = 0;
  nGuiTest::tScopedBind<wxCommandEvent> count(frame.getTabAt(), wxMYEVT_DATASOURCE_EOF,
                                              [&](wxCommandEvent&) { ++ends; });
  getById<wxSlider>(ID_PLAYBACK_SPEED)->SetValue(10);

  // No: Start comes back in Pause's place, the source stays stopped.
  wxTEST_DIALOG(nGuiTest::clickRibbonButton(ID_OFFLINE_OPEN), nGuiTest::tExpectFileDialog(path));
  auto first = frame.getDataSource<tDataSourceFile>();
  wxTEST_DIALOG(EXPECT_TRUE(nGuiTest::pumpUntil([&] { return ends == 1; })),
                wxExpectModal<wxMessageDialog>(wxNO).Describe("the end-of-playback prompt"));
  EXPECT_EQ(nGuiTest::buttonIds(tRibbon::tBar::offline)[1], ID_OFFLINE_START);
  EXPECT_TRUE(nGuiTest::drawnButton(ID_OFFLINE_START)->enabled());
  EXPECT_EQ(first->getState(), tState::stopped);
  EXPECT_TRUE(monitor()->GetValue().Contains("Playback stopped.\n"));

  // Yes: the same source plays again from the start and Pause stays. A slow
  // machine may reach the end while the ribbon is still being looked at.
  const auto playAgain = [&] {
    nGuiTest::clickRibbonButton(ID_OFFLINE_START);
    EXPECT_EQ(nGuiTest::buttonIds(tRibbon::tBar::offline)[1], ID_OFFLINE_PAUSE);
    EXPECT_TRUE(nGuiTest::pumpUntil([&] { return ends == 2; }));
  };
  wxTEST_DIALOG(playAgain(), wxExpectModal<wxMessageDialog>(wxYES));
  EXPECT_EQ(first->getState(), tState::running);
  EXPECT_EQ(nGuiTest::buttonIds(tRibbon::tBar::offline)[1], ID_OFFLINE_PAUSE);
  EXPECT_EQ(frame.getDataSource<tDataSourceFile>(), first);

  // Once the playback is no longer the source, its end asks nothing.
  frame.removeDataSource();
  wxQueueEvent(frame.getTabAt(), new wxCommandEvent(wxMYEVT_DATASOURCE_EOF, ID_TAB_AT));
  EXPECT_TRUE(nGuiTest::pumpUntil([&] { return ends == 3; }));
}
