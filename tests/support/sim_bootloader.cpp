/*
 * Plays the receiver's side of the boot protocol in memory. receive passes bytes to onByte, which
 * sorts the stream into text lines for onLine and C0-delimited frames for onFrame. A good frame is
 * logged, answered by a handler or a default, altered by the fault switches and queued by due
 * time; text replies and stray frames skip the queue and go straight to m_out. popOutput pulls due
 * answers in once m_out is drained, so a delayed answer appears only when the caller polls.
 * Handlers and hooks run with the recursive mutex held, so they may call the public methods.
 */
#include "sim_bootloader.h"

#include <cstdio>
#include <cstring>
#include <iterator>

namespace nTest {

namespace {

const uint8_t END = 0xC0, ESC = 0xDB, ESC_END = 0xDC, ESC_ESC = 0xDD;
const uint8_t TUNNEL = 9, DEVICE_BOOT = 8, HELLO = 0;

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back((uint8_t)(v >> (8 * i)));
}

// Little-endian read; bytes past the end count as zero, so a two-byte payload 01 02 gives 0x0201
// instead of reading out of range.
uint32_t get32(const std::vector<uint8_t>& in, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | (at + i < in.size() ? in[at + i] : 0);
  return v;
}

// Takes 16 bytes: the number, then a 12-byte text field cut to 11 characters so that at least one
// zero ends it.
void putVersion(std::vector<uint8_t>& out, uint32_t number, const std::string& text) {
  put32(out, number);
  for (size_t i = 0; i < 12; ++i) out.push_back(i < text.size() && i < 11 ? (uint8_t)text[i] : 0);
}

bool starts(const std::string& s, const char* prefix) { return s.compare(0, strlen(prefix), prefix) == 0; }

}  // namespace

// Starts from 0 with no final XOR, so an empty payload has checksum 0.
uint16_t tSimBootloader::crc16Xmodem(const uint8_t* data, size_t length) {
  uint16_t crc = 0;
  for (size_t i = 0; i < length; ++i) {
    crc ^= (uint16_t)(data[i] << 8);
    for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? (uint16_t)((crc << 1) ^ 0x1021) : (uint16_t)(crc << 1);
  }
  return crc;
}

// The checksum covers the payload only, not the header, and fills a 32-bit word. Length and
// checksum are taken before escaping: a payload of one C0 has length 1 but travels as DB DC.
std::vector<uint8_t> tSimBootloader::frame(uint8_t dir, uint8_t cmd, const std::vector<uint8_t>& payload, bool badCrc,
                                           bool escape) {
  std::vector<uint8_t> body{dir, cmd, (uint8_t)payload.size(), (uint8_t)(payload.size() >> 8)};
  uint16_t crc = crc16Xmodem(payload.data(), payload.size());
  if (badCrc) crc ^= 0x5A5A;
  put32(body, crc);
  body.insert(body.end(), payload.begin(), payload.end());
  std::vector<uint8_t> out{END};
  for (uint8_t b : body) {
    if (escape && b == END) {
      out.push_back(ESC);
      out.push_back(ESC_END);
    } else if (escape && b == ESC) {
      out.push_back(ESC);
      out.push_back(ESC_ESC);
    } else {
      out.push_back(b);
    }
  }
  out.push_back(END);
  return out;
}

// One handler slot per uint8_t value, so m_handlers can be indexed by a command without a range
// check.
tSimBootloader::tSimBootloader(std::function<uint64_t()> clockMs) : m_clock(std::move(clockMs)), m_handlers(256) {
  m_host.m_deviceBehind = true;
  m_device.m_deviceBehind = false;
}

void tSimBootloader::receive(const uint8_t* data, size_t length) {
  std::lock_guard<std::recursive_mutex> g(m_mutex);
  for (size_t i = 0; i < length; ++i) onByte(data[i]);
}

bool tSimBootloader::popOutput(uint8_t& byte) {
  std::lock_guard<std::recursive_mutex> g(m_mutex);
  // The queue is looked at only when m_out has been read out, so an answer that falls due
  // meanwhile follows the text already waiting.
  if (m_outPos >= m_out.size()) releaseAnswers();
  if (m_outPos >= m_out.size()) return false;
  byte = m_out[m_outPos++];
  if (m_outPos == m_out.size()) {
    m_out.clear();
    m_outPos = 0;
  }
  return true;
}

