/*
 * Plays a receiver on the master side of a pseudo-terminal, so that a host program can talk to it
 * as to a serial port. One thread runs pump() every 2 ms: it reads what the host wrote, feeds it
 * octet by octet into text lines or 0xC0-framed packets, logs and answers them, then sends traffic
 * as text or binary frames. A second thread samples the port's line rate, so that received octets
 * can be judged by the speed they were written at. m_mutex guards the simulated state and
 * m_rxMutex the receive count and rate marks; where both are held, m_mutex is taken first.
 */
#include "sim_receiver.h"

#include <errno.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "asterix_block.h"

namespace nTest {

namespace {

bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Appends the low octets of value, least significant first: putLe(out, 0x1234, 2) adds 34 12.
// Signed values are cast to uint32_t by the callers, which keeps their two's complement pattern.
void putLe(std::vector<uint8_t>& out, uint64_t value, int octets) {
  for (int i = 0; i < octets; i++, value >>= 8) out.push_back((uint8_t)value);
}

// CRC-16/MCRF4XX (X.25): reflected 0x1021, initial 0xFFFF, no final XOR.
uint16_t x25(const uint8_t* data, size_t n, uint16_t crc = 0xFFFF) {
  // The register works low bit first, so the polynomial appears mirrored: 0x1021 read backwards is
  // 0x8408. Passing an earlier result as crc continues the sum over a second range, which
  // mavlinkFrame() needs.
  for (size_t i = 0; i < n; i++) {
    crc ^= data[i];
    for (int k = 0; k < 8; k++) crc = (uint16_t)((crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1);
  }
  return crc;
}

// Time of day in 1/128 s, as ASTERIX counts it.
int64_t asterixTimeOfDay() {
  const int64_t us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // The remainder is taken before the multiplication, so the product stays far inside 64 bits. One
  // second past midnight UTC gives 128, and the largest result, 11059199, fits the 3 octets it is
  // sent in.
  return us % 86400000000LL * 128 / 1000000;
}

constexpr double kAsterixLsb = 180.0 / 1073741824.0;  // I021/131: 180 / 2^30 degrees
constexpr double kPi = 3.14159265358979323846;

}  // namespace

// Fills in the state without a lock, which is possible because both threads are started last; a
// member set after them could be read half-built.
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
  // Each id must be hexadecimal, since sendStreamFrame() parses it in base 16, and the list must
  // not be empty, since its size is used as a divisor.
  m_trafficIds = {"4CA1B2", "3C6DD5", "A0B1C2"};
  m_lastAircraft = m_lastTime = m_lastPump = m_start;
  m_marks.push_back({0, m_pty.baud()});
  m_watcher = std::thread([this] { watch(); });
  m_thread = std::thread([this] { loop(); });
}

// The lock is released before the join: loop() has to take m_mutex to see m_stop, so joining with
// it held would never return.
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

// Stores the value as given, without the BAUDRATE check a host's AT+BAUDRATE= goes through. It
// takes effect at once: runBaud() and streamProtocol() look into m_values on every call.
void tSimReceiver::setValue(const std::string& name, const std::string& value) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_values[name] = value;
}

// Returns false for an unknown name and then leaves value as it was.
bool tSimReceiver::getValue(const std::string& name, std::string& value) const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto it = m_values.find(name);
  if (it == m_values.end()) return false;
  value = it->second;
  return true;
}

// A query for an erased name is answered with kError. Without BAUDRATE the run rate falls back to
// 115200, and without PROTOCOL the stream falls back to text.
void tSimReceiver::eraseValue(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_values.erase(name);
}

// Sets the mode alone: no reset or replug follows, and the traffic timers are not restarted as
// changeMode() does.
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

// When on, octets at a rate other than modeBaud() are lost in both directions: pump() counts the
// received ones in m_lost, and writeMaster() sends nothing.
void tSimReceiver::setStrictBaud(bool on) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_strict = on;
}

void tSimReceiver::setTrafficBeforeReply(bool on) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_trafficFirst = on;
}

// Zero selects the default of 2 bytes per ms in streamBinary(). The pace governs binary frames
// only; text traffic runs on its own timers.
void tSimReceiver::setStreamPace(unsigned bytesPerMs) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_pace = bytesPerMs;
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

