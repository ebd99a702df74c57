#include "sim_receiver.h"

#include <errno.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace nTest {

namespace {

bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

}  // namespace

tSimReceiver::tSimReceiver(bool streaming) : m_start(tClock::now()) {
  m_streaming = streaming;
  // clang-format off
  m_values = {{"SERIAL_NUMBER", "0312345678"},
              {"BAUDRATE", "0"},
              {"DEVICE", "Vexa Sim"},
              {"FIRMWARE_VERSION", "10203 (sim)"},
              {"GNSS", "1"},
              {"SQUAWK", "7000"}};
  // clang-format on
  m_commands = {"SETTINGS_DEFAULT"};
  m_info = {"Device: Vexa Sim", "Serial number: 0312345678", "Firmware: 1.2.3 (sim)"};
  m_help = {"Vexa Sim command list",
            "SETTINGS:",
            "AT+GNSS=<0..1> [GNSS receiver on]",
            "AT+SQUAWK=<0..7777> [...] [Squawk code] of the own aircraft",
            "AT+BAUDRATE=<0..2> [Line speed: 0 115200, 1 921600, 2 3000000]",
            "COMMANDS:",
            "AT+SETTINGS_DEFAULT [Restore defaults]",
            "AT+INFO [Device information]"};
  m_trafficIds = {"4CA1B2", "3C6DD5", "A0B1C2"};
  m_lastAircraft = m_lastTime = m_start;
  m_marks.push_back({0, m_pty.baud()});
  m_watcher = std::thread([this] { watch(); });
  m_thread = std::thread([this] { loop(); });
}

tSimReceiver::~tSimReceiver() {
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_stop = true;
  }
  m_thread.join();
  m_watchStop = true;
  m_watcher.join();
}

std::string tSimReceiver::path() const { return m_pty.path(); }

void tSimReceiver::setValue(const std::string& name, const std::string& value) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_values[name] = value;
}

bool tSimReceiver::getValue(const std::string& name, std::string& value) const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto it = m_values.find(name);
  if (it == m_values.end()) return false;
  value = it->second;
  return true;
}

void tSimReceiver::eraseValue(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_values.erase(name);
}

void tSimReceiver::setMode(tMode mode) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_mode = mode;
}

tSimReceiver::tMode tSimReceiver::mode() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_mode;
}

void tSimReceiver::setBehaviour(tBehaviour b) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_behaviour = b;
}

void tSimReceiver::setStreaming(bool on) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_streaming = on;
}

void tSimReceiver::setStrictBaud(bool on) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_strict = on;
}

void tSimReceiver::setTrafficBeforeReply(bool on) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_trafficFirst = on;
}

void tSimReceiver::setInfoLines(std::vector<std::string> lines) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_info = std::move(lines);
}

void tSimReceiver::setHelpLines(std::vector<std::string> lines) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_help = std::move(lines);
}

void tSimReceiver::setSerialNumberInBoot(bool on) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_snInBoot = on;
}

void tSimReceiver::setBootQueryInRun(bool answered) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_bootQueryInRun = answered;
}

void tSimReceiver::setReplugOnReset(bool on) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_replugOnReset = on;
}

void tSimReceiver::setReading(bool on) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_reading = on;
}

void tSimReceiver::setLineHandler(tLineHandler handler) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_lineHandler = std::move(handler);
}

void tSimReceiver::setPacketHandler(tPacketHandler handler) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_packetHandler = std::move(handler);
}

void tSimReceiver::unplug() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  unplugPty();
  m_lineIn.clear();
  m_inPacket = false;
  m_replugPending = false;
}

void tSimReceiver::replug() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  plugPty();
}

void tSimReceiver::plugPty() {
  std::lock_guard<std::mutex> rx(m_rxMutex);
  if (m_pty.plugged()) return;
  m_pty.plug();
  m_marks.assign(1, tRateMark{m_received, m_pty.baud()});
}

void tSimReceiver::unplugPty() {
  std::lock_guard<std::mutex> rx(m_rxMutex);
  m_pty.unplug();
  m_marks.clear();
}