// Counts m_out alone. Answers still queued for a later time are not included, so zero does not
// mean that nothing more will come.
size_t tSimBootloader::pendingOutput() const {
  std::lock_guard<std::recursive_mutex> g(m_mutex);
  return m_out.size() - m_outPos;
}

void tSimBootloader::dropOutput() {
  std::lock_guard<std::recursive_mutex> g(m_mutex);
  m_out.clear();
  m_answers.clear();
  m_outPos = 0;
}

void tSimBootloader::setHandler(uint8_t cmd, tSimHandler handler) {
  std::lock_guard<std::recursive_mutex> g(m_mutex);
  m_handlers[cmd] = std::move(handler);
}

void tSimBootloader::setAtHandler(tSimAtHandler handler) {
  std::lock_guard<std::recursive_mutex> g(m_mutex);
  m_atHandlers.push_back(std::move(handler));
}

void tSimBootloader::setReplyHook(tSimReplyHook hook) {
  std::lock_guard<std::recursive_mutex> g(m_mutex);
  m_replyHook = std::move(hook);
}

std::vector<tSimRequest> tSimBootloader::requests() const {
  std::lock_guard<std::recursive_mutex> g(m_mutex);
  return m_requests;
}

std::vector<tSimRequest> tSimBootloader::accepted() const {
  std::lock_guard<std::recursive_mutex> g(m_mutex);
  std::vector<tSimRequest> out;
  for (const auto& r : m_requests)
    if (r.m_accepted) out.push_back(r);
  return out;
}

// Compares with the last request kept, so A A A gives one A while A B A stays as it is. Refused
// requests are gone already: A, a refused B, then A also gives one A.
std::vector<tSimRequest> tSimBootloader::takenOnce() const {
  std::vector<tSimRequest> out;
  for (const auto& r : accepted()) {
    const bool again = !out.empty() && out.back().m_node == r.m_node && out.back().m_cmd == r.m_cmd &&
                       out.back().m_payload == r.m_payload;
    if (!again) out.push_back(r);
  }
  return out;
}

std::vector<std::string> tSimBootloader::atLines() const {
  std::lock_guard<std::recursive_mutex> g(m_mutex);
  return m_atLines;
}

std::vector<std::string> tSimBootloader::errors() const {
  std::lock_guard<std::recursive_mutex> g(m_mutex);
  return m_errors;
}

void tSimBootloader::error(const std::string& text) { m_errors.push_back(text); }

void tSimBootloader::sendText(const std::string& text) {
  m_out.insert(m_out.end(), text.begin(), text.end());
  m_out.push_back('\r');
  m_out.push_back('\n');
}

void tSimBootloader::onByte(uint8_t b) {
  // Line state and frame state live in members, so input may be split at any byte. Inside a frame
  // CR and LF are plain data.
  if (m_inFrame) {
    if (b != END) {
      m_frame.push_back(b);
      return;
    }
    // C0 C0: the first was a stray end; stay in a frame that starts now.
    if (m_frame.empty()) return;
    m_inFrame = false;
    onFrame(m_frame);
    m_frame.clear();
    return;
  }
  if (b == END) {
    if (!m_line.empty()) error("text cut by a frame: " + m_line);
    m_line.clear();
    m_inFrame = true;
    return;
  }
  if (b == '\r' || b == '\n') {
    // Empty lines are skipped, so "\r\n" ends one line, not two.
    if (!m_line.empty()) onLine(m_line);
    m_line.clear();
    return;
  }
  m_line.push_back((char)b);
}

