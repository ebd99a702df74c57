// The aircraft list's rows without a window, fed from a recording through the real
// framer and store, as the playback source feeds them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "adsb_table_rows.h"
#include "known_traffic.h"
#include "proto_processor.h"

namespace {

using namespace nAdsbList;
using std::chrono::seconds;

const double kNaN = NAN;

tPlaneTime at(int s) { return tPlaneTime(seconds(s)); }

// Plays recording text into store: the frames after a time record are stamped with
// its second, as the playback clock does.
void play(tPlaneDataManager& store, const std::string& text) {
  tProtoProcessor framer;
  framer.insertData(text);
  std::string piece;
  flags::flags<tProcessFlags> fl{};
  tPlaneTime stamp{};
  for (;;) {
    tProtoFrame f = framer.getNextFrame(piece, fl);
    if (!fl) break;
    if (!f.m_valid) continue;
    if (f.m_kind == tProtoFrame::kindTime) stamp = at(f.m_time);
    store.insertFrame(std::move(f), stamp);
  }
}

// One second of the recording of known aircraft (known_traffic.h).
std::string second(int s, int lastOf48C0AA = 1000) { return nTest::knownTrafficSecond(s, lastOf48C0AA); }

std::vector<std::string> ids(const tRows& rows) {
  std::vector<std::string> out;
  for (size_t i = 0; i < rows.size(); i++) out.push_back(rows.row(i).m_frame.m_id);
  return out;
}

// "A|B" names a group of rows that compare equal.
std::set<std::string> splitGroup(const std::string& g) {
  std::set<std::string> out;
  size_t start = 0;
  for (size_t bar; (bar = g.find('|', start)) != std::string::npos; start = bar + 1)
    out.insert(g.substr(start, bar - start));
  out.insert(g.substr(start));
  return out;
}

std::vector<std::string> reversed(std::vector<std::string> v) { return {v.rbegin(), v.rend()}; }

// A store holding seconds 100 to 102 and rows snapshotted from it.
struct tFixture {
  tPlaneDataManager store;
  tRows rows;
  tFixture() {
    for (int s = 100; s <= 102; s++) play(store, second(s));
    EXPECT_TRUE(rows.updateData(store));
  }
  long rowOf(const std::string& id) const {
    const auto all = ids(rows);
    for (size_t i = 0; i < all.size(); i++)
      if (all[i] == id) return (long)i;
    return -1;
  }
};

TEST(AdsbTableRows, SortDoubleOrdersNaNFirst) {
  struct {
    double a, b;
    bool less;
  } const cases[] = {
      // clang-format off
      {kNaN, kNaN, false}, {kNaN, 1, true}, {1, kNaN, false}, {1, 2, true}, {2, 1, false}, {1, 1, false},
      {-INFINITY, kNaN, false}, {kNaN, -INFINITY, true},
      // clang-format on
  };
  for (const auto& c : cases) EXPECT_EQ(sortDouble(c.a, c.b), c.less) << c.a << " " << c.b;
}

TEST(AdsbTableRows, DataPeriodFollowsSpeedLessRefreshTime) {
  struct {
    int speed;
    long elapsed;
    int period;
  } const cases[] = {
      // clang-format off
      {1, 30, 970}, {3, 20, 313}, {1, 1500, 1}, {10, 100, 1}, {10, 0, 100}, {10, 99, 1}, {7, 0, 142},
      {0, 0, 1000},   // no slider: speed 1
      {-3, 10, 990},  // nor a nonsense value
      {1, -5, 1000},  // a clock that went back takes nothing off
      // clang-format on
  };
  for (const auto& c : cases) EXPECT_EQ(dataPeriodMs(c.speed, c.elapsed), c.period) << c.speed << " " << c.elapsed;
}

TEST(AdsbTableRows, CellTextsOfKnownAircraft) {
  tFixture fx;
  // Points strictly before the update time of second 102: the reports of second 101.
  ASSERT_EQ(fx.rows.size(), 7u);
  struct tCase {
    const char* id;
    int column;
    const char* text;
  } const cases[] = {
      // clang-format off
      {"4CA123", COL_TYPE, "ADS-B"},   {"4CA123", COL_ICAO, "4CA123"}, {"4CA123", COL_FLAGS, "001A"},
      {"4CA123", COL_LON, "17.50000"}, {"4CA123", COL_LAT, "50.50000"}, {"4CA123", COL_ALT_BARO, "35000"},
      {"4CA123", COL_ALT_GEO, "35250"}, {"4CA123", COL_VELO, "450"},   {"4CA123", COL_TRACK, "90"},
      {"4CA123", COL_DST, ""},         {"4CA123", COL_VRATE, "-500"},  {"4CA123", COL_IDENT, "RYR12A"},
      {"4CA123", COL_SQUAWK, "1200"},  {"4CA123", COL_ECAT, "3"},      {"4CA123", COL_NIC_NAC, "5B"},
      {"4CA123", COL_FPS, "8"},        {"4CA123", COL_SIGS, "-60"},    {"4CA123", COL_SIGQ, "12"},
      // Flags 0 and NIC/NAC all ones blank; squawk 7 padded; no barometric altitude.
      {"3C4B2D", COL_FLAGS, ""},       {"3C4B2D", COL_SQUAWK, "0007"}, {"3C4B2D", COL_NIC_NAC, ""},
      {"3C4B2D", COL_ALT_BARO, ""},    {"3C4B2D", COL_ALT_GEO, "2000"}, {"3C4B2D", COL_VRATE, "0"},
      {"48C0AA", COL_FLAGS, "0001"},   {"48C0AA", COL_NIC_NAC, "3A"},  {"48C0AA", COL_ECAT, "14"},
      // A distance rounds to two decimals; the fields its layout lacks are blank.
      {"400ABC", COL_DST, "12.35"},    {"400ABC", COL_FLAGS, "0002"},  {"400ABC", COL_SIGQ, ""},
      {"400ABC", COL_ALT_GEO, ""},     {"400ABC", COL_ECAT, ""},       {"400ABC", COL_NIC_NAC, ""},
      // FLARM: no flags (not present), no squawk.
      {"DD1234", COL_TYPE, "FLARM"},   {"DD1234", COL_FLAGS, ""},      {"DD1234", COL_SQUAWK, ""},
      {"DD1234", COL_LAT, "52.10000"}, {"DD1234", COL_ECAT, "1"},      {"DD1234", COL_ALT_BARO, "984"},
      {"AB0001", COL_TYPE, "RAND"},    {"DRONE-7", COL_TYPE, "DroneId"}, {"DRONE-7", COL_IDENT, ""},
      {"DRONE-7", COL_ALT_GEO, "394"}, {"DRONE-7", COL_TRACK, "45"},   {"DRONE-7", COL_VELO, "10"},
      // clang-format on
  };
  for (const tCase& c : cases) {
    const long row = fx.rowOf(c.id);
    ASSERT_GE(row, 0) << c.id;
    EXPECT_EQ(fx.rows.cellText(row, c.column), c.text) << c.id << " column " << s_pColumnLabels[(size_t)c.column];
  }
  // Outside the rows or the columns: blank.
  for (long item : {-1L, 7L, LONG_MIN}) EXPECT_EQ(fx.rows.cellText(item, COL_ICAO), "") << item;
  for (long column : {-1L, 18L}) EXPECT_EQ(fx.rows.cellText(0, column), "") << column;
}

TEST(AdsbTableRows, ColumnClicksSortEachColumnTypeBothWays) {
  tFixture fx;
  // A new list sorts by type, descending: drone (3), FLARM (2), ADS-B (1), random (0).
  EXPECT_FALSE(fx.rows.isAscending());
  const auto initial = ids(fx.rows);
  EXPECT_EQ(initial.front(), "DRONE-7");
  EXPECT_EQ(initial[1], "DD1234");
  EXPECT_EQ(initial.back(), "AB0001");

  // Ascending orders, written out by hand; a new column keeps the direction
  // (descending here), a second click on it flips it to ascending.
  struct tCase {
    int column;
    std::vector<std::string> ascending;
  } const cases[] = {
      // Text, byte-wise: digits before letters.
      {COL_ICAO, {"3C4B2D", "400ABC", "48C0AA", "4CA123", "AB0001", "DD1234", "DRONE-7"}},
      // Unsigned: "not present" (0x80000000) after every real value.
      {COL_FLAGS, {"3C4B2D", "48C0AA", "400ABC", "4CA123", "AB0001|DD1234|DRONE-7"}},
      // Real with NaN first (two without barometric altitude compare equal).
      {COL_ALT_BARO, {"3C4B2D|DRONE-7", "AB0001", "DD1234", "48C0AA", "400ABC", "4CA123"}},
      {COL_LAT, {"4CA123", "400ABC", "48C0AA", "DD1234", "3C4B2D", "AB0001", "DRONE-7"}},
      // Signed: not present (INT_MIN) first.
      {COL_SQUAWK, {"AB0001|DD1234|DRONE-7", "3C4B2D", "4CA123", "400ABC", "48C0AA"}},
      {COL_ECAT, {"400ABC|DRONE-7", "3C4B2D|DD1234", "4CA123", "AB0001", "48C0AA"}},
      // Unsigned, all ones (not present) last.
      {COL_NIC_NAC, {"48C0AA", "4CA123", "3C4B2D|400ABC|AB0001|DD1234|DRONE-7"}},
      {COL_IDENT, {"AB0001|DD1234|DRONE-7", "BAW82", "DLH4", "RYR12A", "SPKTB"}},
      {COL_TYPE, {"AB0001", "3C4B2D|400ABC|48C0AA|4CA123", "DD1234", "DRONE-7"}},
  };
  // Rows that compare equal are checked as a set (the sort is not stable); Ident
  // groups name callsigns (ids where there is none), the others ids.
  auto grouped = [&](int column, const std::vector<std::string>& order) {
    std::vector<std::set<std::string>> got, want;
    size_t at = 0;
    for (const std::string& g : order) {
      want.push_back(splitGroup(g));
      got.emplace_back();
      for (size_t k = 0; k < want.back().size() && at < fx.rows.size(); k++, at++) {
        const tProtoFrame& f = fx.rows.row(at).m_frame;
        got.back().insert(column == COL_IDENT && !f.m_callsign.empty() ? f.m_callsign : f.m_id);
      }
    }
    EXPECT_EQ(at, fx.rows.size());
    return std::make_pair(got, want);
  };
  for (const tCase& c : cases) {
    const char* label = s_pColumnLabels[(size_t)c.column];
    if (fx.rows.sortColumn() == c.column) fx.rows.clickColumn(COL_DST);  // leave it first
    const bool before = fx.rows.isAscending();
    fx.rows.clickColumn(c.column);
    EXPECT_EQ(fx.rows.isAscending(), before) << label;
    if (fx.rows.isAscending()) fx.rows.clickColumn(c.column);
    ASSERT_FALSE(fx.rows.isAscending());
    auto [gotDown, wantDown] = grouped(c.column, reversed(c.ascending));
    EXPECT_EQ(gotDown, wantDown) << label << " descending";
    fx.rows.clickColumn(c.column);
    ASSERT_TRUE(fx.rows.isAscending());
    auto [gotUp, wantUp] = grouped(c.column, c.ascending);
    EXPECT_EQ(gotUp, wantUp) << label << " ascending";
  }

  // Lat, Lat again, then Lon: the second Lat flips, Lon keeps that direction.
  fx.rows.clickColumn(COL_LAT);
  const bool dir = fx.rows.isAscending();
  fx.rows.clickColumn(COL_LAT);
  EXPECT_NE(fx.rows.isAscending(), dir);
  fx.rows.clickColumn(COL_LON);
  EXPECT_NE(fx.rows.isAscending(), dir);
  EXPECT_EQ(fx.rows.sortColumn(), COL_LON);
  // A click outside the columns changes nothing.
  fx.rows.clickColumn(18);
  fx.rows.clickColumn(-1);
  EXPECT_EQ(fx.rows.sortColumn(), COL_LON);
}

TEST(AdsbTableRows, SnapshotsFollowTheStoreAndDropStaleRows) {
  tPlaneDataManager store;
  tRows rows;
  // An empty store at the epoch: no snapshot.
  EXPECT_FALSE(rows.updateData(store));
  EXPECT_EQ(rows.lastUpdate(), tPlaneTime());

  // 48C0AA reports for the last time in second 101.
  for (int s = 100; s <= 102; s++) play(store, second(s, 102));
  auto first = rows.updateData(store);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->count, 7u);
  EXPECT_EQ(rows.lastUpdate(), store.getUpdateTime());
  // The update time has not moved: nothing changes.
  EXPECT_FALSE(rows.updateData(store));