// While off, pump() leaves the host's octets in the terminal's buffer, and they are judged later
// by the rate marks taken in the meantime.
void tSimReceiver::setReading(bool on) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_reading = on;
}

// The handler runs on the simulator's thread with m_mutex held. The mutex is recursive, so the
// handler may call sendLine() or setMode(). Returning true ends the handling of the line; false
// passes it on to the current behaviour.
void tSimReceiver::setLineHandler(tLineHandler handler) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_lineHandler = std::move(handler);
}

void tSimReceiver::setPacketHandler(tPacketHandler handler) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_packetHandler = std::move(handler);
}

// Also discards a half-received line or packet and cancels a replug that resetDevice() has
// scheduled, so the port stays away until replug().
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
  // m_received runs on across replugs, so the new first mark starts at the current count and not
  // at 0.
  m_marks.assign(1, tRateMark{m_received, m_pty.baud()});
}

void tSimReceiver::unplugPty() {
  std::lock_guard<std::mutex> rx(m_rxMutex);
  m_pty.unplug();
  m_marks.clear();
  dropTail();
}

// sendStreamFrame() counts a frame in full as soon as part of it is out, so the unsent rest is
// taken back here. With 20 of 32 octets written, m_streamBytes rose by 32 and now falls by 12,
// leaving the 20 that were sent.
void tSimReceiver::dropTail() {
  m_streamBytes -= m_tail.size();
  m_tail.clear();
}

bool tSimReceiver::plugged() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_pty.plugged();
}

uint32_t tSimReceiver::portBaud() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_pty.baud();
}

// A missing BAUDRATE, or a value other than "1" and "2", means 115200.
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

// Records that the octets up to a position had been written by the time a rate was seen. With 100
// received and 20 waiting at 115200 the mark is {120, 115200}; if the host then switches before
// writing more, {120, 921600} follows. The caller holds m_rxMutex, because position and m_received
// must belong together.
void tSimReceiver::noteRate() {
  if (!m_pty.plugged()) return;
  // A rate read on both sides of the count held while the count was taken.
  for (;;) {
    const uint32_t before = m_pty.baud();
    int waiting = 0;
    // If the count cannot be taken, no mark is added; pump() then judges octets beyond the last
    // mark by that mark's rate and the present one.
    if (ioctl(m_pty.master(), FIONREAD, &waiting) != 0) return;
    const uint32_t baud = m_pty.baud();
    if (baud != before) continue;
    const uint64_t pos = m_received + (uint64_t)waiting;
    // A mark that repeats both rate and position would add nothing, so an idle line does not make
    // the list grow.
    if (m_marks.empty() || m_marks.back().baud != baud || m_marks.back().pos < pos) m_marks.push_back({pos, baud});
    return;
  }
}

// Sampling has its own thread and takes only m_rxMutex, so it goes on while the simulator's thread
// holds m_mutex and waits up to 100 ms in writeMaster(). A rate change during that wait would
// otherwise go unrecorded.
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

// A stream frame cut short by a full line is finished before anything else goes
// out, so that a reply or a line never lands inside a frame.
bool tSimReceiver::flushTail(bool mustArrive, tClock::time_point deadline) {
  // True means that no tail is left, either sent or dropped after a write error; false means that
  // the line is still full and nothing else may be written. Without mustArrive the first full line
  // ends the attempt.
  while (!m_tail.empty()) {
    ssize_t w = ::write(m_pty.master(), m_tail.data(), m_tail.size());
    if (w > 0) {
      m_tail.erase(m_tail.begin(), m_tail.begin() + w);
      continue;
    }
    if (w < 0 && errno != EAGAIN && errno != EINTR) {
      dropTail();
      return true;
    }
    if (!mustArrive || tClock::now() > deadline) return false;
    usleep(1000);
  }
  return true;
}