void tSimBootloader::onLine(const std::string& line) {
  m_atLines.push_back(line);
  // Added handlers come before the fault switch and the built-in answers, in the order they were
  // added. The first to return true ends the search; reply lines from one that returns false are
  // dropped.
  for (auto& h : m_atHandlers) {
    std::vector<std::string> reply;
    if (h(*this, line, reply)) {
      for (const auto& r : reply) sendText(r);
      return;
    }
  }
  // A count of 2 refuses the next two lines, and -1 stays non-zero and refuses each one. A refused
  // line changes no state, so a refused reboot line does not enter the bootloader.
  if (m_faults.m_atErrors != 0) {
    if (m_faults.m_atErrors > 0) --m_faults.m_atErrors;
    sendText("AT+ERROR (Command not found)");
    return;
  }
  if (line == "AT+BOOT?") {
    if (!m_faults.m_silentBoot) sendText(m_inBootloader ? "AT+BOOT=1" : "AT+BOOT=0");
  } else if (line == "AT+CONFIG=1") {
    m_config = true;
    sendText("AT+OK");
  } else if (line == "AT+CONFIG=0") {
    m_config = false;
    sendText("AT+OK");
  } else if (line == "AT+CONFIG?") {
    sendText(m_config ? "AT+CONFIG=1" : "AT+CONFIG=0");
  } else if (line == "AT+REBOOT_BOOTLOADER") {
    // Resets without a word; whatever was queued is lost.
    m_out.clear();
    m_answers.clear();
    m_outPos = 0;
    m_config = false;
    m_inBootloader = true;
  } else if (line == "AT+LOCK=1") {
    if (!m_inBootloader) error("lock outside the bootloader");
    m_locked = true;
    sendText("AT+OK");
  } else if (line == "AT+LOCK=0") {
    // Unlocking also ends the boot session: later SLIP requests are errors until the bootloader is
    // entered again, and the DEVICE needs a new command 8.
    m_locked = false;
    m_inBootloader = false;
    m_deviceInBoot = false;
    sendText("AT+OK");
  } else if (starts(line, "AT+")) {
    sendText("AT+ERROR (Command not found)");
  } else {
    error("not an AT line: " + line);
  }
}

// Unescapes first, because the length and checksum describe unescaped bytes. cmd is written only
// on success, but payload may already be overwritten when a later check fails, so callers must not
// use it after false.
bool tSimBootloader::decode(const std::vector<uint8_t>& body, uint8_t& cmd, std::vector<uint8_t>& payload,
                            const char* what) {
  std::vector<uint8_t> d;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == END) {
      error(std::string(what) + ": unescaped frame byte inside");
      return false;
    }
    if (body[i] != ESC) {
      d.push_back(body[i]);
      continue;
    }
    if (i + 1 >= body.size() || (body[i + 1] != ESC_END && body[i + 1] != ESC_ESC)) {
      error(std::string(what) + ": bad escape");
      return false;
    }
    // Steps over the second byte of the pair, which the check above has shown to exist.
    d.push_back(body[++i] == ESC_END ? END : ESC);
  }
  if (d.size() < 8) {
    error(std::string(what) + ": short header");
    return false;
  }
  const size_t length = d[2] | (d[3] << 8);
  // The length must match exactly, so trailing bytes are refused too. Length bytes 2C 01 mean 300
  // and need 308 bytes in all.
  if (d.size() != 8 + length) {
    error(std::string(what) + ": length field " + std::to_string(length) + ", payload " + std::to_string(d.size() - 8));
    return false;
  }
  payload.assign(d.begin() + 8, d.end());
  // Compares the whole 32-bit word, so a non-zero upper half fails as well.
  if (get32(d, 4) != crc16Xmodem(payload.data(), payload.size())) {
    error(std::string(what) + ": bad checksum");
    return false;
  }
  if (d[0] != 0) {
    error(std::string(what) + ": direction " + std::to_string(d[0]));
    return false;
  }
  cmd = d[1];
  return true;
}

