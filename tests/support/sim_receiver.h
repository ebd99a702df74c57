#pragma once
// A simulated receiver on the far side of a pseudo-terminal, written from the line
// protocol alone (its own AT parsing, its own SLIP framing and CRC): it answers AT
// queries, settings and mode changes, streams traffic in run mode, and logs every
// line and packet it receives. Extensions hook in with a line handler (extra AT
// lines) and a packet handler (SLIP command packets, e.g. a bootloader).
//
// The run-mode stream follows the PROTOCOL setting, as the receiver's does:
//   absent, "0" or anything else: QUEL text lines ("#A:...", "#T:..." with CR LF), ten
//        aircraft lines and one time line a second;
//   "1": MAVLink v1 frames, ADSB_VEHICLE per aircraft report, SYSTEM_TIME once a second;
//   "2": ASTERIX blocks, one CAT021 edition 2.1 report per block, a CAT023 time of day
//        once a second;
//   "3": pseudo-random bytes, never CR or LF.
// Binary streams have no line ends: a reply comes after the last whole frame, and in run
// mode always behind at least one, "<frames>AT+CONFIG=0\r\n". Frames always go out whole; one the line has no room for
// is dropped (and not counted as sent).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pty_pair.h"

namespace nTest {

class tSimReceiver {
 public:
  enum class tMode { run, config, boot };
  enum class tBehaviour {
    normal,
    silent,       // logs what it receives, answers nothing, changes no mode
    garbage,      // answers nothing and sends random bytes all the time
    talking,      // answers nothing and sends 115 bytes every 10 ms (115200's pace), never a line end
    flood,        // answers as usual but sends traffic lines as fast as the line takes them, in every mode
    errorAlways,  // every AT line gets "AT+ERROR (Command not found)"
  };

  struct tPacket {
    uint8_t dir = 0, cmd = 0;
    std::vector<uint8_t> payload;
    uint32_t checksum = 0;
    bool lengthOk = false;    // the length field matched the payload
    bool checksumOk = false;  // CRC-16 (0x1021, initial 0) of the payload matched
  };

  // One aircraft report of a binary stream, as it went out.
  struct tReport {
    std::string id;      // "4CA1B2"
    int64_t ms;          // since the simulator started
    double lat, lon;     // degrees, as the frame holds them (quantised)
    int32_t altitudeFt;  // barometric, feet
  };

  struct tEntry {
    int64_t ms;     // since the simulator started
    tMode mode;     // mode when it arrived
    uint32_t baud;  // the application's line speed when it arrived
    bool isPacket;
    std::string line;  // without its line end
    tPacket packet;
  };

  // Called for every received AT line before the built-in handling; true means handled.
  using tLineHandler = std::function<bool(tSimReceiver&, const std::string& line)>;
  // Called for every received SLIP packet (no built-in handling).
  using tPacketHandler = std::function<void(tSimReceiver&, const tPacket& packet)>;

  static constexpr const char* kError = "AT+ERROR (Command not found)";
  static constexpr uint32_t kConfigBaud = 115200;

  // streaming false: no run-mode traffic from the first moment (a later setStreaming(false)
  // can lose the race to the first traffic line).
  explicit tSimReceiver(bool streaming = true);
  ~tSimReceiver();
  tSimReceiver(const tSimReceiver&) = delete;
  tSimReceiver& operator=(const tSimReceiver&) = delete;

  // Port name for the application (a symlink that survives unplug/replug).
  std::string path() const;

  // --- scenario (any thread) ---
  void setValue(const std::string& name, const std::string& value);
  bool getValue(const std::string& name, std::string& value) const;
  void eraseValue(const std::string& name);
  void setMode(tMode mode);
  tMode mode() const;
  void setBehaviour(tBehaviour behaviour);
  void setStreaming(bool on);  // run-mode traffic, on by default
  // "AT+BAUDRATE=" takes 0, 1 or 2 only; any other value gets kError and changes nothing.
  // Strict line speed: configuration mode and bootloader speak 115200, run mode the rate
  // of the BAUDRATE setting (0 115200, 1 921600, 2 3000000); bytes at any other speed are lost.
  // A byte's speed is the one the application's port had when it wrote it, however late the
  // simulator reads it (a byte written within about a millisecond of a change may count at
  // either rate).
  void setStrictBaud(bool on);
  // A traffic line (or, for a binary PROTOCOL, one stream frame) goes out just before every reply.
  void setTrafficBeforeReply(bool on);
  // Pace of the binary streams in bytes per millisecond: 0 (the default) about 2 KB/s,
  // some 30 aircraft; 12 is 115200's full pace, a few hundred aircraft. The text
  // stream keeps its own pace.
  void setStreamPace(unsigned bytesPerMs);
  void setInfoLines(std::vector<std::string> lines);
  void setHelpLines(std::vector<std::string> lines);
  void setSerialNumberInBoot(bool on);    // the bootloader answers SERIAL_NUMBER? too
  void setBootQueryInRun(bool answered);  // off: run mode leaves "AT+BOOT?" unanswered (on by default)
  void setReplugOnReset(bool on);         // bootloader entry/exit re-creates the pty after 500 ms
  // Off: nothing is read from the line (it fills up and the application's writes stall), as
  // a receiver busy elsewhere; on again reads what waits. On by default.
  void setReading(bool on);
  void setLineHandler(tLineHandler handler);
  void setPacketHandler(tPacketHandler handler);
  void unplug();
  void replug();
  bool plugged() const;
  uint32_t portBaud() const;  // the application's line speed
  uint32_t runBaud() const;   // run mode's rate from BAUDRATE