// Returns how many octets of data went out, which may be fewer than n. A call with n = 0 only
// pushes out the tail of a cut frame. The caller holds m_mutex.
size_t tSimReceiver::writeMaster(const uint8_t* data, size_t n, bool mustArrive) {
  if (!m_pty.plugged() || !speedMatches()) {
    dropTail();  // at a wrong rate the rest of a frame is as lost as the frame
    return 0;
  }
  // One deadline covers both the tail and the data, so a reply holds up the simulator for about
  // 100 ms at most, not twice that.
  auto deadline = tClock::now() + std::chrono::milliseconds(100);
  if (!flushTail(mustArrive, deadline)) return 0;
  size_t done = 0;
  while (done < n) {
    ssize_t w = ::write(m_pty.master(), data + done, n - done);
    if (w > 0) {
      done += (size_t)w;
      continue;
    }
    if (w < 0 && errno != EAGAIN && errno != EINTR) return done;
    // A full line: traffic is dropped as a real receiver would; replies wait a little.
    if (!mustArrive || tClock::now() > deadline) return done;
    usleep(1000);
  }
  return done;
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
  // High bit first and starting from 0, unlike x25() above. An empty payload gives 0, and the
  // single octet 01 gives 0x1021.
  for (size_t i = 0; i < length; i++) {
    crc = (uint16_t)(crc ^ (data[i] << 8));
    for (int k = 0; k < 8; k++) crc = (uint16_t)((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

// Builds an 8-octet header (dir, cmd, 16-bit length, 32-bit checksum, both low octet first) and
// the payload, escapes them and puts 0xC0 at both ends. A negative checksum asks for the CRC;
// another value is sent as it is, so a caller can send a wrong one. With dir 1, cmd 2, an empty
// payload and a negative checksum the result is C0 01 02 00 00 00 00 00 00 C0.
std::vector<uint8_t> tSimReceiver::encodePacket(uint8_t dir, uint8_t cmd, const std::vector<uint8_t>& payload,
                                                int64_t checksum) {
  uint32_t sum = checksum < 0 ? crc16(payload.data(), payload.size()) : (uint32_t)checksum;
  // clang-format off
  std::vector<uint8_t> body = {dir, cmd, (uint8_t)(payload.size() & 0xFF), (uint8_t)(payload.size() >> 8),
                               (uint8_t)sum, (uint8_t)(sum >> 8), (uint8_t)(sum >> 16), (uint8_t)(sum >> 24)};
  // clang-format on
  body.insert(body.end(), payload.begin(), payload.end());
  std::vector<uint8_t> out = {0xC0};
  // The frame octet must not occur inside the body, so C0 becomes DB DC, and DB itself becomes DB
  // DD. Length and checksum refer to the payload before this step.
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

int64_t tSimReceiver::clockMs() const { return nowMs(); }

// The caller holds m_mutex. The notification wakes waitFor(), which then tests its condition
// again.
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

// Empties only the log of received lines and packets; sent traffic, reports and counters are kept.
void tSimReceiver::clearLog() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_log.clear();
}

// The condition is tested before the first wait, so lines already logged count, and once more on
// time-out. The caller must not hold m_mutex already: the wait gives up one level of the recursive
// lock, and the simulator's thread could then log nothing. For the same reason it is not for use
// inside a handler, which runs on that thread.
bool tSimReceiver::waitFor(const std::function<bool(const std::vector<std::string>&)>& pred, int timeoutMs) const {
  auto deadline = tClock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock<std::recursive_mutex> lock(m_mutex);
  for (;;) {
    if (pred(lines())) return true;
    if (m_changed.wait_until(lock, deadline) == std::cv_status::timeout) return pred(lines());
  }
}

// count is the total since the log was last cleared, not the number of new lines; a repeated
// command therefore needs a higher count or clearLog() first.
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

// The positions are those encoded in the frames, after rounding to the protocol's units, so
// decoded values can be compared closely.
std::vector<tSimReceiver::tReport> tSimReceiver::reportsSent() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_reports;
}

uint64_t tSimReceiver::streamBytesSent() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_streamBytes;
}

uint64_t tSimReceiver::streamFramesDropped() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_framesDropped;
}

uint64_t tSimReceiver::bytesLost() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_lost;
}

// --- the receiver ---

void tSimReceiver::loop() {
  // The lock is released before the sleep, so that callers of the public methods get their turn
  // between two passes.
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
  // The ids take turns; only the id and the callsign made from its first four characters differ
  // between lines, as in 4CA1B2 and SIM4CA1.
  const std::string& id = m_trafficIds[m_nextTraffic++ % m_trafficIds.size()];
  return "#A:" + id + ",0,SIM" + id.substr(0, 4) +
         ",1000,48.35391,11.78609,32025,353,404,-1088,567,542,60,FFF,32025,3,CAFE";
}

