// The aircraft list in the real frame, fed by a played recording of known aircraft:
// columns, cell texts, status text, sorting by header clicks, selection by a click,
// highlight by the mouse, a stale row dropped, and a screenshot.
#include <gtest/gtest.h>

#include "gl_map.h"  // before the toolkit's GL headers

#include <wx/msgdlg.h>
#include <wx/simplebook.h>
#include <wx/slider.h>
#include <wx/statusbr.h>
#include <wx/evtloop.h>
#include <wx/timer.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <set>

#include "adsb_table.h"
#include "core/window_ids.h"
#include "data_sources/data_source_file.h"
#include "gui_harness.h"
#include "known_traffic.h"
#include "test_env.h"
#include "gui_list_support.h"
#include "utils.h"
#include "wx_test.h"
#include "wxtangram.h"

using namespace std::chrono_literals;
using namespace nAdsbList;

namespace {

tAdsbTable& table() {
  tAdsbTable* list = getById<tAdsbTable>(ID_ADSB_TABLE);
  if (!list) std::abort();
  return *list;
}

tGlMap& mapView() { return *getById<tGlMap>(ID_MAP_CANVAS); }
// Pumps until no ease or fling moves the map's camera any more.
bool mapCameraAtRest() {
  return nGuiTest::pumpUntil([] { return !mapView().GetMap().isCameraAnimating(); }, 20s);
}

wxString statusText() { return nGuiTest::frame().GetStatusBar()->GetStatusText(STATUS_TABLE_UPDATE); }

long rowOf(const std::string& id) {
  tAdsbTable& list = table();
  for (long i = 0; i < list.GetItemCount(); i++)
    if (list.GetItemText(i, COL_ICAO) == id) return i;
  return -1;
}

std::vector<std::string> column(int c) {
  std::vector<std::string> out;
  for (long i = 0; i < table().GetItemCount(); i++) out.push_back(table().GetItemText(i, c).utf8_string());
  return out;
}

void clickHeader(int c) {
  wxListEvent event(wxEVT_LIST_COL_CLICK, ID_ADSB_TABLE);
  event.SetEventObject(&table());
  event.m_col = c;
  table().GetEventHandler()->ProcessEvent(event);
}

// Opens a recording of known aircraft at speed 10 (a second lasts 100 ms); long
// enough that it does not end during a test.
void playKnownTraffic(int lastOf48C0AA = 1 << 30) {
  static nTest::tTempDir s_dir;
  const std::string path = s_dir.file("known.vxl");
  // From second 60, so 4CA123 starts south of the others (it reaches them at 103).
  nTest::writeFile(path, nTest::knownTraffic(60, 1100, lastOf48C0AA));
  getById<wxSlider>(ID_PLAYBACK_SPEED)->SetValue(10);
  wxTEST_DIALOG(nGuiTest::clickRibbonButton(ID_OFFLINE_OPEN), nGuiTest::tExpectFileDialog(path));
  ASSERT_TRUE(nGuiTest::frame().getDataSource<tDataSourceFile>());
}

// Shows the list's page, as the "3D View" ribbon page does.
void showList() {
  nGuiTest::selectRibbonPage(ID_PAGE_3D_VIEW);
  nGuiTest::pumpUntil([] { return table().IsShownOnScreen(); });
}

// Plays the demo recording (some 180 aircraft) at a speed, the list beside the map.
std::shared_ptr<tDataSourceFile> playDemo(int speed) {
  getById<wxSlider>(ID_PLAYBACK_SPEED)->SetValue(1);
  auto source = std::make_shared<tDataSourceFile>(NORVIK_DEMO_RECORDING, 1);
  nGuiTest::frame().setDataSource(source);
  source->setState(tDataSourceBase::tWorkerState::running);
  showList();
  nGuiTest::pumpUntil([] { return table().GetItemCount() > 0; }, 20s);
  getById<wxSlider>(ID_PLAYBACK_SPEED)->SetValue(speed);
  source->setPlaybackSpeed(speed);
  return source;
}

// Runs the program's own event loop, in which idle time comes only when no other
// event waits (the tests' pump gives idle time on every turn), for ticks periods,
// calling onTick at the end of each.
void runEventLoop(int ticks, std::chrono::milliseconds period, const std::function<void(int)>& onTick) {
  wxGUIEventLoop loop;
  wxTimer timer;
  int done = 0;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    onTick(done);
    if (++done >= ticks) loop.Exit();
  });
  timer.Start((int)period.count());
  loop.Run();
  timer.Stop();
}

