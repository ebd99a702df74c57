/*
 * Keeps the known serial ports with their last probe results and decides, tick by tick, whether to
 * merge the port names anew or hand out one port for probing. tick gives its caller only a copy of
 * a record; the caller answers through probeDone, which stores the result and passes the turn on.
 * Until that call comes, later steps report waiting. The free functions turn the records into
 * rows, device names and a selection.
 */
#include "port_list.h"

#include <algorithm>
#include <cstdio>

#include "device/hardware_product_id.h"

namespace nDialog {

namespace {

tPortNameQuery& portNameQuery() {
  static tPortNameQuery s_fnQuery;
  return s_fnQuery;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

tPortNameQuery setPortNameQuery(tPortNameQuery query) {
  // A moved-from std::function holds an unspecified value, so the assignment that follows must
  // come before the next use of the query.
  tPortNameQuery previous = std::move(portNameQuery());
  portNameQuery() = std::move(query);
  return previous;
}

std::vector<std::string> queryPortNames() {
  const tPortNameQuery& query = portNameQuery();
  return query ? query() : tSerialDetector::queryPortNames();
}

const std::map<std::string, std::string>& oldDevicesByProduct() {
  static const std::map<std::string, std::string> mOldDevicesByProduct = {
      {"QA", "Vexa Classic"}, {"QB", "Vexa Classic Plus"}, {"QC", "Vexa Classic Duo"}, {"QF", "Vexa Flight"},
      {"QL", "Vexa Lite"},    {"QM", "Vexa Mini"},         {"QP", "Vexa Pro"},         {"QS", "Vexa Station"},
  };
  return mOldDevicesByProduct;
}

std::string deviceName(const tSerialDef& def) {
  if (!def.device.empty()) return def.device;
  const std::string& sn = def.serialNumber;
  // find returns 2 only if the first dash is the third character, so sn[0] and sn[1] exist when
  // they are read. "07-123" gives 0 * 10 + 7 = 7; an id without a name falls through to the prefix
  // lookup.
  if (sn.find('-') == 2 && isDigit(sn[0]) && isDigit(sn[1])) {
    const unsigned devId = unsigned(sn[0] - '0') * 10 + unsigned(sn[1] - '0');
    if (const char* name = idGetNameForDev(devId)) return name;
  }
  if (sn.size() >= 2) {
    auto it = oldDevicesByProduct().find(sn.substr(0, 2));
    if (it != oldDevicesByProduct().end()) return it->second;
  }
  return "Unknown device";
}

std::vector<tPortRow> visibleRows(const std::vector<tSerialDef>& ports, bool showAll) {
  std::vector<tPortRow> rows;
  for (auto it = ports.rbegin(); it != ports.rend(); ++it) {
    if (!it->detected && !showAll) continue;
    char baud[16];
    std::snprintf(baud, sizeof baud, "%d", (int)it->baud);
    rows.push_back({it->port, baud, it->serialNumber, deviceName(*it), it->detected});
  }
  return rows;
}

long rowToSelect(const std::vector<tPortRow>& rows, const std::string& rememberedPort) {
  for (size_t i = 0; i < rows.size(); i++)
    if (!rememberedPort.empty() && rows[i].port == rememberedPort) return (long)i;
  // A port where nothing answered is never offered on its own.
  for (size_t i = 0; i < rows.size(); i++)
    if (rows[i].detected) return (long)i;
  return -1;
}

constexpr std::chrono::milliseconds tPortSchedule::s_stepGap;
constexpr std::chrono::milliseconds tPortSchedule::s_afterListUpdate;

tPortSchedule::tStep tPortSchedule::tick(tClock::time_point now,
                                         const std::function<std::vector<std::string>()>& names) {
  tStep step;
  if (now < m_nextProbe) return step;
  m_nextProbe = now + s_stepGap;
  // The index passes the end after the last port's turn, and at once when the list is empty. With
  // three ports, 0 to 2 are probes and 3 is the rescan.
  if (m_probeIndex >= m_ports.size()) {
    m_probeIndex = 0;
    rescan(names());
    m_rescans++;
    step.kind = tStep::rescanned;
  } else if (m_pending) {
    step.kind = tStep::waiting;
  } else {
    m_pending = true;
    step.kind = tStep::probe;
    step.index = m_probeIndex;
    step.record = m_ports[m_probeIndex];
  }
  return step;
}

bool tPortSchedule::nothingFound() const {
  // The first rescan starts the first round; the second ends it.
  return m_rescans >= 2 && std::none_of(m_ports.begin(), m_ports.end(), [](const tSerialDef& d) { return d.detected; });
}

void tPortSchedule::probeDone(size_t index, const tSerialDef& record) {
  // A result for a port that has moved or gone is dropped, but the turn must still pass on, or
  // tick would report waiting for ever.
  if (index < m_ports.size() && m_ports[index].port == record.port) m_ports[index] = record;
  m_probeIndex++;
  m_pending = false;
}

void tPortSchedule::rescan(const std::vector<std::string>& names) {
  m_ports.erase(
      std::remove_if(m_ports.begin(), m_ports.end(),
                     [&](const tSerialDef& d) { return std::find(names.begin(), names.end(), d.port) == names.end(); }),
      m_ports.end());
  for (const std::string& name : names) {
    bool known = std::any_of(m_ports.begin(), m_ports.end(), [&](const tSerialDef& d) { return d.port == name; });
    if (!known) m_ports.emplace_back(name);
  }
}

}  // namespace nDialog