bool tSimReceiver::plugged() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_pty.plugged();
}

uint32_t tSimReceiver::portBaud() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_pty.baud();
}

uint32_t tSimReceiver::runBaud() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto it = m_values.find("BAUDRATE");
  if (it != m_values.end()) {
    if (it->second == "1") return 921600;
    if (it->second == "2") return 3000000;
  }
  return 115200;
}

uint32_t tSimReceiver::modeBaud() const { return m_mode == tMode::run ? runBaud() : kConfigBaud; }

bool tSimReceiver::speedMatches() const { return !m_strict || m_pty.baud() == modeBaud(); }

void tSimReceiver::noteRate() {
  if (!m_pty.plugged()) return;
  // A rate read on both sides of the count held while the count was taken.
  for (;;) {
    const uint32_t before = m_pty.baud();
    int waiting = 0;
    if (ioctl(m_pty.master(), FIONREAD, &waiting) != 0) return;
    const uint32_t baud = m_pty.baud();
    if (baud != before) continue;
    const uint64_t pos = m_received + (uint64_t)waiting;
    if (m_marks.empty() || m_marks.back().baud != baud || m_marks.back().pos < pos) m_marks.push_back({pos, baud});
    return;
  }
}

void tSimReceiver::watch() {
  while (!m_watchStop) {
    {
      std::lock_guard<std::mutex> rx(m_rxMutex);
      noteRate();
    }
    usleep(1000);
  }
}

// --- output ---

void tSimReceiver::writeMaster(const uint8_t* data, size_t n, bool mustArrive) {
  if (!m_pty.plugged() || !speedMatches()) return;
  auto deadline = tClock::now() + std::chrono::milliseconds(100);
  size_t done = 0;
  while (done < n) {
    ssize_t w = ::write(m_pty.master(), data + done, n - done);
    if (w > 0) {
      done += (size_t)w;
      continue;
    }
    if (w < 0 && errno != EAGAIN && errno != EINTR) return;
    // A full line: traffic is dropped as a real receiver would; replies wait a little.
    if (!mustArrive || tClock::now() > deadline) return;
    usleep(1000);
  }
}

void tSimReceiver::sendRaw(const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  writeMaster(bytes.data(), bytes.size(), true);
}

void tSimReceiver::sendRaw(const std::string& bytes) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  writeMaster(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), true);
}

void tSimReceiver::sendLine(const std::string& text) { sendRaw(text + "\r\n"); }

uint16_t tSimReceiver::crc16(const uint8_t* data, size_t length) {
  // CRC-16/XMODEM, table-free.
  uint16_t crc = 0;
  for (size_t i = 0; i < length; i++) {
    crc = (uint16_t)(crc ^ (data[i] << 8));
    for (int k = 0; k < 8; k++) crc = (uint16_t)((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

std::vector<uint8_t> tSimReceiver::encodePacket(uint8_t dir, uint8_t cmd, const std::vector<uint8_t>& payload,
                                                int64_t checksum) {
  uint32_t sum = checksum < 0 ? crc16(payload.data(), payload.size()) : (uint32_t)checksum;
  // clang-format off
  std::vector<uint8_t> body = {dir, cmd, (uint8_t)(payload.size() & 0xFF), (uint8_t)(payload.size() >> 8),
                               (uint8_t)sum, (uint8_t)(sum >> 8), (uint8_t)(sum >> 16), (uint8_t)(sum >> 24)};
  // clang-format on
  body.insert(body.end(), payload.begin(), payload.end());
  std::vector<uint8_t> out = {0xC0};
  for (uint8_t b : body) {
    if (b == 0xC0) {
      out.push_back(0xDB);
      out.push_back(0xDC);
    } else if (b == 0xDB) {
      out.push_back(0xDB);
      out.push_back(0xDD);
    } else {
      out.push_back(b);
    }
  }
  out.push_back(0xC0);
  return out;
}

void tSimReceiver::sendPacket(uint8_t dir, uint8_t cmd, const std::vector<uint8_t>& payload) {
  sendRaw(encodePacket(dir, cmd, payload));
}

// --- log ---

int64_t tSimReceiver::nowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(tClock::now() - m_start).count();
}

void tSimReceiver::addEntry(tEntry entry) {
  m_log.push_back(std::move(entry));
  m_changed.notify_all();
}

std::vector<tSimReceiver::tEntry> tSimReceiver::entries() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_log;
}

std::vector<std::string> tSimReceiver::lines() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  std::vector<std::string> out;
  for (auto& e : m_log)
    if (!e.isPacket) out.push_back(e.line);
  return out;
}

std::vector<tSimReceiver::tPacket> tSimReceiver::packets() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  std::vector<tPacket> out;
  for (auto& e : m_log)
    if (e.isPacket) out.push_back(e.packet);
  return out;
}

