// The link to a Vexa receiver over a tSerial: AT queries and commands, the moves
// between run mode, configuration mode and the bootloader, the firmware version and
// the receiver's own list of settings. Owns nothing; the caller reserves the port
// for the calling thread while it talks.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "src/serial.h"
#include "stop_signal.h"
#include "version.h"

class tSlipPacket;
class tHwParams;
struct _tHelloDataV6;

// One setting as "AT+HELP" lists it.
struct tSettingDescription {
  std::string name;
  std::string description;
};

class tVexa {
 public:
  // Configuration mode and the bootloader speak this rate whatever rate run mode uses.
  static constexpr uint32_t kConfigBaud = 115200;

  // With a stop signal, every wait and query gives up (false) as soon as it is raised.
  explicit tVexa(tSerial& serial, const tStopSignal* stop = nullptr) : m_serial(serial), m_stop(stop) {}

  // Tests make every wait that a stop signal ends (this link's pauses and query windows,
  // the probe's pauses, the start-up exchange's sleeps) last at least this long, so that
  // one that missed the signal shows as seconds; zero (the default) keeps them as written.
  // Any thread.
  static void setLeastStoppableWait(std::chrono::milliseconds least);
  // A wait that a stop signal ends: duration, or the least wait when that is longer.
  static std::chrono::milliseconds stoppableWait(std::chrono::milliseconds duration);

  // A reply is the tail of its line: a receiver that streams binary frames in run mode sends
  // it whole, ended by CR LF, behind whatever stream bytes it had on that line.
  // True, with the text after head, when line ends in a reply that starts with head.
  static bool replyValue(const std::string& line, const std::string& head, std::string& value);
  // True when line ends in the whole reply text.
  static bool isReply(const std::string& line, const std::string& reply);

  // "AT+<name>?": true with the text after "AT+<name>=" of the reply; 5 attempts of 500 ms,
  // an error reply ends an attempt at once. Replies are read whole within each window, the stop
  // asked between bytes: a receiver that streams holds a query no longer than a silent one.
  // value is untouched on failure.
  bool queryCmd(const std::string& name, std::string& value);
  // True when the value was "1" or "0"; flag is untouched otherwise.
  bool queryCmd(const std::string& name, bool& flag);
  bool isInConfig();
  bool isInBoot();
  bool isInRun();

  // Into configuration mode; notes the port's rate and moves the port to kConfigBaud.
  // On failure the port goes back to the noted rate. True when in configuration mode.
  bool runToConfig();
  // Out of configuration mode, the port back at the rate runToConfig noted (if any).
  bool configToRun();
  bool configToBoot();
  bool bootToRun();
  bool toBoot();
  // Closes the port, sleeps ms, reopens it and lets the receiver settle 300 ms.
  void waitAfterReset(unsigned long ms);

  // "AT+<name>=<value>" answered "AT+OK".
  bool setCmd(const std::string& name, const std::string& value);
  // "AT+<name>" and ",<arg>" per argument, answered "AT+OK".
  bool execCmd(const std::string& name, std::vector<std::string> args);
  // FIRMWARE_VERSION: leading digits as number, the text in parentheses (at most 11, zero-filled).
  bool getFirmwareVersion(_tVersion& version);
  std::vector<tSettingDescription> getSettingDescriptions();

  // The reply parsers behind the queries above, on the texts the receiver sent.
  // A FIRMWARE_VERSION value; version is untouched when it does not start with a digit.
  static bool parseFirmwareVersion(const std::string& value, _tVersion& version);
  // One line of the "AT+HELP" settings section; false for a line without "AT+".
  static bool parseSettingLine(std::string line, tSettingDescription& setting);

  // SLIP command packets with the bootloader (vexa_slip.cpp). The exchanges give false on a
  // write error, no packet in time (1000 ms for its start, 1000 ms for its body), an invalid
  // packet, a reply with the request direction, a status missing or not 0; out records are
  // then untouched.
  bool slipSend(tSlipPacket packet);
  bool slipReceive(tSlipPacket& packet);
  // The hello answer, at most its 100 bytes copied.
  bool getHelloData(_tHelloDataV6& hello);
  bool getHwParams(tHwParams& params);
  bool setHwParam(uint32_t id, const uint8_t* data, uint32_t count);
  // The value's four bytes, least significant first.
  bool setHwParam(uint32_t id, uint32_t value);
  // Parameter 4: major, minor and the optional words' size, minor x 4.
  bool setHwParamMajorMinor(uint32_t major, uint32_t minor);

 private:
  tSerial& m_serial;
  const tStopSignal* m_stop;
  uint32_t m_savedBaud = 0;

  void writeThrice(const std::string& line);
  bool stopped() const { return m_stop && m_stop->raised(); }
  // Sleeps ms; false (at once) when told to stop.
  bool pause(unsigned long ms);
  // Told to stop while the receiver may be in configuration mode: asks it back to run
  // mode without waiting for replies, and puts the port back at the noted rate.
  void abandonConfig();
  // "AT+OK" within limitMs, or one read time-out of the port when that is longer (as a line read
  // of that limit waits); other lines before it are skipped, an error reply ends the wait.
  bool answeredOk(int limitMs);
};