  // --- output; also callable from the handlers (which run under the simulator's lock) ---
  void sendLine(const std::string& text);  // CR LF appended
  void sendRaw(const std::string& bytes);
  void sendRaw(const std::vector<uint8_t>& bytes);
  void sendPacket(uint8_t dir, uint8_t cmd, const std::vector<uint8_t>& payload);
  // Frames a packet; checksum < 0 means the CRC of the payload.
  static std::vector<uint8_t> encodePacket(uint8_t dir, uint8_t cmd, const std::vector<uint8_t>& payload,
                                           int64_t checksum = -1);
  static uint16_t crc16(const uint8_t* data, size_t length);

  // --- log ---
  std::vector<tEntry> entries() const;
  std::vector<std::string> lines() const;
  std::vector<tPacket> packets() const;
  size_t countLine(const std::string& line) const;
  void clearLog();
  // Waits (bounded) until pred holds for the received lines.
  bool waitFor(const std::function<bool(const std::vector<std::string>&)>& pred, int timeoutMs) const;
  bool waitForLine(const std::string& line, int timeoutMs, size_t count = 1) const;
  std::vector<std::string> trafficSent() const;  // every traffic line written, in order
  uint64_t bytesLost() const;                    // received at a wrong speed (strict mode)
  int64_t clockMs() const;                       // since the simulator started, as entries and reports count
  // Binary stream: every aircraft report that went out, in order, and every stream
  // byte written or held to finish a frame the line cut short (frames dropped at a
  // full line or a wrong rate count in neither).
  std::vector<tReport> reportsSent() const;
  uint64_t streamBytesSent() const;
  uint64_t streamFramesDropped() const;  // frames the line had no room for

 private:
  using tClock = std::chrono::steady_clock;

  mutable std::recursive_mutex m_mutex;
  mutable std::condition_variable_any m_changed;
  tPtyPair m_pty;
  std::thread m_thread;
  bool m_stop = false;

  // The application's side of the line: which rate its bytes were written at. A watcher
  // notes, every millisecond, how far the written bytes reach and the port's rate then;
  // the bytes between two notes were written at one of the two rates. Taken after
  // m_mutex, never before; plugging and unplugging the pty take both.
  struct tRateMark {
    uint64_t pos;  // bytes written to the master by then, counted over every plug
    uint32_t baud;
  };
  std::mutex m_rxMutex;
  std::deque<tRateMark> m_marks;
  uint64_t m_received = 0;  // bytes read from the master
  std::atomic<bool> m_watchStop{false};
  std::thread m_watcher;
  uint32_t m_feedBaud = 0;  // the rate of the bytes being fed, for the log
  tClock::time_point m_start;

  std::map<std::string, std::string> m_values;
  std::set<std::string> m_commands;
  tMode m_mode = tMode::run;
  tBehaviour m_behaviour = tBehaviour::normal;
  bool m_reading = true;
  bool m_streaming = true, m_strict = false, m_trafficFirst = false, m_snInBoot = false, m_replugOnReset = false;
  bool m_bootQueryInRun = true;
  std::vector<std::string> m_info, m_help, m_trafficIds;
  tLineHandler m_lineHandler;
  tPacketHandler m_packetHandler;

  std::string m_lineIn;
  std::vector<uint8_t> m_packetIn;
  bool m_inPacket = false;
  std::vector<tEntry> m_log;
  std::vector<std::string> m_trafficSent;
  uint64_t m_lost = 0;
  uint32_t m_seed = 12345;
  size_t m_nextTraffic = 0;
  // Binary stream: byte budget, the rest of a frame cut by a full line, what went out.
  unsigned m_pace = 0;
  double m_budget = 0;
  std::vector<uint8_t> m_tail;
  std::vector<tReport> m_reports;
  uint64_t m_streamBytes = 0, m_framesDropped = 0;
  uint8_t m_mavlinkSeq = 0;
  size_t m_nextReport = 0;
  tClock::time_point m_lastPump, m_lastStreamTime;  // m_lastStreamTime: long ago, a time mark comes first
  tClock::time_point m_lastAircraft, m_lastTime, m_lastTalk, m_replugAt;
  bool m_replugPending = false;

  void loop();
  void watch();
  void noteRate();  // under m_rxMutex
  void plugPty();
  void unplugPty();
  void pump();
  void feed(uint8_t byte);
  void handleLine(const std::string& line);
  void handleBuiltIn(const std::string& line);
  void finishPacket();
  void reply(const std::string& text);
  void changeMode(tMode mode);
  void resetDevice();
  bool speedMatches() const;
  uint32_t modeBaud() const;
  // Returns the bytes of data written.
  size_t writeMaster(const uint8_t* data, size_t n, bool mustArrive);
  bool flushTail(bool mustArrive, tClock::time_point deadline);
  void dropTail();
  std::string nextTrafficLine();
  int streamProtocol() const;  // 0 text, 1 MAVLink, 2 ASTERIX, 3 noise
  void streamBinary(int protocol, tClock::duration elapsed);
  size_t sendStreamFrame(int protocol);  // the frame's size, 0 when it was dropped
  std::vector<uint8_t> mavlinkFrame(uint8_t msgid, uint8_t crcExtra, const std::vector<uint8_t>& payload);
  tReport nextReport();
  void addEntry(tEntry entry);
  int64_t nowMs() const;
};

// Received lines with each run of repeats shown once (a burst of three "AT+CONFIG=1" as one).
std::vector<std::string> collapseRepeats(const std::vector<std::string>& lines);
// The queries among lines (no "="): the switch lines go out three times, and how many a
// strict-rate receiver hears depends on when it switched.
std::vector<std::string> queriesOf(const std::vector<std::string>& lines);

}  // namespace nTest