size_t tSimReceiver::countLine(const std::string& line) const {
  size_t n = 0;
  for (auto& l : lines()) n += l == line;
  return n;
}

void tSimReceiver::clearLog() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_log.clear();
}

bool tSimReceiver::waitFor(const std::function<bool(const std::vector<std::string>&)>& pred, int timeoutMs) const {
  auto deadline = tClock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock<std::recursive_mutex> lock(m_mutex);
  for (;;) {
    if (pred(lines())) return true;
    if (m_changed.wait_until(lock, deadline) == std::cv_status::timeout) return pred(lines());
  }
}

bool tSimReceiver::waitForLine(const std::string& line, int timeoutMs, size_t count) const {
  return waitFor(
      [&](const std::vector<std::string>& ls) {
        size_t n = 0;
        for (auto& l : ls) n += l == line;
        return n >= count;
      },
      timeoutMs);
}

std::vector<std::string> tSimReceiver::trafficSent() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_trafficSent;
}

uint64_t tSimReceiver::bytesLost() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_lost;
}

// --- the receiver ---

void tSimReceiver::loop() {
  for (;;) {
    {
      std::lock_guard<std::recursive_mutex> lock(m_mutex);
      if (m_stop) return;
      pump();
    }
    usleep(2000);
  }
}

std::string tSimReceiver::nextTrafficLine() {
  const std::string& id = m_trafficIds[m_nextTraffic++ % m_trafficIds.size()];
  return "#A:" + id + ",0,SIM" + id.substr(0, 4) +
         ",1000,48.35391,11.78609,32025,353,404,-1088,567,542,60,FFF,32025,3,CAFE";
}

