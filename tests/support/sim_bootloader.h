#pragma once
// A simulated receiver bootloader: the far side of the firmware updater.
//
// Written from the wire protocol alone (its own SLIP framing and CRC, no code
// of the project's SLIP or CRC modules), it answers the boot-mode AT lines and
// the SLIP requests of a HOST and of a DEVICE behind it (tunnel command 9),
// and keeps a log of every request so a test can compare it with what the
// container holds.
//
// Transport-agnostic: feed it the bytes the updater writes (receive) and hand
// the updater what it answers (popOutput). tSimBootloaderPty runs one behind
// a pseudo-terminal; tests can also drive it in-process.
//
// Extending it: setHandler(command, handler) adds or replaces the answer to
// one SLIP command for both nodes (the handler sees which node is asked);
// setAtHandler adds AT lines. Default handlers: 0 hello, 1 IV, 8 DEVICE
// bootloader, and a plain success for every other command.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace nTest {

enum class tSimNode : uint8_t { host = 0, device = 1 };

struct tSimRequest {
  tSimNode m_node;
  uint8_t m_cmd;
  std::vector<uint8_t> m_payload;
  uint64_t m_timeMs;        // the simulator's clock when it arrived
  bool m_accepted = false;  // answered with status 0 (the node took it)
};

struct tSimReply {
  uint32_t m_status = 0;
  std::vector<uint8_t> m_data;  // after the status word
  bool m_silent = false;        // answer nothing
};

// What a node reports in its hello.
struct tSimNodeInfo {
  uint32_t m_protocolId = 6;
  uint32_t m_productId = 7;
  uint32_t m_hardwareId = 0x0203;
  uint32_t m_bootloaderVersion = 10203;
  std::string m_bootloaderText = "boot-1.2.3";
  uint32_t m_ucVersion = 1;
  std::string m_ucText = "uc";
  uint32_t m_fpgaVersion = 1;
  uint32_t m_wifiVersion = 1;
  uint32_t m_tiVersion = 1;
  bool m_deviceBehind = false;  // non-zero word at hello offset 76
  size_t m_helloLength = 100;   // bytes of the hello record sent (a short answer when below 100)
};

// Switches for fault runs. Counts go down as they are used; -1 means "every time".
struct tSimFaults {
  int m_corruptReplies = 0;  // replies sent with a wrong CRC
  int m_corruptCmd = -1;     // ... only to this command (-1 any)
  int m_statusReplies = 0;   // replies carrying m_status instead of success
  int m_statusCmd = -1;
  uint32_t m_status = 0;
  int m_wrongDirectionReplies = 0;  // replies sent with direction 0
  int m_answerSlipRequests = -1;    // SLIP requests still answered (then silence)
  bool m_silentBoot = false;        // "AT+BOOT?" unanswered
  int m_atErrors = 0;               // AT lines answered "AT+ERROR"
  std::string m_logLine;            // sent as 'L' line before each SLIP reply when not empty
  // Replies to data packets (commands 18, 34, 49, 65) name their part: the u32
  // part index follows the status.
  bool m_echoPart = false;
  // Before its reply to a request of m_strayBeforeCmd, m_strayBurst unasked
  // success replies of m_strayCmd go out (for m_strayReplies such requests).
  int m_strayBeforeCmd = -1;
  int m_strayCmd = -1;
  int m_strayReplies = 0;
  int m_strayBurst = 1;
  // Every SLIP answer goes out this long after its request came.
  uint32_t m_answerDelayMs = 0;
  // The m_duplicateAt-th request (0 first) of m_duplicateCmd is taken, but its
  // answer is m_lateMs late: a damaged copy goes out in its place, so the
  // updater resends the packet after its 500 ms wait, and the late answer
  // comes after the answer to the resend. The updater sees two good answers
  // to one packet.
  int m_duplicateCmd = -1;
  int m_duplicateAt = 0;
  uint32_t m_lateMs = 700;
  // The request after that resend is refused once with status 1 (resend).
  bool m_resendAfterDuplicate = false;
  // The answer about to go out is late in the same way (set from a reply hook).
  bool m_lateNext = false;
};