  ASSERT_TRUE(rows.select("48C0AA"));
  ASSERT_TRUE(rows.highlight("48C0AA"));
  // The snapshot at second s shows each aircraft's point of second s - 1, 48C0AA's
  // stays that of 101. A row goes when it is more than 5 s older than the previous
  // snapshot's time (s - 1): first at 108, whose previous snapshot is 107.
  for (int s = 103; s <= 107; s++) {
    play(store, second(s, 102));
    auto u = rows.updateData(store);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->count, 7u) << s;
    EXPECT_EQ(rows.getSelectedPlane(), "48C0AA") << s;
    EXPECT_EQ(rows.getHighlightedPlane(), "48C0AA") << s;
  }
  play(store, second(108, 102));
  auto dropped = rows.updateData(store);
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->count, 6u);
  EXPECT_EQ(dropped->selectedRow, -1);
  const auto left = ids(rows);
  EXPECT_EQ(std::count(left.begin(), left.end(), "48C0AA"), 0);
  // A dropped selected or highlighted aircraft clears its id.
  EXPECT_EQ(rows.getSelectedPlane(), "");
  EXPECT_EQ(rows.getHighlightedPlane(), "");

  // A cleared store (another source installed) empties the list at the next poll.
  store.clear();
  auto emptied = rows.updateData(store);
  ASSERT_TRUE(emptied);
  EXPECT_EQ(emptied->count, 0u);
  EXPECT_EQ(rows.lastUpdate(), tPlaneTime());
}