void tSimReceiver::pump() {
  auto now = tClock::now();
  if (m_replugPending && now >= m_replugAt) {
    m_replugPending = false;
    plugPty();
  }
  if (!m_pty.plugged()) return;

  // Bytes of one stretch between two rate notes, and the rates they may have been written at.
  struct tStretch {
    size_t from, to;
    uint32_t before, after;
  };
  uint8_t buf[4096];
  while (m_reading) {
    std::vector<tStretch> stretches;
    ssize_t n;
    {
      std::lock_guard<std::mutex> rx(m_rxMutex);
      n = ::read(m_pty.master(), buf, sizeof buf);
      if (n <= 0) break;
      const uint64_t start = m_received;
      m_received += (uint64_t)n;
      noteRate();  // every byte read lies before this note
      for (size_t i = 0; i < m_marks.size(); ++i) {
        const uint64_t low = i ? m_marks[i - 1].pos : 0, high = m_marks[i].pos;
        const uint64_t from = std::max(low, start), to = std::min(high, m_received);
        if (from >= to) continue;
        const uint32_t before = i ? m_marks[i - 1].baud : m_marks[i].baud;
        stretches.push_back({(size_t)(from - start), (size_t)(to - start), before, m_marks[i].baud});
      }
      // Past the last note only when the count could not be taken: the rate now.
      const uint64_t noted = m_marks.empty() ? start : std::max(start, m_marks.back().pos);
      if (noted < m_received) {
        const uint32_t last = m_marks.empty() ? m_pty.baud() : m_marks.back().baud;
        stretches.push_back({(size_t)(noted - start), (size_t)n, last, m_pty.baud()});
      }
      while (m_marks.size() > 1 && m_marks[1].pos <= m_received) m_marks.pop_front();
    }
    for (const auto& st : stretches) {
      // Judged as the receiver would have met them: in the mode the bytes before left it in.
      const uint32_t want = modeBaud();
      const bool matches = st.after == want || st.before == want;
      if (m_strict && !matches) {
        m_lost += st.to - st.from;
        continue;
      }
      m_feedBaud = matches && st.after != want ? st.before : st.after;
      for (size_t i = st.from; i < st.to; i++) feed(buf[i]);
      if (!m_pty.plugged()) return;  // a handler reset the device
    }
  }

  auto sendTraffic = [&](const std::string& line) {
    std::string out = line + "\r\n";
    writeMaster(reinterpret_cast<const uint8_t*>(out.data()), out.size(), false);
    m_trafficSent.push_back(line);
  };
  if (m_behaviour == tBehaviour::garbage) {
    std::string noise(64, 0);
    for (auto& c : noise) {
      m_seed = m_seed * 1103515245u + 12345u;
      c = (char)(m_seed >> 16);
    }
    writeMaster(reinterpret_cast<const uint8_t*>(noise.data()), noise.size(), false);
  } else if (m_behaviour == tBehaviour::talking) {
    if (now - m_lastTalk >= std::chrono::milliseconds(10)) {
      m_lastTalk = now;
      std::string chunk(115, 0);
      for (auto& c : chunk) {
        m_seed = m_seed * 1103515245u + 12345u;
        c = (char)('!' + (m_seed >> 16) % 94);  // printable only: no CR, no LF
      }
      writeMaster(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size(), false);
    }
  } else if (m_behaviour == tBehaviour::flood) {
    for (int i = 0; i < 20; i++) sendTraffic(nextTrafficLine());
  } else if (m_streaming && m_mode == tMode::run && m_behaviour != tBehaviour::silent) {
    if (now - m_lastTime >= std::chrono::seconds(1)) {
      m_lastTime = now;
      sendTraffic("#T:" + std::to_string((long long)time(nullptr)) + ",00");
    }
    if (now - m_lastAircraft >= std::chrono::milliseconds(100)) {
      m_lastAircraft = now;
      sendTraffic(nextTrafficLine());
    }
  }
}

void tSimReceiver::feed(uint8_t b) {
  if (m_inPacket) {
    if (b == 0xC0) {
      if (m_packetIn.empty()) return;  // back-to-back frame bytes
      finishPacket();
      m_inPacket = false;
    } else if (m_packetIn.size() < 70000) {
      m_packetIn.push_back(b);
    }
    return;
  }
  if (b == 0xC0) {
    m_inPacket = true;
    m_packetIn.clear();
    return;
  }
  if (b == '\r' || b == '\n') {
    if (!m_lineIn.empty()) {
      std::string line;
      line.swap(m_lineIn);
      handleLine(line);
    }
    return;
  }
  if (m_lineIn.size() < 4096) m_lineIn += (char)b;
}

void tSimReceiver::finishPacket() {
  tEntry e{nowMs(), m_mode, m_feedBaud, true, {}, {}};
  std::vector<uint8_t> body;
  bool escapeOk = true;
  for (size_t i = 0; i < m_packetIn.size(); i++) {
    uint8_t b = m_packetIn[i];
    if (b == 0xDB && i + 1 < m_packetIn.size()) {
      uint8_t n = m_packetIn[++i];
      // clang-format off
      if (n == 0xDC) body.push_back(0xC0);
      else if (n == 0xDD) body.push_back(0xDB);
      else escapeOk = false;
      // clang-format on
    } else {
      body.push_back(b);
    }
  }
  tPacket& p = e.packet;
  if (body.size() >= 8) {
    p.dir = body[0];
    p.cmd = body[1];
    size_t len = body[2] | (body[3] << 8);
    p.checksum = body[4] | (body[5] << 8) | (body[6] << 16) | ((uint32_t)body[7] << 24);
    p.payload.assign(body.begin() + 8, body.end());
    p.lengthOk = escapeOk && len == p.payload.size();
    p.checksumOk = p.lengthOk && p.checksum == crc16(p.payload.data(), p.payload.size());
  }
  addEntry(e);
  if (m_behaviour == tBehaviour::silent || m_behaviour == tBehaviour::garbage || m_behaviour == tBehaviour::talking)
    return;
  if (m_packetHandler) m_packetHandler(*this, p);
}