// Pixels dark enough to be text, in what the X server shows of the list's rows.
int inkOfRows(const std::string& shotName) {
  wxWindow* rows = nGuiTest::rowWindow(table());
  const wxImage image = nGuiTest::screenImage(rows->GetScreenRect());
  if (!image.IsOk()) return -1;
  image.SaveFile(nTest::binaryDir() + "/screenshots/" + shotName + ".png", wxBITMAP_TYPE_PNG);
  int ink = 0;
  const unsigned char* p = image.GetData();
  for (int i = 0; i < image.GetWidth() * image.GetHeight(); i++, p += 3)
    if (p[0] + p[1] + p[2] < 3 * 100) ink++;
  return ink;
}

}  // namespace

class AdsbTable : public nGuiTest::tGuiTest {};

TEST_F(AdsbTable, NewListHasItsColumnsAndTakesNoSnapshotAtTheEpoch) {
  nGuiTest::startApp();
  tAdsbTable& list = table();
  EXPECT_EQ(list.GetName(), "listCtrl");
  EXPECT_TRUE(list.HasFlag(wxLC_VIRTUAL));
  EXPECT_TRUE(list.HasFlag(wxLC_SINGLE_SEL));
  ASSERT_EQ(list.GetColumnCount(), 18);
  for (int c = 0; c < 18; c++) {
    wxListItem item;
    item.SetMask(wxLIST_MASK_TEXT);
    ASSERT_TRUE(list.GetColumn(c, item));
    EXPECT_EQ(item.GetText(), s_pColumnLabels[(size_t)c]);
    // At least as wide as the header and as the widest sample cell.
    int widest = list.GetTextExtent(item.GetText()).GetWidth();
    for (const tPlaneDataPoint& p : tRows::sampleRows(tPlaneTime()))
      widest = std::max(widest, list.GetTextExtent(wxString::FromUTF8(cellText(p.m_frame, c))).GetWidth());
    EXPECT_GT(list.GetColumnWidth(c), widest) << item.GetText();
  }
  EXPECT_EQ(list.GetItemCount(), 0);
  EXPECT_EQ(list.rows().lastUpdate(), tPlaneTime());
  EXPECT_EQ(list.GetFont().GetFamily(), wxFONTFAMILY_TELETYPE);
  // The store's time is still the epoch: polls change nothing, not even the status.
  nGuiTest::pumpFor(1200ms);
  EXPECT_EQ(statusText(), "");
  EXPECT_EQ(list.GetItemCount(), 0);
}