TEST(AdsbTableRows, SelectionFollowsItsAircraftAcrossSnapshots) {
  tPlaneDataManager store;
  tRows rows;
  for (int s = 100; s <= 101; s++) play(store, second(s));
  ASSERT_TRUE(rows.updateData(store));
  rows.clickColumn(COL_LAT);  // descending by latitude
  rows.clickColumn(COL_LAT);  // ascending

  // Selecting and highlighting need a row with exactly that id.
  EXPECT_FALSE(rows.select(""));
  EXPECT_FALSE(rows.select("4CA12"));
  EXPECT_FALSE(rows.highlight(""));
  EXPECT_FALSE(rows.highlight("nope"));
  EXPECT_EQ(rows.getSelectedPlane(), "");
  ASSERT_TRUE(rows.select("4CA123"));
  ASSERT_TRUE(rows.highlight("3C4B2D"));
  // An id that is not among the rows leaves both as they were.
  EXPECT_FALSE(rows.select("FFFFFF"));
  EXPECT_FALSE(rows.highlight(""));
  EXPECT_EQ(rows.getSelectedPlane(), "4CA123");
  EXPECT_EQ(rows.getHighlightedPlane(), "3C4B2D");

  // 4CA123 flies north past every other aircraft: its row moves from first to last,
  // and each snapshot reports where it is.
  std::set<long> seen;
  for (int s = 102; s <= 108; s++) {
    play(store, second(s));
    auto u = rows.updateData(store);
    ASSERT_TRUE(u);
    ASSERT_GE(u->selectedRow, 0) << s;
    EXPECT_EQ(rows.row((size_t)u->selectedRow).m_frame.m_id, "4CA123") << s;
    seen.insert(u->selectedRow);
    EXPECT_EQ(rows.getHighlightedPlane(), "3C4B2D");
  }
  EXPECT_TRUE(seen.count(0));
  EXPECT_TRUE(seen.count(6));
  EXPECT_GE(seen.size(), 3u);
}