// 0 stands for text lines and is also the result for a missing or unknown value. 1 selects MAVLink
// frames, 2 ASTERIX blocks and 3 pseudo-random octets.
int tSimReceiver::streamProtocol() const {
  auto it = m_values.find("PROTOCOL");
  if (it == m_values.end()) return 0;
  if (it->second == "1") return 1;
  if (it->second == "2") return 2;
  if (it->second == "3") return 3;
  return 0;
}

// The traffic ids fly circles of about 5 km, one turn in ten minutes.
tSimReceiver::tReport tSimReceiver::nextReport() {
  static const double kLat[] = {48.35391, 48.2, 48.5}, kLon[] = {11.78609, 11.5, 12.0};
  static const int32_t kAltitude[] = {32025, 11000, 4500};
  const size_t k = m_nextReport++ % m_trafficIds.size();
  tReport r;
  r.id = m_trafficIds[k];
  r.ms = nowMs();
  // 600000 ms make one turn, and 2.1 rad per id keep the aircraft apart on their circles. At 0 ms
  // the first id has turn 0 and stands at 48.35391, 11.83609.
  const double turn = 2 * kPi * (double)r.ms / 600000.0 + 2.1 * (double)k;
  r.lat = kLat[k % 3] + 0.05 * std::sin(turn);
  r.lon = kLon[k % 3] + 0.05 * std::cos(turn);
  r.altitudeFt = kAltitude[k % 3];
  return r;
}

std::vector<uint8_t> tSimReceiver::mavlinkFrame(uint8_t msgid, uint8_t crcExtra, const std::vector<uint8_t>& payload) {
  // System 1, component 156 (an ADS-B receiver).
  std::vector<uint8_t> f = {0xFE, (uint8_t)payload.size(), m_mavlinkSeq++, 1, 156, msgid};
  f.insert(f.end(), payload.begin(), payload.end());
  // The sum leaves out the start octet 0xFE and ends with crcExtra, which is not sent: a reader
  // that assumes another layout for the message arrives at a different sum and rejects the frame.
  uint16_t crc = x25(f.data() + 1, f.size() - 1);
  crc = x25(&crcExtra, 1, crc);
  putLe(f, crc, 2);
  return f;
}