void tSimReceiver::reply(const std::string& text) {
  if (m_trafficFirst && m_mode != tMode::boot) {
    std::string t = nextTrafficLine();
    m_trafficSent.push_back(t);
    sendLine(t);
  }
  sendLine(text);
}

void tSimReceiver::changeMode(tMode mode) {
  if (mode == tMode::run && m_mode != tMode::run) m_lastAircraft = m_lastTime = tClock::now();
  m_mode = mode;
}

// Leaving or entering the bootloader resets the receiver; a USB receiver then re-enumerates.
void tSimReceiver::resetDevice() {
  if (!m_replugOnReset) return;
  unplugPty();
  m_lineIn.clear();
  m_inPacket = false;
  m_replugPending = true;
  m_replugAt = tClock::now() + std::chrono::milliseconds(500);
}

void tSimReceiver::handleLine(const std::string& line) {
  addEntry(tEntry{nowMs(), m_mode, m_feedBaud, false, line, {}});
  if (m_lineHandler && m_lineHandler(*this, line)) return;
  switch (m_behaviour) {
    case tBehaviour::silent:
    case tBehaviour::garbage:
    case tBehaviour::talking:
      return;
    case tBehaviour::errorAlways:
      if (startsWith(line, "AT+")) reply(kError);
      return;
    default:
      handleBuiltIn(line);
  }
}

void tSimReceiver::handleBuiltIn(const std::string& line) {
  if (!startsWith(line, "AT+")) return;
  std::string body = line.substr(3);
  bool boot = m_mode == tMode::boot;

  if (!body.empty() && body.back() == '?') {
    std::string name = body.substr(0, body.size() - 1);
    if (name == "BOOT" && !boot && !m_bootQueryInRun) return;
    if (name == "BOOT") return reply(std::string("AT+BOOT=") + (boot ? "1" : "0"));
    if (boot && !(name == "SERIAL_NUMBER" && m_snInBoot)) return reply(kError);
    if (name == "CONFIG") return reply(std::string("AT+CONFIG=") + (m_mode == tMode::config ? "1" : "0"));
    auto it = m_values.find(name);
    if (it == m_values.end()) return reply(kError);
    return reply("AT+" + name + "=" + it->second);
  }

  size_t eq = body.find('=');
  if (eq != std::string::npos) {
    std::string name = body.substr(0, eq), value = body.substr(eq + 1);
    if (name == "CONFIG") {
      if (value == "1" && m_mode == tMode::run) changeMode(tMode::config);
      if (value == "0" && m_mode == tMode::config) changeMode(tMode::run);
      return;
    }
    if (name == "LOCK") {
      if (value == "0" && boot) {
        changeMode(tMode::run);
        resetDevice();
      }
      return;
    }
    if (boot) return reply(kError);
    // A line rate outside its table is refused; the receiver keeps the rate it has.
    if (name == "BAUDRATE" && value != "0" && value != "1" && value != "2") return reply(kError);
    m_values[name] = value;
    return reply("AT+OK");
  }

  std::string name = body.substr(0, body.find(','));
  if (name == "REBOOT_BOOTLOADER") {
    if (!boot) {
      changeMode(tMode::boot);
      resetDevice();
    }
    return;
  }
  if (boot) return reply(kError);
  if (name == "INFO") {
    for (auto& l : m_info) sendLine(l);
    return;
  }
  if (name == "HELP") {
    for (auto& l : m_help) sendLine(l);
    return;
  }
  if (m_commands.count(name)) return reply("AT+OK");
  reply(kError);
}

std::vector<std::string> collapseRepeats(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (auto& l : lines)
    if (out.empty() || out.back() != l) out.push_back(l);
  return out;
}

}  // namespace nTest