TEST(AdsbTableRows, SelectableIdNeedsARowWithAPosition) {
  tRows rows;
  tProtoFrame placed("#A:4CA123,1A,RYR12A,1200,53.1,17.5,35000,90,450,-500,-60,12,8,5B,35250,3,00\r\n");
  tProtoFrame lost("#A:3C4B2D,0,DLH4,7,,18.25,,180,250,0,-70,10,4,FFFFFFFF,2000,1,00\r\n");
  ASSERT_TRUE(placed.m_valid && lost.m_valid);
  rows.setRows({tPlaneDataPoint(at(1), std::move(placed)), tPlaneDataPoint(at(1), std::move(lost))});
  EXPECT_EQ(rows.selectableId(0), std::optional<std::string>("4CA123"));
  EXPECT_EQ(rows.selectableId(1), std::nullopt);  // no latitude
  EXPECT_EQ(rows.selectableId(2), std::nullopt);
  EXPECT_EQ(rows.selectableId(-1), std::nullopt);
}

TEST(AdsbTableRows, SampleRowsDecodeAndAreDroppedAgain) {
  tRows rows;
  const tPlaneTime now = std::chrono::system_clock::now();
  rows.setRows(tRows::sampleRows(now));
  EXPECT_EQ(rows.updateTable().count, 4u);
  for (size_t i = 0; i < 4; i++) EXPECT_TRUE(rows.row(i).isValid()) << i;
  // The widest texts the sizing sees: a full set of cells.
  std::set<std::string> idTypes;
  for (size_t i = 0; i < 4; i++) idTypes.insert(rows.cellText((long)i, COL_TYPE));
  EXPECT_EQ(idTypes, (std::set<std::string>{"ADS-B", "FLARM", "DroneId"}));

  rows.setLastUpdate(now);
  rows.stampRows(now - std::chrono::hours(100));
  EXPECT_EQ(rows.updateTable().count, 0u);
  rows.setLastUpdate(tPlaneTime());
  EXPECT_EQ(rows.lastUpdate(), tPlaneTime());
}

}  // namespace

namespace {

// The list polls on its thread while a worker inserts on another: each snapshot is
// whole (every aircraft of the store, in a valid order), under the thread sanitizer too.
TEST(AdsbTableRows, PollsWhileAWorkerInserts) {
  tPlaneDataManager store;
  play(store, second(100) + second(101));
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    for (int s = 102; !stop; s++) play(store, nTest::knownTrafficSecond(s));
  });
  tRows rows;
  rows.clickColumn(COL_ICAO);
  rows.clickColumn(COL_ICAO);  // ascending
  int updates = 0;
  for (int i = 0; i < 200 || updates < 20; i++) {
    if (auto u = rows.updateData(store)) {
      ++updates;
      EXPECT_EQ(u->count, 7u);
      const auto all = ids(rows);
      EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  stop = true;
  worker.join();
}

}  // namespace
