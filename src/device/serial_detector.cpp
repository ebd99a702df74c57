#include "serial_detector.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <stdexcept>
#include <thread>

#include "bit_processing.h"
#include "crc.h"
#include "src/serial.h"
#include "slip.h"
#include "slip_packet.h"
#include "utils.h"
#include "vexa.h"

namespace {

using namespace std::chrono_literals;

const char* const s_szManagementPort = "Active Management Technology";
// How long the probe waits for a byte, or for a whole line, to come.
constexpr std::chrono::milliseconds s_cProbeRead{200};
// The port's own time-out, the longest any one read call blocks: reads are cut into
// calls this short so that a probe told to stop notices it soon.
constexpr uint16_t s_uReadCallMs = 25;
// The hello answer's CRC covers the status word and the 76 bytes of the original hello.
constexpr size_t s_uHelloCrcBytes = 80;
constexpr size_t s_uHeaderBytes = 8;

std::vector<std::string> sortedEntries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

void addOnce(std::vector<std::string>& names, const std::string& name) {
  if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

bool stopped(const tStopSignal* stop) { return stop && stop->raised(); }

// Sleeps; false (at once) when told to stop.
bool pause(const tStopSignal* stop, std::chrono::milliseconds duration) {
  if (!stop) {
    std::this_thread::sleep_for(duration);
    return true;
  }
  return stop->sleepFor(tVexa::stoppableWait(duration));
}

std::unique_ptr<tSerial> openProbe(const std::string& port, uint32_t baud) {
  auto serial = std::make_unique<tSerial>(port, (int)baud, s_uReadCallMs);
  if (!serial->isOpen()) throw std::runtime_error("port not open");
  return serial;
}

// One byte that comes within s_cProbeRead; false on a port error or when told to stop.
bool readProbeByte(tSerial& serial, uint8_t* byte, const tStopSignal* stop) {
  const auto until = std::chrono::steady_clock::now() + s_cProbeRead;
  // Asked before each byte: a port that keeps talking must not hold a stop off.
  while (!stopped(stop)) {
    if (serial.readByte(byte)) return true;
    if (!serial.isOpen() || std::chrono::steady_clock::now() >= until) return false;
  }
  return false;
}

// One line ended within s_cProbeRead: its length, 0 when none came (a port that talks
// without line ends gives none either) or when told to stop, -1 on a port error.
int readProbeLine(tSerial& serial, std::string& line, const tStopSignal* stop) {
  return serial.readLineBefore(line, std::chrono::steady_clock::now() + s_cProbeRead, stop);
}

// The configuration-mode probe at one rate. True when the loop is done with this rate's
// answer (whatever BAUDRATE gave), or was told to stop; false to try the next rate.
bool probeConfig(tSerialDetector::tSerialDef& def, uint32_t rate, const tStopSignal* stop) {
  std::unique_ptr<tSerial> serial = openProbe(def.port, rate);
  tVexa vexa(*serial, stop);
  // Told to stop once the switch may have gone out: the receiver is asked back to run
  // mode in the rate configuration mode speaks, without waiting for it.
  auto abandon = [&] {
    serial->changeBaud(tSerialDetector::kBaudRates[0]);
    vexa.configToRun();  // stopped: it only writes the request
    return true;
  };
  for (int i = 0; i < 3; i++) {
    serial->writeLine("AT+CONFIG=1");
    if (!pause(stop, 20ms)) return abandon();
  }
  if (!pause(stop, 100ms)) return abandon();
  // Configuration mode speaks the first rate, whichever rate switched it on.
  serial->changeBaud(tSerialDetector::kBaudRates[0]);
  serial->flushInput();

  if (!vexa.isInConfig()) return stopped(stop) ? abandon() : false;
  if (!vexa.queryCmd("SERIAL_NUMBER", def.serialNumber)) return stopped(stop) ? abandon() : false;

  std::string value;
  if (vexa.queryCmd("BAUDRATE", value)) {
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (end == value.data()) throw std::invalid_argument("BAUDRATE is not a number");
    // An out-of-range number is as good as any other index past the list.
    if (ec == std::errc() && n < std::size(tSerialDetector::kBaudRates)) {
      def.baud = tSerialDetector::kBaudRates[n];
      def.detected = true;
    }
  } else if (!stopped(stop)) {
    def.baud = tSerialDetector::kBaudRates[0];
    def.detected = true;
  }
  if (!vexa.queryCmd("DEVICE", def.device)) def.device.clear();
  vexa.configToRun();
  return true;
}

// Reads the hello reply after the request went out: up to its frame start, then its body
// un-escaped up to the closing frame byte. Bounded in time and in size; false when either
// bound is reached, a byte does not come within the probe's read time, or when told to stop.
bool readHelloReply(tSerial& serial, std::vector<uint8_t>& body, const tStopSignal* stop) {
  const auto deadline = std::chrono::steady_clock::now() + tSerialDetector::kHelloDeadline;
  uint8_t b = 0;
  do {
    if (std::chrono::steady_clock::now() > deadline || !readProbeByte(serial, &b, stop)) return false;
  } while (b != SLIP_END);

  body.clear();
  bool escaped = false;
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline || !readProbeByte(serial, &b, stop)) return false;
    if (escaped) {
      escaped = false;
      if (b == SLIP_ESC_END) {
        body.push_back(SLIP_END);
      } else if (b == SLIP_ESC_ESC) {
        body.push_back(SLIP_ESC);
      } else {
        body.push_back(SLIP_ESC);
        body.push_back(b);
      }
    } else if (b == SLIP_ESC) {
      escaped = true;
      continue;
    } else if (b == SLIP_END) {
      return true;
    } else {
      body.push_back(b);
    }
    // Room for the closing frame byte is part of the bound.
    if (body.size() + 1 >= tSerialDetector::kHelloBufferSize) return false;
  }
}