void tSimBootloader::onFrame(const std::vector<uint8_t>& raw) {
  uint8_t cmd = 0;
  std::vector<uint8_t> payload;
  if (!decode(raw, cmd, payload, "request")) return;
  if (!m_inBootloader) {
    error("SLIP request " + std::to_string(cmd) + " outside the bootloader");
    return;
  }
  // Without a clock the time stays 0, and an answer queued with a delay is not released.
  const uint64_t now = m_clock ? m_clock() : 0;
  tSimNode node = tSimNode::host;
  if (cmd == TUNNEL) {
    // A whole framed packet for the DEVICE; its reply goes back decoded
    // (frame bytes included, unescaped) after the host's own status.
    if (payload.size() < 2 || payload.front() != END || payload.back() != END) {
      error("tunnel payload is not a framed packet");
      return;
    }
    std::vector<uint8_t> inner;
    // Success replaces cmd with the inner command, so the handlers and fault switches below match
    // on that and not on 9.
    if (!decode(std::vector<uint8_t>(payload.begin() + 1, payload.end() - 1), cmd, inner, "tunnel")) return;
    if (!m_deviceInBoot) error("tunnel used before the DEVICE entered its bootloader");
    payload = std::move(inner);
    node = tSimNode::device;
  }
  // Logged before the silence switch is checked, so requests left unanswered still show up in
  // requests(), marked as not accepted.
  m_requests.push_back({node, cmd, payload, now});
  if (!answerThis()) return;
  tSimReply reply;
  // Set to 2 by a late answer: the resend brings it to 1 and is handled normally, the next request
  // brings it to 0 and is refused without reaching dispatch.
  if (m_refuseIn > 0 && --m_refuseIn == 0) {
    // Asks for this packet again without taking it.
    reply.m_status = 1;
  } else {
    reply = dispatch(node, cmd, payload);
  }
  // Runs before the remaining fault switches are read, so a hook can set m_lateNext for this very
  // reply.
  if (m_replyHook) m_replyHook(*this, node, cmd, reply);
  if (reply.m_silent) return;
  // back() is the request logged above, provided that no handler or hook feeds in another one
  // meanwhile.
  m_requests.back().m_accepted = reply.m_status == 0;
  // The counter moves only while m_duplicateCmd names this command, and silent replies are not
  // counted. With m_duplicateAt 2 the third such request is late.
  bool late = m_faults.m_duplicateCmd == cmd && m_faults.m_duplicateAt == m_seenByCmd[cmd]++;
  if (m_faults.m_lateNext) {
    m_faults.m_lateNext = false;
    late = true;
  }
  // The resend comes next; the request after it is the one refused.
  if (late && m_faults.m_resendAfterDuplicate) m_refuseIn = 2;

  // The reply as the updater sees it, for the host or through the tunnel.
  auto wrap = [&](uint8_t replyCmd, const std::vector<uint8_t>& data, bool badCrc, uint8_t dir) {
    if (node == tSimNode::host) return frame(dir, replyCmd, data, badCrc);
    std::vector<uint8_t> outer;
    put32(outer, 0);
    // The inner frame is left unescaped with a good checksum: the outer frame escapes it all, and
    // a wanted checksum fault goes on the outer one.
    const std::vector<uint8_t> innerFrame = frame(1, replyCmd, data, false, false);
    outer.insert(outer.end(), innerFrame.begin(), innerFrame.end());
    // The 10 are eight header bytes and two frame bytes; escapes are not counted. With the status
    // word and the inner frame around it, a DEVICE reply may hold 176 payload bytes against 190
    // for the host.
    if (outer.size() + 10 > 200) error("reply longer than the updater's 200-byte buffer");
    return frame(dir, TUNNEL, outer, badCrc);
  };
  const std::vector<uint8_t> data = replyPayload(reply, cmd, payload);
  if (node == tSimNode::host && data.size() + 10 > 200) error("reply longer than the updater's 200-byte buffer");

  // Strays go into m_out at once and so come ahead of the queued real answer. A burst of 3 sends
  // three copies but uses up one count.
  if (m_faults.m_strayReplies != 0 && m_faults.m_strayBeforeCmd == cmd && m_faults.m_strayCmd >= 0) {
    if (m_faults.m_strayReplies > 0) --m_faults.m_strayReplies;
    std::vector<uint8_t> stray;
    put32(stray, 0);
    const std::vector<uint8_t> wire = wrap((uint8_t)m_faults.m_strayCmd, stray, false, 1);
    for (int i = 0; i < m_faults.m_strayBurst; ++i) m_out.insert(m_out.end(), wire.begin(), wire.end());
  }

  bool badCrc = false;
  if (m_faults.m_corruptReplies != 0 && (m_faults.m_corruptCmd < 0 || m_faults.m_corruptCmd == cmd)) {
    if (m_faults.m_corruptReplies > 0) --m_faults.m_corruptReplies;
    badCrc = true;
  }
  uint8_t dir = 1;
  if (m_faults.m_wrongDirectionReplies != 0) {
    if (m_faults.m_wrongDirectionReplies > 0) --m_faults.m_wrongDirectionReplies;
    dir = 0;
  }
  if (!m_faults.m_logLine.empty()) sendText("L" + m_faults.m_logLine);
  // Both times run from the request. With a request at 1000, no delay and m_lateMs 700, the
  // damaged copy is due at 1000 and the good one at 1700, after the answer to a resend at 1500.
  queueAnswer(now + m_faults.m_answerDelayMs, wrap(cmd, data, badCrc || late, dir));
  if (late) queueAnswer(now + m_faults.m_lateMs, wrap(cmd, data, badCrc, dir));
}

