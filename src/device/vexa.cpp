/*
 * Drives a receiver by text: AT queries and commands go out over the serial port, and the replies
 * are picked out of whatever else the receiver streams. The mode changes rest on queryCmd, which
 * retries, and on writeThrice, which awaits no answer. runToConfig notes the port's rate in
 * m_savedBaud, and configToRun and abandonConfig use it to bring the port back; 0 means that no
 * rate was noted. A raised stop signal cuts pauses and queries short, while waitAfterReset sleeps
 * its full time.
 */
#include "vexa.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

const char* const s_szError = "AT+ERROR (Command not found)";
const char* const s_szOk = "AT+OK";
// Traffic between the help lines is skipped; a receiver that keeps streaming but never lists
// (or lists without its section headers) must not hold the caller, the GUI thread, for ever.
constexpr std::chrono::milliseconds s_cHelpReadLimit{5000};

void sleepMs(unsigned long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool startsWith(const std::string& s, const char* prefix) { return s.compare(0, strlen(prefix), prefix) == 0; }

std::atomic<int64_t> s_iLeastStoppableWaitMs{0};

}  // namespace

void tVexa::setLeastStoppableWait(std::chrono::milliseconds least) { s_iLeastStoppableWaitMs = least.count(); }

std::chrono::milliseconds tVexa::stoppableWait(std::chrono::milliseconds duration) {
  return std::max(duration, std::chrono::milliseconds(s_iLeastStoppableWaitMs.load()));
}

bool tVexa::pause(unsigned long ms) {
  if (!m_stop) {
    sleepMs(ms);
    return true;
  }
  return m_stop->sleepFor(stoppableWait(std::chrono::milliseconds(ms)));
}

// A receiver that obeyed the switch listens at kConfigBaud, so the request goes out at that rate
// before the port returns to the noted one. With no noted rate the port stays as it is.
void tVexa::abandonConfig() {
  if (m_savedBaud != 0) m_serial.changeBaud(kConfigBaud);
  writeThrice("AT+CONFIG=0");
  if (m_savedBaud != 0) m_serial.changeBaud(m_savedBaud);
}

bool tVexa::replyValue(const std::string& line, const std::string& head, std::string& value) {
  // The last match counts, since bytes ahead of the reply may hold the same text. With head
  // "AT+BOOT=", a line ending in "AT+BOOT=1" gives "1".
  const size_t at = line.rfind(head);
  if (at == std::string::npos) return false;
  value = line.substr(at + head.size());
  return true;
}

bool tVexa::isReply(const std::string& line, const std::string& reply) {
  return line.size() >= reply.size() && line.compare(line.size() - reply.size(), reply.size(), reply) == 0;
}

bool tVexa::queryCmd(const std::string& name, std::string& value) {
  // Done once for the whole query, not per attempt, so a late answer to the first attempt still
  // counts during the second.
  m_serial.flushInput();
  const std::string head = "AT+" + name + "=";
  const std::string query = "AT+" + name + "?";
  const auto window = m_stop ? stoppableWait(std::chrono::milliseconds(500)) : std::chrono::milliseconds(500);
  for (int attempt = 0; attempt < 5; attempt++) {
    if (stopped()) return false;
    if (!m_serial.reconnect() && !pause(300)) return false;
    m_serial.writeLine(query);
    const auto until = std::chrono::steady_clock::now() + window;
    std::string line;
    do {
      const int n = m_serial.readLineBefore(line, until, m_stop);
      if (n > 0 && replyValue(line, head, value)) return true;
      // The error reply ends this attempt, not the query: the next attempt follows at once, up to
      // five in all.
      if (n > 0 && isReply(line, s_szError)) break;
    } while (std::chrono::steady_clock::now() < until && !stopped());
  }
  return false;
}

bool tVexa::queryCmd(const std::string& name, bool& flag) {
  std::string value;
  if (!queryCmd(name, value)) return false;
  if (value == "1") {
    flag = true;
    return true;
  }
  if (value == "0") {
    flag = false;
    return true;
  }
  return false;
}

bool tVexa::isInConfig() {
  bool on = false;
  return queryCmd("CONFIG", on) && on;
}

bool tVexa::isInBoot() {
  bool on = false;
  return queryCmd("BOOT", on) && on;
}

bool tVexa::isInRun() {
  bool on = true;
  // Needs an actual "0" in reply: a receiver that stays silent is not taken to be in run mode.
  return queryCmd("CONFIG", on) && !on;
}

void tVexa::writeThrice(const std::string& line) {
  for (int i = 0; i < 3; i++) m_serial.writeLine(line);
}

// The switch is requested at the run-mode rate; the receiver then answers at kConfigBaud.
bool tVexa::runToConfig() {
  if (isInConfig()) return true;
  if (stopped()) return false;
  m_savedBaud = m_serial.getBaud();
  writeThrice("AT+CONFIG=1");
  // The receiver may already have obeyed when the stop comes, so it is asked back rather than left
  // in configuration mode.
  if (!pause(1000)) {
    abandonConfig();
    return false;
  }
  if (m_savedBaud != 0) m_serial.changeBaud(kConfigBaud);
  if (isInConfig()) return true;
  if (stopped()) {
    abandonConfig();
    return false;
  }
  // Still in run mode: keep reading its traffic at its own rate.
  if (m_savedBaud != 0) m_serial.changeBaud(m_savedBaud);
  return false;
}