// The bootloader probe; true when a bootloader answered.
bool probeBootloader(tSerialDetector::tSerialDef& def, const tStopSignal* stop) {
  std::unique_ptr<tSerial> serial = openProbe(def.port, tSerialDetector::kBaudRates[0]);
  serial->writeLine("AT+BOOT?");
  std::string line;
  if (readProbeLine(*serial, line, stop) < 0 || !tVexa::isReply(line, "AT+BOOT=1") || stopped(stop)) return false;
  def.inBootloader = true;

  // Hello: direction 0, command 0, no payload, checksum 0.
  const uint8_t hello[10] = {SLIP_END, 0, 0, 0, 0, 0, 0, 0, 0, SLIP_END};
  serial->write(hello, sizeof hello);
  std::vector<uint8_t> body;
  if (!readHelloReply(*serial, body, stop)) return false;

  // Only what arrived counts: a reply too short for the checked bytes is a mismatch.
  bool crcMatches = false;
  uint32_t productId = 0, hardwareId = 0;
  if (body.size() >= s_uHeaderBytes + s_uHelloCrcBytes) {
    const uint8_t* payload = body.data() + s_uHeaderBytes;
    crcMatches = crc16(0x1021, 0, payload, (int16_t)s_uHelloCrcBytes) == bpReadLe32(body.data() + 4);
    productId = bpReadLe32(payload + 24);
    hardwareId = bpReadLe32(payload + 28);
  }

  serial->writeLine("AT+SERIAL_NUMBER?");
  const bool answered =
      readProbeLine(*serial, line, stop) >= 0 && tVexa::replyValue(line, "AT+SERIAL_NUMBER=", def.serialNumber);
  if (!answered)
    def.serialNumber =
        crcMatches ? nUtils::string_format("%02X%02Xxxxxxx", (unsigned)productId, (unsigned)hardwareId) : "xxxxxxxxxx";
  def.detected = true;
  def.baud = tSerialDetector::kBaudRates[0];
  return true;
}

}  // namespace

constexpr uint32_t tSerialDetector::kBaudRates[];

std::vector<std::string> tSerialDetector::mergePortNames(std::vector<tPortEntry> listed,
                                                         const std::vector<std::string>& extra) {
  for (const std::string& name : extra) {
    if (name.empty()) continue;
    bool known = std::any_of(listed.begin(), listed.end(), [&](const tPortEntry& e) { return e.port == name; });
    if (!known) listed.push_back({name, "", "n/a"});
  }
  std::vector<std::string> names;
  for (const tPortEntry& e : listed)
    if (e.description.find(s_szManagementPort) == std::string::npos) names.push_back(e.port);
  return names;
}

std::vector<std::string> tSerialDetector::systemPortNames(const std::string& ttyClassDir, const std::string& devDir,
                                                          const std::string& byIdDir) {
  std::vector<std::string> names;
  for (const std::string& tty : sortedEntries(ttyClassDir)) {
    const std::string node = devDir + "/" + tty;
    if (exists(ttyClassDir + "/" + tty + "/device") && exists(node)) addOnce(names, node);
  }
  for (const std::string& link : sortedEntries(byIdDir)) {
    char target[PATH_MAX];
    if (realpath((byIdDir + "/" + link).c_str(), target)) addOnce(names, target);
  }
  return names;
}

std::vector<std::string> tSerialDetector::queryPortNames() {
  std::vector<tPortEntry> listed;
  try {
    for (const serial::PortInfo& info : serial::list_ports())
      listed.push_back({info.port, info.description, info.hardware_id});
  } catch (...) {
    // The system's own list below still stands.
  }
  return mergePortNames(std::move(listed), systemPortNames());
}

tSerialDetector::tSerialDef tSerialDetector::detectPort(const tSerialDef& input, const tStopSignal* stop) const {
  if (std::chrono::system_clock::now() - input.lastCheck < kProbeGuard) return input;

  tSerialDef def = input;
  def.detected = false;
  try {
    for (uint32_t rate : kBaudRates)
      if (stopped(stop) || probeConfig(def, rate, stop)) break;
    if (!def.detected && !stopped(stop)) probeBootloader(def, stop);
  } catch (...) {
    def.detected = false;
  }
  // What a stopped probe found is not complete.
  if (stopped(stop)) def.detected = false;
  if (!def.detected) {
    def.baud = kBaudRates[0];
    def.inBootloader = false;
    def.device.clear();
    def.serialNumber.clear();
  }
  def.lastCheck = std::chrono::system_clock::now();
  return def;
}