TEST_F(AdsbTable, ShowsTheRecordingsAircraftAndSortsByHeaderClicks) {
  nGuiTest::startApp();
  playKnownTraffic();
  showList();
  ASSERT_TRUE(nGuiTest::pumpUntil([] { return table().GetItemCount() == 7; }, 10s)) << table().GetItemCount();
  EXPECT_TRUE(std::regex_match(statusText().utf8_string(), std::regex("Aircraft table update time: \\d+ms, planes: 7")))
      << statusText().utf8_string();

  // A few cells as the control asks for them (the row tests have the full table).
  struct {
    const char* id;
    int column;
    const char* text;
  } const cells[] = {
      {"4CA123", COL_FLAGS, "001A"},    {"4CA123", COL_SQUAWK, "1200"}, {"4CA123", COL_NIC_NAC, "5B"},
      {"3C4B2D", COL_FLAGS, ""},        {"3C4B2D", COL_SQUAWK, "0007"}, {"3C4B2D", COL_NIC_NAC, ""},
      {"3C4B2D", COL_ALT_BARO, ""},     {"400ABC", COL_DST, "12.35"},   {"DD1234", COL_TYPE, "FLARM"},
      {"DRONE-7", COL_TYPE, "DroneId"},
  };
  for (const auto& c : cells) {
    const long row = rowOf(c.id);
    ASSERT_GE(row, 0) << c.id;
    EXPECT_EQ(table().GetItemText(row, c.column), c.text) << c.id << " " << s_pColumnLabels[(size_t)c.column];
  }
  // Type, descending: the drone first, the random id last; the header says so.
  EXPECT_EQ(column(COL_TYPE).front(), "DroneId");
  EXPECT_EQ(column(COL_TYPE).back(), "RAND");
  EXPECT_EQ(table().GetSortIndicator(), COL_TYPE);
  EXPECT_FALSE(table().IsAscendingSortIndicator());

  // Squawk, clicked once (the direction kept: descending), then again (ascending):
  // without a squawk first.
  ASSERT_FALSE(table().rows().isAscending());
  clickHeader(COL_SQUAWK);
  EXPECT_EQ(column(COL_SQUAWK), (std::vector<std::string>{"7000", "4417", "1200", "0007", "", "", ""}));
  clickHeader(COL_SQUAWK);
  EXPECT_EQ(column(COL_SQUAWK), (std::vector<std::string>{"", "", "", "0007", "1200", "4417", "7000"}));
  EXPECT_EQ(table().GetSortIndicator(), COL_SQUAWK);
  EXPECT_TRUE(table().IsAscendingSortIndicator());
  // Ident (text) keeps ascending; empty callsigns first.
  clickHeader(COL_IDENT);
  EXPECT_EQ(column(COL_IDENT), (std::vector<std::string>{"", "", "", "BAW82", "DLH4", "RYR12A", "SPKTB"}));
  // The order holds across snapshots.
  const tPlaneTime before = table().rows().lastUpdate();
  ASSERT_TRUE(nGuiTest::pumpUntil([&] { return table().rows().lastUpdate() != before; }, 3s));
  EXPECT_EQ(column(COL_IDENT), (std::vector<std::string>{"", "", "", "BAW82", "DLH4", "RYR12A", "SPKTB"}));

  const std::string shot = nGuiTest::saveScreenshot(&nGuiTest::frame(), "aircraft_list");
  EXPECT_FALSE(shot.empty());
}

TEST_F(AdsbTable, AClickSelectsAndTheSelectionFollowsItsAircraft) {
  nGuiTest::startApp();
  playKnownTraffic();
  // At speed 1 until the row is clicked: 4CA123 reaches the others 43 s into the
  // recording, however long a loaded machine takes to get here. The list polls at
  // the slider's speed 10.
  auto source = nGuiTest::frame().getDataSource<tDataSourceFile>();
  source->setPlaybackSpeed(1);
  showList();
  ASSERT_TRUE(nGuiTest::pumpUntil([] { return table().GetItemCount() == 7; }, 10s));
  source->setState(tDataSourceBase::tWorkerState::paused);
  // Latitude, ascending: 4CA123, south of the others, first.
  clickHeader(COL_LAT);
  if (!table().rows().isAscending()) clickHeader(COL_LAT);
  ASSERT_EQ(rowOf("4CA123"), 0);

  // A click on the row of 4CA123, the mouse over it first.
  nGuiTest::hoverRow(table(), 0);
  EXPECT_EQ(table().getHighlightedPlane(), "4CA123");
  nGuiTest::clickRow(table(), 0);
  ASSERT_TRUE(nGuiTest::pumpUntil([] { return table().getSelectedPlane() == "4CA123"; }, 3s));
  auto marked = [] { return table().GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); };
  ASSERT_TRUE(nGuiTest::pumpUntil([&] { return marked() == 0; }, 3s));

  // Paused, a header click re-sorts without a snapshot: the mark goes with 4CA123 to
  // the last row at once, and a click on the first row selects the aircraft shown there.
  clickHeader(COL_LAT);
  ASSERT_FALSE(table().rows().isAscending());
  EXPECT_EQ(rowOf("4CA123"), 6);
  EXPECT_EQ(marked(), 6);
  EXPECT_EQ(table().GetSortIndicator(), COL_LAT);
  EXPECT_FALSE(nGuiTest::saveScreenshot(&nGuiTest::frame(), "aircraft_list_by_latitude").empty());
  const std::string first = table().GetItemText(0, COL_ICAO).utf8_string();
  nGuiTest::clickRow(table(), 0);
  EXPECT_TRUE(nGuiTest::pumpUntil([&] { return table().getSelectedPlane() == first; }, 3s)) << first;
  EXPECT_EQ(marked(), 0);
  clickHeader(COL_LAT);
  nGuiTest::clickRow(table(), 0);
  ASSERT_TRUE(nGuiTest::pumpUntil([] { return table().getSelectedPlane() == "4CA123"; }, 3s));
  ASSERT_EQ(marked(), 0);

  std::set<long> rowsSeen{0};
  source->setPlaybackSpeed(10);
  source->setState(tDataSourceBase::tWorkerState::running);
  ASSERT_TRUE(nGuiTest::pumpUntil(
      [&] {
        const long row = marked();
        if (row >= 0) {
          EXPECT_EQ(table().GetItemText(row, COL_ICAO), "4CA123");
          rowsSeen.insert(row);
        }
        return rowsSeen.count(6) > 0;  // north of every other aircraft: the last row
      },
      30s));
  // From the first row to the last; which rows lie between depends on how many
  // list updates a loaded machine fits into the flight.
  EXPECT_EQ(table().getSelectedPlane(), "4CA123");

  // selectPlane with an id no row has changes nothing.
  table().selectPlane("FFFFFF");
  table().selectPlane("");
  EXPECT_EQ(table().getSelectedPlane(), "4CA123");
}