bool tVexa::configToRun() {
  if (stopped()) {
    abandonConfig();
    return false;
  }
  if (!isInConfig()) {
    // Gone back on its own: the port must still follow it to the run-mode rate.
    if (m_savedBaud != 0) m_serial.changeBaud(m_savedBaud);
    return true;
  }
  writeThrice("AT+CONFIG=0");
  const bool waited = pause(200);
  if (m_savedBaud != 0) m_serial.changeBaud(m_savedBaud);
  return waited && !isInConfig();
}

bool tVexa::configToBoot() {
  if (isInBoot()) return true;
  writeThrice("AT+REBOOT_BOOTLOADER");
  waitAfterReset(2000);
  return isInBoot();
}

bool tVexa::bootToRun() {
  if (isInBoot()) {
    writeThrice("AT+LOCK=0");
    waitAfterReset(4000);
  }
  return isInRun();
}

bool tVexa::toBoot() {
  bool first = isInBoot();
  if (!isInBoot() && runToConfig()) return configToBoot();
  return first;
}

// Neither sleep looks at the stop signal: the 2000 of configToBoot takes at least 2300 ms in all,
// the 4000 of bootToRun at least 4300.
void tVexa::waitAfterReset(unsigned long ms) {
  m_serial.close();
  sleepMs(ms);
  m_serial.reconnect();
  sleepMs(300);
}

bool tVexa::setCmd(const std::string& name, const std::string& value) {
  // An "AT+OK" still waiting from an earlier command would otherwise pass for the answer to this
  // one.
  m_serial.flushInput();
  m_serial.writeLine("AT+" + name + "=" + value);
  return answeredOk(100);
}

bool tVexa::execCmd(const std::string& name, std::vector<std::string> args) {
  std::string cmd = "AT+" + name;
  for (auto& a : args) cmd += "," + a;
  m_serial.writeLine(cmd);
  return answeredOk(100);
}

bool tVexa::answeredOk(int limitMs) {
  // A limit of 100 on a port with a read time-out of 250 waits up to 250 ms.
  const int wait = std::max(limitMs, (int)m_serial.readTimeout());
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait);
  std::string line, text;
  while (std::chrono::steady_clock::now() < until && !stopped()) {
    if (m_serial.readLineBefore(line, until, m_stop) < 0) return false;
    if (isReply(line, s_szOk)) return true;
    if (replyValue(line, "AT+ERROR", text)) return false;
  }
  return false;
}

bool tVexa::getFirmwareVersion(_tVersion& version) {
  std::string value;
  return queryCmd("FIRMWARE_VERSION", value) && parseFirmwareVersion(value, version);
}

bool tVexa::parseFirmwareVersion(const std::string& value, _tVersion& version) {
  // Digits first: no sign, no blanks.
  if (value.empty() || value[0] < '0' || value[0] > '9') return false;
  uint32_t number = 0;
  auto res = std::from_chars(value.data(), value.data() + value.size(), number);
  // A number above 4294967295 fails here, before version is touched.
  if (res.ec != std::errc()) return false;
  version.number = number;
  std::memset(version.text, 0, sizeof version.text);
  size_t open = value.find('('), close = value.find(')');
  // A ")" ahead of the "(" counts as no text at all.
  if (open == std::string::npos || close == std::string::npos || close < open) return true;
  // "12(abc)" has open at 2 and close at 6, so 3 characters are copied. A text as long as the
  // field or longer fills it and leaves no terminating zero.
  size_t n = std::min(close - open - 1, sizeof version.text);
  std::memcpy(version.text, value.data() + open + 1, n);
  return true;
}

std::vector<tSettingDescription> tVexa::getSettingDescriptions() {
  std::vector<tSettingDescription> list;
  m_serial.flushInput();
  m_serial.writeLine("AT+HELP");
  std::string line;
  const auto until = std::chrono::steady_clock::now() + s_cHelpReadLimit;
  // A read that brings no line within limitMs, or the overall limit running out, ends either loop
  // below, so the list returned may be partial or empty.
  auto nextLine = [&](int limitMs) {
    return std::chrono::steady_clock::now() < until && m_serial.readLineWithin(line, limitMs, m_stop) > 0;
  };
  while (nextLine(1000) && !startsWith(line, "SETTINGS:")) {
  }
  while (nextLine(500) && !startsWith(line, "COMMANDS:")) {
    tSettingDescription d;
    if (parseSettingLine(line, d)) list.push_back(std::move(d));
  }
  // Reading stopped at the commands heading; what has arrived behind it is dropped so that it
  // cannot mix with later replies.
  m_serial.flushInput();
  return list;
}

// The "[...]" marker is stepped over so that its bracket is not taken for the description's. In
// "AT+RATE=[...] [Output rate]" the marker is at 8, the search goes on from 13, and the
// description is "Output rate"; the "=" at 7 gives the 4-character name "RATE". Without "=", the
// name is all that follows "AT+".
bool tVexa::parseSettingLine(std::string line, tSettingDescription& setting) {
  size_t at = line.find("AT+");
  if (at == std::string::npos) return false;
  line.erase(0, at);
  size_t from = 0;
  size_t marker = line.find("[...]");
  if (marker != std::string::npos) from = marker + 5;
  size_t open = line.find('[', from);
  size_t begin = open == std::string::npos ? 0 : open + 1;
  size_t end = line.find(']', begin);
  setting.description = line.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
  size_t eq = line.find('=');
  setting.name = line.substr(3, eq == std::string::npos ? std::string::npos : eq - 3);
  return true;
}