// Sends one frame without waiting. If the line takes only part of it, the rest goes to m_tail and
// the full size is still returned; 0 means that nothing of this frame went out. Under protocols 1
// and 2 a time frame takes the place of a report once a second.
size_t tSimReceiver::sendStreamFrame(int protocol) {
  std::vector<uint8_t> frame;
  tReport report;
  bool isReport = false;
  const bool timeDue = tClock::now() - m_lastStreamTime >= std::chrono::seconds(1);
  if (protocol == 3) {
    frame.resize(32);
    for (auto& b : frame) {
      // Draws again until the octet is neither CR nor LF, so these frames never contain a line
      // end.
      do m_seed = m_seed * 1103515245u + 12345u;
      while ((uint8_t)(m_seed >> 16) == '\r' || (uint8_t)(m_seed >> 16) == '\n');
      b = (uint8_t)(m_seed >> 16);
    }
  } else if (timeDue) {
    // Set before the write, so a time frame that finds the line full is not tried again until the
    // next second.
    m_lastStreamTime = tClock::now();
    if (protocol == 1) {
      // SYSTEM_TIME: time_unix_usec, time_boot_ms.
      std::vector<uint8_t> p;
      putLe(p,
            (uint64_t)std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count(),
            8);
      putLe(p, (uint64_t)nowMs(), 4);
      frame = mavlinkFrame(2, 137, p);
    } else {
      // CAT023 ground station status: report type, time of day.
      frame = tAsterixBlock(23, 2).item(1, {0, 129}).item(2, {1}).item(4, be(asterixTimeOfDay(), 3)).bytes();
    }
  } else {
    report = nextReport();
    isReport = true;
    const std::string callsign = "SIM" + report.id.substr(0, 4);
    const uint32_t address = (uint32_t)std::stoul(report.id, nullptr, 16);
    if (protocol == 1) {
      // Degrees go out in steps of 1e-7, so 48.35391 becomes 483539100. The report takes the
      // rounded value back, to match what a reader decodes.
      const int32_t lat = (int32_t)std::lround(report.lat * 1e7), lon = (int32_t)std::lround(report.lon * 1e7);
      report.lat = lat / 1e7;
      report.lon = lon / 1e7;
      // ADSB_VEHICLE in wire order: address, lat, lon, altitude (mm), heading, speeds,
      // flags (coordinates, altitude, callsign), squawk, altitude type, callsign,
      // emitter type, time since last contact.
      std::vector<uint8_t> p;
      putLe(p, address, 4);
      putLe(p, (uint32_t)lat, 4);
      putLe(p, (uint32_t)lon, 4);
      // One foot is 304.8 mm: 32025 ft are sent as 9761220.
      putLe(p, (uint32_t)std::lround(report.altitudeFt * 304.8), 4);
      putLe(p, 0, 6);
      putLe(p, 0x01 | 0x02 | 0x10, 2);
      putLe(p, 0, 2);
      p.push_back(0);  // pressure altitude
      for (size_t i = 0; i < 9; i++) p.push_back(i < callsign.size() ? (uint8_t)callsign[i] : 0);
      p.push_back(1);  // light aircraft
      p.push_back(1);
      frame = mavlinkFrame(246, 184, p);
    } else {
      // CAT021 edition 2.1: data source, descriptor (24-bit address), high-resolution
      // position, target address, time of reception, flight level, identification.
      const int64_t lat = std::llround(report.lat / kAsterixLsb), lon = std::llround(report.lon / kAsterixLsb);
      report.lat = (double)lat * kAsterixLsb;
      report.lon = (double)lon * kAsterixLsb;
      tBytes position = be(lat, 4), lonBytes = be(lon, 4);
      position.insert(position.end(), lonBytes.begin(), lonBytes.end());
      // The item numbers are places in the category's field order, so 7 is the position I021/131.
      // Item 21 counts steps of 25 ft: 32025 ft are sent as 1281.
      frame = tAsterixBlock(21, 5)
                  .item(1, {0, 129})
                  .item(2, {0x20})
                  .item(7, position)
                  .item(11, be(address, 3))
                  .item(12, be(asterixTimeOfDay(), 3))
                  .item(21, be(report.altitudeFt / 25, 2))
                  .item(29, asterixIdent(callsign))
                  .bytes();
    }
  }
  const size_t w = writeMaster(frame.data(), frame.size(), false);
  if (w == 0) {
    // Only a full line counts as a dropped frame; an unplugged port or a wrong rate does not.
    if (m_pty.plugged() && speedMatches()) m_framesDropped++;
    return 0;
  }
  m_streamBytes += frame.size();
  if (w < frame.size()) m_tail.assign(frame.begin() + (long)w, frame.end());
  if (isReport) m_reports.push_back(report);
  return frame.size();
}

// Whole frames as the byte budget allows; the budget runs into debt by the last
// frame, so the pace holds whatever the frames' sizes.
void tSimReceiver::streamBinary(int protocol, tClock::duration elapsed) {
  // At the default pace a pass after 2 ms adds 4 to the budget. A 46-octet aircraft frame sent
  // from a budget of 4 leaves -42, which takes 21 ms to pay back before the next frame. The cap is
  // 50 ms of saving, here 100 octets.
  const unsigned pace = m_pace ? m_pace : 2;
  const double us = (double)std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
  m_budget = std::min(m_budget + us * pace / 1000.0, 50.0 * pace);  // a stalled pump does not burst
  while (m_budget > 0) {
    const size_t n = sendStreamFrame(protocol);
    if (n == 0) {
      m_budget = 0;  // the line is full
      return;
    }
    m_budget -= (double)n;
  }
}