TEST_F(AdsbTable, AnAircraftThatFallsSilentIsDroppedWithItsSelection) {
  nGuiTest::startApp();
  playKnownTraffic(110);  // 48C0AA reports for the last time in second 109
  ASSERT_TRUE(nGuiTest::pumpUntil([] { return rowOf("48C0AA") >= 0; }, 10s));
  table().selectPlane("48C0AA");
  table().highlightPlane("48C0AA");
  ASSERT_EQ(table().getSelectedPlane(), "48C0AA");
  ASSERT_TRUE(nGuiTest::pumpUntil([] { return rowOf("48C0AA") < 0; }, 10s));
  EXPECT_EQ(table().GetItemCount(), 6);
  EXPECT_EQ(table().getSelectedPlane(), "");
  EXPECT_EQ(table().getHighlightedPlane(), "");
  // No other row is shown selected in its place.
  EXPECT_EQ(table().GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED), -1);
}

TEST_F(AdsbTable, AnotherSourceEmptiesTheList) {
  tMyFrame& frame = nGuiTest::startApp();
  playKnownTraffic();
  ASSERT_TRUE(nGuiTest::pumpUntil([] { return table().GetItemCount() == 7; }, 10s));
  frame.removeDataSource();  // what Disconnect does: the store is cleared
  ASSERT_TRUE(nGuiTest::pumpUntil([] { return table().GetItemCount() == 0; }, 3s));
  EXPECT_EQ(table().rows().lastUpdate(), tPlaneTime());
  EXPECT_TRUE(
      std::regex_match(statusText().utf8_string(), std::regex("Aircraft table update time: \\d+ms, planes: 0")));
}

TEST_F(AdsbTable, PollsGoOnWithoutFrameOrSpeedSlider) {
  nGuiTest::startApp();
  playKnownTraffic();
  ASSERT_TRUE(nGuiTest::pumpUntil([] { return table().GetItemCount() == 7; }, 10s));
  // No slider (speed 1) and no main window (no status text): the polls still run.
  wxSlider* slider = getById<wxSlider>(ID_PLAYBACK_SPEED);
  slider->SetId(wxID_ANY);
  nApp::setMainWindow(nullptr);
  nGuiTest::frame().GetStatusBar()->SetStatusText("untouched", STATUS_TABLE_UPDATE);
  const tPlaneTime seen = table().rows().lastUpdate();
  EXPECT_TRUE(nGuiTest::pumpUntil([&] { return table().rows().lastUpdate() != seen; }, 3s));
  EXPECT_EQ(statusText(), "untouched");
  nApp::setMainWindow(&nGuiTest::frame());
  slider->SetId(ID_PLAYBACK_SPEED);
  EXPECT_TRUE(nGuiTest::pumpUntil([&] { return statusText() != "untouched"; }, 3s));
}