// Searches from the back and passes only later entries, so the queue stays sorted and answers due
// at the same time keep their order.
void tSimBootloader::queueAnswer(uint64_t due, std::vector<uint8_t> wire) {
  auto at = m_answers.end();
  while (at != m_answers.begin() && std::prev(at)->first > due) --at;
  m_answers.emplace(at, due, std::move(wire));
}

void tSimBootloader::releaseAnswers() {
  const uint64_t now = m_clock ? m_clock() : 0;
  while (!m_answers.empty() && m_answers.front().first <= now) {
    m_out.insert(m_out.end(), m_answers.front().second.begin(), m_answers.front().second.end());
    m_answers.erase(m_answers.begin());
  }
}

// A count of 3 answers three requests and then goes silent; -1 never reaches zero, so it answers
// without end.
bool tSimBootloader::answerThis() {
  if (m_faults.m_answerSlipRequests == 0) return false;
  if (m_faults.m_answerSlipRequests > 0) --m_faults.m_answerSlipRequests;
  return true;
}

std::vector<uint8_t> tSimBootloader::replyPayload(const tSimReply& reply, uint8_t cmd,
                                                  const std::vector<uint8_t>& request) const {
  std::vector<uint8_t> out;
  put32(out, reply.m_status);
  out.insert(out.end(), reply.m_data.begin(), reply.m_data.end());
  const bool dataCmd = cmd == 18 || cmd == 34 || cmd == 49 || cmd == 65;
  // Copies the part index from the first four request bytes and puts it after the handler's own
  // data; a shorter request gets no echo.
  if (m_faults.m_echoPart && dataCmd && request.size() >= 4)
    out.insert(out.end(), request.begin(), request.begin() + 4);
  return out;
}

tSimReply tSimBootloader::dispatch(tSimNode node, uint8_t cmd, const std::vector<uint8_t>& payload) {
  // Comes before the handlers, so a request failed here has no effect: a command 8 leaves
  // m_deviceInBoot unchanged.
  if (m_faults.m_statusReplies != 0 && (m_faults.m_statusCmd < 0 || m_faults.m_statusCmd == cmd)) {
    if (m_faults.m_statusReplies > 0) --m_faults.m_statusReplies;
    tSimReply r;
    r.m_status = m_faults.m_status;
    return r;
  }
  // A handler replaces the default together with its side effects; one for command 8 means
  // m_deviceInBoot is no longer updated here.
  if (m_handlers[cmd]) return m_handlers[cmd](*this, node, payload);
  tSimReply r;
  if (cmd == HELLO) return helloOf(node);
  if (cmd == DEVICE_BOOT) {
    if (node != tSimNode::host) error("command 8 sent to the DEVICE");
    if (payload.size() != 4) error("command 8 with " + std::to_string(payload.size()) + " bytes");
    m_deviceInBoot = get32(payload, 0) != 0;
  }
  // A wrong size is only recorded; the reply is still a success.
  if (cmd == 1 && payload.size() != 16) error("IV of " + std::to_string(payload.size()) + " bytes");
  return r;
}

// The full record is 100 bytes: 76 up to the wifi version, the device-behind word, 16 for the ti
// version and a zero word. The status word is put in front later.
tSimReply tSimBootloader::helloOf(tSimNode node) const {
  const tSimNodeInfo& n = node == tSimNode::host ? m_host : m_device;
  std::vector<uint8_t> h;
  put32(h, n.m_protocolId);
  putVersion(h, n.m_bootloaderVersion, n.m_bootloaderText);
  put32(h, n.m_productId);
  put32(h, n.m_hardwareId);
  putVersion(h, n.m_ucVersion, n.m_ucText);
  putVersion(h, n.m_fpgaVersion, "fpga");
  putVersion(h, n.m_wifiVersion, "wifi");
  put32(h, n.m_deviceBehind ? 1 : 0);
  putVersion(h, n.m_tiVersion, "ti");
  put32(h, 0);
  // Only shortens: a length of 76 drops the device-behind word and what follows, and one above 100
  // still sends 100.
  h.resize(n.m_helloLength < h.size() ? n.m_helloLength : h.size());
  tSimReply r;
  r.m_data = h;
  return r;
}

}  // namespace nTest