// Runs one pass with m_mutex held: a due replug, then input, then the rest of a cut frame, then
// new output. Input comes first so that a mode change by the host already applies to the traffic
// of the same pass.
void tSimReceiver::pump() {
  auto now = tClock::now();
  const auto sincePump = now - m_lastPump;
  // Moved on even when the port is unplugged, so that the time away does not count as streaming
  // time after a replug.
  m_lastPump = now;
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
      // Read, count and note form one step under the lock; if the watcher sampled between the read
      // and the update of m_received, its position would miss the octets just read. The lock ends
      // before feed(), because a command may lead to unplugPty(), which takes this non-recursive
      // mutex itself.
      std::lock_guard<std::mutex> rx(m_rxMutex);
      n = ::read(m_pty.master(), buf, sizeof buf);
      if (n <= 0) break;
      const uint64_t start = m_received;
      m_received += (uint64_t)n;
      noteRate();  // every byte read lies before this note
      // Cuts the block at the marks. With marks at 0 and 120 for 115200, then at 120 and 150 for
      // 921600, a first read of 150 octets gives 0 to 120 at 115200 and 120 to 150 at 921600; the
      // empty stretch between the two marks at 120 is skipped.
      for (size_t i = 0; i < m_marks.size(); ++i) {
        const uint64_t low = i ? m_marks[i - 1].pos : 0, high = m_marks[i].pos;
        const uint64_t from = std::max(low, start), to = std::min(high, m_received);
        if (from >= to) continue;
        // Octets between two marks were written some time between the two samples, so either rate
        // may apply. The first mark has no predecessor and stands for both.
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
      // The log gets the rate that fits the mode: the earlier one if only that matches, otherwise
      // the later one.
      m_feedBaud = matches && st.after != want ? st.before : st.after;
      for (size_t i = st.from; i < st.to; i++) feed(buf[i]);
      if (!m_pty.plugged()) return;  // a handler reset the device
    }
  }

  writeMaster(nullptr, 0, false);  // the rest of a cut frame, as the line takes it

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
    // 115 octets every 10 ms are 11500 a second, close to what a 115200 line carries at 10 bits
    // per octet.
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
    // Returns early to keep the budget, debt included, for the next pass; the line at the end of
    // the function would clear it.
    if (const int protocol = streamProtocol()) {
      streamBinary(protocol, sincePump);
      return;
    }
    if (now - m_lastTime >= std::chrono::seconds(1)) {
      m_lastTime = now;
      sendTraffic("#T:" + std::to_string((long long)time(nullptr)) + ",00");
    }
    if (now - m_lastAircraft >= std::chrono::milliseconds(100)) {
      m_lastAircraft = now;
      sendTraffic(nextTrafficLine());
    }
  }
  m_budget = 0;  // no binary stream now: nothing saved up for later
}

// A 0xC0 outside a packet opens one, and until the next 0xC0 everything belongs to it, CR and LF
// included. A text line interrupted by a packet is kept and goes on after it.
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
  // CR and LF each end a line and empty lines are skipped, so CR LF yields one line and not two.
  if (b == '\r' || b == '\n') {
    if (!m_lineIn.empty()) {
      std::string line;
      // The swap empties m_lineIn before the line is handled, so handlers work on a copy that an
      // unplug cannot clear.
      line.swap(m_lineIn);
      handleLine(line);
    }
    return;
  }
  if (m_lineIn.size() < 4096) m_lineIn += (char)b;
}

// Undoes the escapes, checks length and CRC, and logs the packet even when a check fails. An
// unknown escape is left out of the body and makes lengthOk false; a body under 8 octets is logged
// without decoded fields.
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
    // The checksum is judged only if the length is right, so checksumOk implies lengthOk.
    p.checksumOk = p.lengthOk && p.checksum == crc16(p.payload.data(), p.payload.size());
  }
  addEntry(e);
  if (m_behaviour == tBehaviour::silent || m_behaviour == tBehaviour::garbage || m_behaviour == tBehaviour::talking)
    return;
  // Packets with failed checks arrive here too; the handler has to look at the flags itself.
  if (m_packetHandler) m_packetHandler(*this, p);
}

