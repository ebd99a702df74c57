// The connection dialog's port list without a window: device names, the rows shown,
// the selection kept by port name, and the probe schedule on a made-up clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/hardware_product_id.h"
#include "dialog/port_list.h"

namespace {

using namespace nDialog;
using namespace std::chrono_literals;
using tStep = tPortSchedule::tStep;

tSerialDef def(const std::string& port, bool detected, const std::string& sn = "", const std::string& device = "",
               uint32_t baud = 115200) {
  tSerialDef d(port);
  d.detected = detected;
  d.serialNumber = sn;
  d.device = device;
  d.baud = baud;
  return d;
}

TEST(PortList, DeviceNames) {
  const std::string row7 = idGetNameForDev(7), row34 = idGetNameForDev(34);
  struct {
    const char* serialNumber;
    const char* device;
    std::string name;
  } const cases[] = {
      {"07-00123", "Reported name", "Reported name"},  // the device text wins
      {"07-00123", "", row7},                          // device id 07 names row 7
      {"34-1", "", row34},
      {"35-1", "", "Unknown device"},  // no such row, no older model "35"
      {"99-00001", "", "Unknown device"},
      {"QA-00001", "", "Vexa Classic"},  // a prefix that is not a number is ignored
      {"QM12345", "", "Vexa Mini"},      // no dash: the older series by its prefix
      {"QP", "", "Vexa Pro"},
      {"0A-1", "", "Unknown device"},
      {"7-123", "", "Unknown device"},  // the dash is not the third character
      {"07123-4", "", "Unknown device"},
      {"Q", "", "Unknown device"},
      {"", "", "Unknown device"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(deviceName(def("/dev/ttyUSB0", true, c.serialNumber, c.device)), c.name) << c.serialNumber;

  // Eight older models, each a neutral name of the family.
  EXPECT_EQ(oldDevicesByProduct().size(), 8u);
  for (const auto& [prefix, name] : oldDevicesByProduct()) {
    EXPECT_EQ(prefix.size(), 2u);
    EXPECT_EQ(name.rfind("Vexa ", 0), 0u) << name;
  }
  // Nor does the model table read like a placeholder.
  for (uint32_t dev = 0; dev < c_ulDevCount; dev++)
    EXPECT_EQ(std::string(idGetNameForDev(dev)).find("model"), std::string::npos) << dev;
}

TEST(PortList, RowsAreFilteredAndNewestFirst) {
  const std::vector<tSerialDef> ports = {
      def("/dev/ttyS0", false),
      def("/dev/ttyUSB0", true, "07-00042", "", 921600),
      def("/dev/ttyUSB1", true, "QS0007", "", 3000000),
  };
  auto shown = visibleRows(ports, false);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].port, "/dev/ttyUSB1");
  EXPECT_EQ(shown[0].baud, "3000000");
  EXPECT_EQ(shown[0].serialNumber, "QS0007");
  EXPECT_EQ(shown[0].device, "Vexa Station");
  EXPECT_EQ(shown[1].port, "/dev/ttyUSB0");
  EXPECT_EQ(shown[1].baud, "921600");
  EXPECT_EQ(shown[1].device, idGetNameForDev(7));

  // A port without a receiver only with "Show all devices".
  auto all = visibleRows(ports, true);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[2].port, "/dev/ttyS0");
  EXPECT_EQ(all[2].baud, "115200");
  EXPECT_EQ(all[2].serialNumber, "");
  EXPECT_EQ(all[2].device, "Unknown device");

  EXPECT_TRUE(visibleRows({}, true).empty());
}

TEST(PortList, SelectionFollowsThePortName) {
  const auto rows = visibleRows({def("/dev/a", true), def("/dev/b", true), def("/dev/c", true)}, false);
  EXPECT_EQ(rowToSelect(rows, "/dev/b"), 1);
  EXPECT_EQ(rowToSelect(rows, "/dev/a"), 2);
  EXPECT_EQ(rowToSelect(rows, "/dev/gone"), 0);  // gone: the top row
  EXPECT_EQ(rowToSelect(rows, ""), 0);
  EXPECT_EQ(rowToSelect({}, "/dev/a"), -1);

  // With "Show all devices" only a receiver is offered on the list's own choice;
  // the user's pick of another port is kept.
  const auto all = visibleRows({def("/dev/rx", true), def("/dev/x", false), def("/dev/y", false)}, true);
  EXPECT_EQ(rowToSelect(all, ""), 2);
  EXPECT_EQ(rowToSelect(all, "/dev/x"), 1);
  EXPECT_EQ(rowToSelect(all, "/dev/gone"), 2);
  EXPECT_EQ(rowToSelect(visibleRows({def("/dev/x", false), def("/dev/y", false)}, true), ""), -1);
}