TEST_F(AdsbTable, SelectingEasesTheMapCameraOnceThereIsAMap) {
  nGuiTest::startApp();
  playKnownTraffic();
  ASSERT_TRUE(nGuiTest::pumpUntil([] { return table().GetItemCount() == 7; }, 10s));

  // The map canvas 7002 of the map tab, not yet painted while its page is hidden:
  // no map to move.
  auto* canvas = getById<wxTangram>(ID_MAP_CANVAS);
  ASSERT_NE(canvas, nullptr);
  ASSERT_FALSE(canvas->HasMap());
  table().selectPlane("4CA123");
  EXPECT_EQ(table().getSelectedPlane(), "4CA123");

  showList();
  ASSERT_TRUE(nGuiTest::pumpUntil([&] { return canvas->HasMap(); }, 10s));
  // Its scene too, whose start position would move the camera put below, and the
  // view's own first ease to the traffic.
  ASSERT_TRUE(
      nGuiTest::pumpUntil([&] { return !canvas->GetMap().isLoadingScene() && mapView().hasCentredOnce(); }, 10s));
  ASSERT_TRUE(mapCameraAtRest());
  Tangram::Map& map = canvas->GetMap();
  Tangram::CameraPosition start;
  start.longitude = 10;
  start.latitude = 45;
  start.zoom = 7;
  start.rotation = 0.3f;
  start.tilt = 0.2f;
  map.setCameraPosition(start);

  // No events in between, so only the test's steps move the ease along.
  table().selectPlane("400ABC");  // at 51.5 N, 19 E
  map.update(0.25f);
  // A quarter of the time is 10.35 % of the way with the quintic ease (6t^5 - 15t^4 + 10t^3);
  // the longitude shows it as it is (the latitude moves in the projection's terms).
  const double part = (map.getCameraPosition().longitude - 10) / (19 - 10);
  EXPECT_NEAR(part, 0.103515625, 1e-4);
  map.update(0.75f);
  const Tangram::CameraPosition end = map.getCameraPosition();
  EXPECT_NEAR(end.longitude, 19.0, 1e-6);
  EXPECT_NEAR(end.latitude, 51.5, 1e-6);
  EXPECT_FLOAT_EQ(end.zoom, 7);
  EXPECT_FLOAT_EQ(end.rotation, 0.3f);
  EXPECT_FLOAT_EQ(end.tilt, 0.2f);
  EXPECT_EQ(table().getSelectedPlane(), "400ABC");
}

TEST_F(AdsbTable, TheBundledSampleFillsTheList) {
  nGuiTest::startApp();
  const std::string sample = nTest::sourceDir() + "/samples/sample.vxl";
  wxTEST_DIALOG(nGuiTest::clickRibbonButton(ID_OFFLINE_OPEN), nGuiTest::tExpectFileDialog(sample));
  showList();
  const std::vector<std::string> ids = {"3C6752", "400F1E", "471F3D", "48AE21", "48C0AA", "4B1A2C"};
  EXPECT_TRUE(nGuiTest::pumpUntil(
      [&] { return std::all_of(ids.begin(), ids.end(), [](const std::string& id) { return rowOf(id) >= 0; }); }, 10s))
      << table().GetItemCount();
  EXPECT_FALSE(nGuiTest::saveScreenshot(&nGuiTest::frame(), "sample_list").empty());
}