class tSimBootloader;
using tSimHandler = std::function<tSimReply(tSimBootloader& sim, tSimNode node, const std::vector<uint8_t>& payload)>;
// Sees every answer a node is about to give and may change it or the fault
// switches that apply to it.
using tSimReplyHook = std::function<void(tSimBootloader& sim, tSimNode node, uint8_t cmd, tSimReply& reply)>;
// True when it handled the line; reply lines get "\r\n" appended.
using tSimAtHandler =
    std::function<bool(tSimBootloader& sim, const std::string& line, std::vector<std::string>& reply)>;

class tSimBootloader {
 public:
  explicit tSimBootloader(std::function<uint64_t()> clockMs);

  // Bytes from the updater.
  void receive(const uint8_t* data, size_t length);
  // Next byte for the updater; false when there is none.
  bool popOutput(uint8_t& byte);
  size_t pendingOutput() const;
  void dropOutput();

  void setHandler(uint8_t cmd, tSimHandler handler);
  void setAtHandler(tSimAtHandler handler);
  void setReplyHook(tSimReplyHook hook);

  // Configuration. Unlocked references: while another thread serves the
  // simulator (tSimBootloaderPty), change them only inside configure.
  tSimNodeInfo& info(tSimNode node) { return node == tSimNode::host ? m_host : m_device; }
  tSimFaults& faults() { return m_faults; }
  // Runs change under the simulator's lock.
  void configure(const std::function<void(tSimBootloader&)>& change) {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    change(*this);
  }
  void setInBootloader(bool on) {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    m_inBootloader = on;
  }
  bool inBootloader() const {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    return m_inBootloader;
  }
  bool deviceInBootloader() const {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    return m_deviceInBoot;
  }
  bool locked() const {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    return m_locked;
  }

  // Everything that arrived, in order.
  std::vector<tSimRequest> requests() const;
  // The requests a node took (answered with status 0), in order.
  std::vector<tSimRequest> accepted() const;
  // The same with a packet taken again right after itself (the resend of a
  // packet the node already had) counted once: what was delivered.
  std::vector<tSimRequest> takenOnce() const;
  std::vector<std::string> atLines() const;
  // Protocol violations seen (bad framing, CRC, direction, lengths, tunnel misuse).
  std::vector<std::string> errors() const;

  // Own SLIP helpers: CRC-16/XMODEM, escaped framed packet.
  static uint16_t crc16Xmodem(const uint8_t* data, size_t length);
  static std::vector<uint8_t> frame(uint8_t dir, uint8_t cmd, const std::vector<uint8_t>& payload, bool badCrc = false,
                                    bool escape = true);

 private:
  void onByte(uint8_t b);
  void onLine(const std::string& line);
  void onFrame(const std::vector<uint8_t>& raw);
  // Unescapes and checks a frame body (between the two C0); false (with an error) when bad.
  bool decode(const std::vector<uint8_t>& body, uint8_t& cmd, std::vector<uint8_t>& payload, const char* what);
  tSimReply dispatch(tSimNode node, uint8_t cmd, const std::vector<uint8_t>& payload);
  bool answerThis();  // counts down m_answerSlipRequests
  std::vector<uint8_t> replyPayload(const tSimReply& reply, uint8_t cmd, const std::vector<uint8_t>& request) const;
  void sendText(const std::string& text);
  void error(const std::string& text);

  tSimReply helloOf(tSimNode node) const;

  mutable std::recursive_mutex m_mutex;
  std::function<uint64_t()> m_clock;
  std::vector<uint8_t> m_out;
  size_t m_outPos = 0;
  std::string m_line;
  bool m_inFrame = false;
  std::vector<uint8_t> m_frame;

  bool m_inBootloader = false;
  bool m_config = false;
  bool m_locked = false;
  bool m_deviceInBoot = false;
  tSimNodeInfo m_host, m_device;
  tSimFaults m_faults;
  std::vector<tSimHandler> m_handlers;  // by command, empty: default success
  std::vector<tSimAtHandler> m_atHandlers;
  tSimReplyHook m_replyHook;
  std::vector<tSimRequest> m_requests;
  std::vector<int> m_seenByCmd = std::vector<int>(256);  // requests per command so far
  int m_refuseIn = 0;                                    // m_resendAfterDuplicate: requests until the one refused
  // SLIP answers with the clock time they go out at, in that order.
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> m_answers;
  void queueAnswer(uint64_t due, std::vector<uint8_t> wire);
  void releaseAnswers();
  std::vector<std::string> m_atLines;
  std::vector<std::string> m_errors;
};

}  // namespace nTest