TEST(PortList, NothingFoundOnlyAfterAWholeRound) {
  const auto t0 = tPortSchedule::tClock::now();
  tSerialDef rx("/dev/b");
  rx.detected = true;
  struct {
    std::vector<tSerialDef> answers;  // what the probes of /dev/a and /dev/b find
    bool nothingFound;
  } const cases[] = {
      {{tSerialDef("/dev/a"), tSerialDef("/dev/b")}, true},
      {{tSerialDef("/dev/a"), rx}, false},
  };
  for (const auto& c : cases) {
    tPortSchedule sched(t0);
    auto names = [] { return std::vector<std::string>{"/dev/a", "/dev/b"}; };
    auto now = t0 + 500ms;
    ASSERT_EQ(sched.tick(now, names).kind, tStep::rescanned);
    for (const tSerialDef& answer : c.answers) {
      EXPECT_FALSE(sched.nothingFound());  // the round is not over
      now += 1s;
      const tStep probe = sched.tick(now, names);
      ASSERT_EQ(probe.kind, tStep::probe);
      sched.probeDone(probe.index, answer);
    }
    EXPECT_FALSE(sched.nothingFound());
    now += 1s;
    ASSERT_EQ(sched.tick(now, names).kind, tStep::rescanned);
    EXPECT_EQ(sched.nothingFound(), c.nothingFound);
  }
  // No ports at all: the second rescan ends an empty round.
  tPortSchedule empty(t0);
  auto none = [] { return std::vector<std::string>{}; };
  empty.tick(t0 + 500ms, none);
  EXPECT_FALSE(empty.nothingFound());
  empty.tick(t0 + 1500ms, none);
  EXPECT_TRUE(empty.nothingFound());
}

TEST(PortList, RescanKeepsOrderDropsVanishedAppendsNew) {
  tPortSchedule sched(tPortSchedule::tClock::now());
  sched.rescan({"/dev/a", "/dev/b", "/dev/c"});
  sched.rescan({"/dev/d", "/dev/c", "/dev/a"});
  std::vector<std::string> names;
  for (const tSerialDef& d : sched.ports()) names.push_back(d.port);
  EXPECT_EQ(names, (std::vector<std::string>{"/dev/a", "/dev/c", "/dev/d"}));
  sched.rescan({});
  EXPECT_TRUE(sched.ports().empty());
}

TEST(PortList, ScheduleRescansThenProbesOneAtATime) {
  const auto t0 = tPortSchedule::tClock::now();
  tPortSchedule sched(t0);
  std::vector<std::string> names = {"/dev/a", "/dev/b"};
  int queries = 0;
  auto query = [&] {
    ++queries;
    return names;
  };

  // The first step, 500 ms after the page was made, is a rescan.
  EXPECT_EQ(sched.tick(t0 + 499ms, query).kind, tStep::none);
  EXPECT_EQ(sched.tick(t0 + 500ms, query).kind, tStep::rescanned);
  EXPECT_EQ(queries, 1);
  ASSERT_EQ(sched.ports().size(), 2u);
  // Without a list update the next step waits a second, with one 500 ms.
  EXPECT_EQ(sched.nextProbe(), t0 + 1500ms);
  sched.listUpdated(t0 + 510ms);
  EXPECT_EQ(sched.tick(t0 + 1009ms, query).kind, tStep::none);

  tStep probe = sched.tick(t0 + 1010ms, query);
  ASSERT_EQ(probe.kind, tStep::probe);
  EXPECT_EQ(probe.index, 0u);
  EXPECT_EQ(probe.record.port, "/dev/a");
  EXPECT_TRUE(sched.pending());
  // While it runs, steps only redraw; no second probe starts.
  EXPECT_EQ(sched.tick(t0 + 2010ms, query).kind, tStep::waiting);
  EXPECT_EQ(sched.tick(t0 + 3010ms, query).kind, tStep::waiting);

  probe.record.detected = true;
  probe.record.serialNumber = "07-1";
  sched.probeDone(probe.index, probe.record);
  EXPECT_FALSE(sched.pending());
  EXPECT_TRUE(sched.ports()[0].detected);
  EXPECT_EQ(sched.probeIndex(), 1u);

  tStep second = sched.tick(t0 + 4010ms, query);
  ASSERT_EQ(second.kind, tStep::probe);
  EXPECT_EQ(second.record.port, "/dev/b");
  // A result for a port no longer at that index is not stored, but the turn moves on.
  tSerialDef stranger("/dev/x");
  stranger.detected = true;
  sched.probeDone(second.index, stranger);
  EXPECT_EQ(sched.ports()[1].port, "/dev/b");
  EXPECT_FALSE(sched.ports()[1].detected);

  // Every port had its turn: rescan, keeping what the probes found.
  names = {"/dev/c", "/dev/a"};
  EXPECT_EQ(sched.tick(t0 + 5010ms, query).kind, tStep::rescanned);
  ASSERT_EQ(sched.ports().size(), 2u);
  EXPECT_EQ(sched.ports()[0].port, "/dev/a");
  EXPECT_TRUE(sched.ports()[0].detected);
  EXPECT_EQ(sched.ports()[1].port, "/dev/c");
  EXPECT_EQ(sched.probeIndex(), 0u);
}

TEST(PortList, NoPortsMeansEveryStepIsARescan) {
  const auto t0 = tPortSchedule::tClock::now();
  tPortSchedule sched(t0);
  int queries = 0;
  auto none = [&] {
    ++queries;
    return std::vector<std::string>{};
  };
  for (int i = 0; i < 5; i++) {
    const auto now = t0 + 500ms + i * 500ms;
    EXPECT_EQ(sched.tick(now, none).kind, tStep::rescanned) << i;
    sched.listUpdated(now);
  }
  EXPECT_EQ(queries, 5);
  EXPECT_TRUE(sched.ports().empty());
}

}  // namespace