void tSimReceiver::reply(const std::string& text) {
  const int protocol = streamProtocol();
  // Streaming binary frames, the receiver's reply waits behind the frame under way: it comes
  // at the end of a line of stream bytes, however soon after the line it answers.
  const bool behindFrame = protocol != 0 && m_mode == tMode::run && m_streaming && m_behaviour == tBehaviour::normal;
  // Outside the bootloader a stream frame goes first if one is asked for or if binary streaming is
  // running. Should the line cut it, sendLine() finishes it before the reply text.
  if ((m_trafficFirst || behindFrame) && m_mode != tMode::boot && protocol != 0) {
    sendStreamFrame(protocol);
  } else if (m_trafficFirst && m_mode != tMode::boot) {
    std::string t = nextTrafficLine();
    m_trafficSent.push_back(t);
    sendLine(t);
  }
  sendLine(text);
}

void tSimReceiver::changeMode(tMode mode) {
  // Restarting the timers on entering run mode gives the host a quiet moment: the first aircraft
  // line comes after 100 ms and the first time line after 1 s.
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
  // Only the time is noted here; pump() plugs the port in again once 500 ms have passed.
  m_replugAt = tClock::now() + std::chrono::milliseconds(500);
}

void tSimReceiver::handleLine(const std::string& line) {
  // Logged before handling, so the entry shows the mode in which the line arrived, not the one it
  // leads to.
  addEntry(tEntry{nowMs(), m_mode, m_feedBaud, false, line, {}});
  if (m_lineHandler && m_lineHandler(*this, line)) return;
  switch (m_behaviour) {
    case tBehaviour::silent:
    case tBehaviour::garbage:
    case tBehaviour::talking:
      return;
    case tBehaviour::errorAlways:
      // Mode commands are refused as well, so the receiver stays in its present mode.
      if (startsWith(line, "AT+")) reply(kError);
      return;
    default:
      handleBuiltIn(line);
  }
}

// Tells queries (ending in '?'), assignments (with '=') and plain commands apart, in this order.
// AT+SQUAWK? is answered with AT+SQUAWK=7000 from the initial values; lines without AT+ get no
// answer.
void tSimReceiver::handleBuiltIn(const std::string& line) {
  if (!startsWith(line, "AT+")) return;
  std::string body = line.substr(3);
  bool boot = m_mode == tMode::boot;

  if (!body.empty() && body.back() == '?') {
    std::string name = body.substr(0, body.size() - 1);
    if (name == "BOOT" && !boot && !m_bootQueryInRun) return;
    if (name == "BOOT") return reply(std::string("AT+BOOT=") + (boot ? "1" : "0"));
    // In the bootloader only BOOT and, if enabled, SERIAL_NUMBER can be queried.
    if (boot && !(name == "SERIAL_NUMBER" && m_snInBoot)) return reply(kError);
    if (name == "CONFIG") return reply(std::string("AT+CONFIG=") + (m_mode == tMode::config ? "1" : "0"));
    auto it = m_values.find(name);
    if (it == m_values.end()) return reply(kError);
    return reply("AT+" + name + "=" + it->second);
  }

  size_t eq = body.find('=');
  if (eq != std::string::npos) {
    std::string name = body.substr(0, eq), value = body.substr(eq + 1);
    // Mode changes get no reply; the host learns the result by asking AT+CONFIG?. In the
    // bootloader the command is ignored.
    if (name == "CONFIG") {
      if (value == "1" && m_mode == tMode::run) changeMode(tMode::config);
      if (value == "0" && m_mode == tMode::config) changeMode(tMode::run);
      return;
    }
    // Has to come before the general refusal in the bootloader, because LOCK=0 is the way out of
    // it.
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
    // Unknown names are stored too and can be queried from then on. In run mode a new BAUDRATE
    // applies before the reply, so with strict speeds the AT+OK is sent only if the port already
    // has the new rate.
    m_values[name] = value;
    return reply("AT+OK");
  }

  // Parameters after the first comma are ignored when the command is looked up.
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
    // Sent line by line without reply(), so no traffic is put in front and no AT+OK follows.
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

// Drops only neighbouring repeats, such as a host's retries: A, A, B, A becomes A, B, A.
std::vector<std::string> collapseRepeats(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (auto& l : lines)
    if (out.empty() || out.back() != l) out.push_back(l);
  return out;
}

// Keeps each line without '=', so plain commands such as AT+INFO stay in along with the queries.
std::vector<std::string> queriesOf(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (auto& l : lines)
    if (l.find('=') == std::string::npos) out.push_back(l);
  return out;
}

}  // namespace nTest