// The user selects an aircraft, then pans the map and scrolls the list away from it:
// while its row moves, the list marks the new row but pulls neither back.
TEST_F(AdsbTable, MarkingTheMovedRowMovesNeitherCameraNorScroll) {
  nGuiTest::startApp();
  // The map drawn at its lowest rate: a slow build spends its time on the list.
  auto* fps = getById<wxSlider>(ID_MAX_MAP_FPS);
  fps->SetValue(fps->GetMin());
  wxCommandEvent fpsEvent(wxEVT_SLIDER, ID_MAX_MAP_FPS);
  fpsEvent.SetInt(fps->GetMin());
  fpsEvent.SetEventObject(fps);
  fps->GetEventHandler()->ProcessEvent(fpsEvent);
  auto source = playDemo(5);
  auto* canvas = getById<wxTangram>(ID_MAP_CANVAS);
  ASSERT_TRUE(nGuiTest::pumpUntil(
      [&] {
        return canvas->HasMap() && !canvas->GetMap().isLoadingScene() && table().GetItemCount() > 100 &&
               mapView().hasCentredOnce();
      },
      20s))
      << table().GetItemCount();
  ASSERT_TRUE(mapCameraAtRest()) << "the view's own first ease to the traffic";
  // Latitude, ascending: rows change places as the aircraft fly.
  clickHeader(COL_LAT);
  if (!table().rows().isAscending()) clickHeader(COL_LAT);
  ASSERT_GT(table().GetItemCount(), 3 * table().GetCountPerPage()) << "the list must scroll";

  // The user's choice, far down the list: its row is scrolled into view.
  const long chosen = table().GetItemCount() / 2;
  const std::string id = table().GetItemText(chosen, COL_ICAO).utf8_string();
  table().selectPlane(id);
  ASSERT_EQ(table().getSelectedPlane(), id);
  EXPECT_GT(table().GetTopItem(), 0);
  ASSERT_TRUE(mapCameraAtRest()) << "the ease to it";

  Tangram::Map& map = canvas->GetMap();
  Tangram::CameraPosition away = map.getCameraPosition();
  away.longitude = 10;
  away.latitude = 45;
  map.setCameraPosition(away);
  table().EnsureVisible(0);
  ASSERT_EQ(table().GetTopItem(), 0);

  auto marked = [] { return table().GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); };
  const long before = marked();
  ASSERT_TRUE(nGuiTest::pumpUntil(
      [&] {
        const long row = marked();
        return row >= 0 && row != before && table().getSelectedPlane() == id;
      },
      30s));
  nGuiTest::pumpFor(300ms);
  if (marked() >= 0) {
    EXPECT_EQ(table().GetItemText(marked(), COL_ICAO), id);
  }
  EXPECT_EQ(table().GetTopItem(), 0);
  EXPECT_NEAR(map.getCameraPosition().longitude, 10, 1e-9);
  EXPECT_NEAR(map.getCameraPosition().latitude, 45, 1e-9);
  source->setState(tDataSourceBase::tWorkerState::paused);
}

// Screenshots of the running list, a second apart, as the program's loop runs it
// beside the drawing map: every one shows rows while the list has them.
class AdsbTableShots : public nGuiTest::tGuiTest, public ::testing::WithParamInterface<int> {};

TEST_P(AdsbTableShots, TheListIsNeverBlankWhileItHasRows) {
  nGuiTest::startApp();
  const int speed = GetParam();
  auto source = playDemo(speed);
  ASSERT_TRUE(nGuiTest::pumpUntil([] { return table().GetItemCount() > 20; }, 20s)) << table().GetItemCount();
  std::filesystem::create_directories(nTest::binaryDir() + "/screenshots");
  std::vector<int> blank;
  int withRows = 0;
  runEventLoop(20, 1s, [&](int shot) {
    const long rows = table().GetItemCount();
    const int ink = inkOfRows(wxString::Format("list_%dx_%02d", speed, shot).utf8_string());
    if (rows > 0) withRows++;
    if (rows > 0 && ink < 200) blank.push_back(shot);
  });
  EXPECT_EQ(withRows, 20);
  EXPECT_TRUE(blank.empty()) << blank.size() << " of 20 shots blank at " << speed << "x, the first " << blank.front();
  source->setState(tDataSourceBase::tWorkerState::paused);
}

INSTANTIATE_TEST_SUITE_P(Speeds, AdsbTableShots, ::testing::Values(1, 5, 10),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "x"; });
