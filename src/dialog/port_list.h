// The connection dialog's port list without its window: the ports known to the page
// with their last probe results, the probe schedule (a rescan when every port had its
// turn, else one probe at a time), the rows shown (filtered by "Show all devices",
// newest record on top) and the device names. Needs no display; the page
// (connection) runs the probes on its thread and shows the rows.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "device/serial_detector.h"

namespace nDialog {

using tSerialDef = tSerialDetector::tSerialDef;

// Where the page gets the machine's port names. Tests put their pseudo-terminal in
// the list, which the serial library never lists. Returns the query it replaced; an
// empty query restores tSerialDetector::queryPortNames. GUI thread only.
using tPortNameQuery = std::function<std::vector<std::string>()>;
tPortNameQuery setPortNameQuery(tPortNameQuery query);
std::vector<std::string> queryPortNames();

// Receivers of the older series, whose serial numbers carry no device id: the
// two-character serial-number prefix and the model name.
const std::map<std::string, std::string>& oldDevicesByProduct();

// The device column: the reported device text; else, for a serial number "NN-...",
// the model table's name of device id NN; else the older series' name of the first
// two characters; else "Unknown device".
std::string deviceName(const tSerialDef& def);

// One row of the list, column texts in order, and whether a receiver answered there.
struct tPortRow {
  std::string port;
  std::string baud;
  std::string serialNumber;
  std::string device;
  bool detected = false;
};

// The rows as the list shows them: detected records (every record with showAll),
// the last record on top.
std::vector<tPortRow> visibleRows(const std::vector<tSerialDef>& ports, bool showAll);

// The row to select after the list was updated: the row of the remembered port when
// it is still shown, else the top row of a detected receiver; -1 when there is none.
long rowToSelect(const std::vector<tPortRow>& rows, const std::string& rememberedPort);

// Which step the page takes next. GUI thread only.
class tPortSchedule {
 public:
  using tClock = std::chrono::steady_clock;

  // A step starts at most once a second; a list update moves the next one 500 ms ahead.
  static constexpr std::chrono::milliseconds s_stepGap{1000};
  static constexpr std::chrono::milliseconds s_afterListUpdate{500};

  struct tStep {
    enum tKind {
      none,       // too early: nothing happened
      rescanned,  // the port list was merged with the current names
      probe,      // start a probe of record (a copy of the port at index)
      waiting,    // a probe is still pending
    };
    tKind kind = none;
    size_t index = 0;
    tSerialDef record;
  };

  // The first step (a rescan) comes 500 ms after the page was made.
  explicit tPortSchedule(tClock::time_point now) : m_nextProbe(now + s_afterListUpdate) {}

  // The 10 ms tick. Every kind but none wants the list redrawn.
  tStep tick(tClock::time_point now, const std::function<std::vector<std::string>()>& names);
  // A probe came back: stored when index still holds the same port; the next port's turn.
  void probeDone(size_t index, const tSerialDef& record);
  // The list was redrawn.
  void listUpdated(tClock::time_point now) { m_nextProbe = now + s_afterListUpdate; }
  // Every port known at a rescan had its probe (a round ended with the next rescan)
  // and none of the ports now known holds a receiver.
  bool nothingFound() const;

  // Keeps the order of the known ports, drops those not among names, appends new
  // names in their order (each a fresh record).
  void rescan(const std::vector<std::string>& names);

  bool pending() const { return m_pending; }
  size_t probeIndex() const { return m_probeIndex; }
  tClock::time_point nextProbe() const { return m_nextProbe; }
  const std::vector<tSerialDef>& ports() const { return m_ports; }

 private:
  tClock::time_point m_nextProbe;
  std::vector<tSerialDef> m_ports;
  size_t m_probeIndex = 0;
  bool m_pending = false;
  int m_rescans = 0;
};

}  // namespace nDialog
