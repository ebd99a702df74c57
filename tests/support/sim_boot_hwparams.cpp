/*
 * Answers a simulated receiver's packets as a bootloader that holds a block of hardware
 * parameters. The constructor installs onPacket as the packet handler; it lets answer build the
 * status and data, then sends them as they are or spoiled by the chosen fault. Commands that write
 * change the same block that later reads return. The settings, the block and the stored writes
 * share one mutex: public methods and onPacket take it, while helloLocked, blockLocked and answer
 * expect it to be held.
 */
#include "sim_boot_hwparams.h"

#include <cstring>

namespace nTest {

namespace {

// Lowest byte first: 10203 is 0x27DB and goes out as DB 27 00 00.
void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; i++) out.push_back(uint8_t(v >> (8 * i)));
}

// Nothing is checked here, so callers make sure that four bytes exist at this position. The top
// byte is widened before its shift because 0x80 or more would not fit a signed int.
uint32_t get32(const std::vector<uint8_t>& in, size_t at) {
  return in[at] | (in[at + 1] << 8) | (in[at + 2] << 16) | (uint32_t(in[at + 3]) << 24);
}

// A version record: number, 11 text characters (zero-filled), one spare byte.
void putVersion(std::vector<uint8_t>& out, uint32_t number, const char* text) {
  put32(out, number);
  char t[12] = {};
  // At most 11 characters are copied, so the twelfth byte stays zero and a record is 16 bytes with
  // its number.
  std::strncpy(t, text, 11);
  out.insert(out.end(), t, t + 12);
}

}  // namespace

tSimBootHwParams::tSimBootHwParams(tSimReceiver& sim) : m_sim(sim) {
  m_sim.setPacketHandler([this](tSimReceiver& s, const tSimReceiver::tPacket& p) { onPacket(s, p); });
}

// The handler holds a pointer to this object and must be gone before it is; the receiver therefore
// has to outlive this object.
tSimBootHwParams::~tSimBootHwParams() { m_sim.setPacketHandler({}); }

void tSimBootHwParams::setFault(tFault fault) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_fault = fault;
}

void tSimBootHwParams::setHello(uint32_t productId, uint32_t hardwareId, size_t helloBytes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_productId = productId;
  m_hardwareId = hardwareId;
  m_helloBytes = helloBytes;
}

void tSimBootHwParams::setBlock(const tBlock& block) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_block = block;
}

tSimBootHwParams::tBlock tSimBootHwParams::block() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_block;
}

std::vector<uint8_t> tSimBootHwParams::helloBytes() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return helloLocked();
}

std::vector<uint8_t> tSimBootHwParams::blockBytes() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return blockLocked();
}

std::map<uint32_t, std::vector<uint8_t>> tSimBootHwParams::stored() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_stored;
}

uint32_t tSimBootHwParams::checkWord(const std::vector<uint8_t>& before) {
  return tSimReceiver::crc16(before.data(), before.size());
}

// protocol id, bootloader version, product id, hardware id, then the component versions,
// the device-behind word and the TI version: 100 bytes, of which helloBytes are sent.
std::vector<uint8_t> tSimBootHwParams::helloLocked() const {
  std::vector<uint8_t> h;
  put32(h, 6);
  putVersion(h, 10203, "boot-sim");
  put32(h, m_productId);
  put32(h, m_hardwareId);
  putVersion(h, 20304, "uc-sim");
  putVersion(h, 30405, "fpga-sim");
  putVersion(h, 40506, "wifi-sim");
  put32(h, 0);
  putVersion(h, 50607, "ti-sim");
  put32(h, 0);
  // The size can only shrink the reply: 200 still sends 100 bytes, while 40 ends inside the
  // "uc-sim" record.
  h.resize(std::min(m_helloBytes, h.size()));
  return h;
}

std::vector<uint8_t> tSimBootHwParams::blockLocked() const {
  std::vector<uint8_t> b;
  put32(b, m_block.sn);
  put32(b, m_block.major);
  put32(b, m_block.minor);
  put32(b, m_block.size);
  // The minor version sets the length: with the check word, minor 0 gives 20 bytes, 1 gives 24 and
  // 2 gives 28. The size word is sent as configured, not computed from this.
  if (m_block.minor >= 1) put32(b, m_block.alvl);
  if (m_block.minor >= 2) put32(b, m_block.pressureWord);
  put32(b, checkWord(b));
  // Cutting comes after the check word is added, so a shortened block loses that word first.
  if (b.size() > m_block.cutTo) b.resize(m_block.cutTo);
  return b;
}

std::vector<uint8_t> tSimBootHwParams::answer(const tSimReceiver::tPacket& p, uint32_t& status) {
  status = 0;
  switch (p.cmd) {
    case 0:
      return helloLocked();
    case 6:
      // The length is tested first, which keeps both reads inside the payload.
      if (p.payload.size() != 8 || get32(p.payload, 0) != 0 || get32(p.payload, 4) != 1000) status = 1;
      return status ? std::vector<uint8_t>{} : blockLocked();
    case 7: {
      // The second word must match the bytes that follow: a 12-byte payload has to announce 4.
      // Testing for 8 bytes first also keeps the subtraction from wrapping.
      if (p.payload.size() < 8 || get32(p.payload, 4) != p.payload.size() - 8) {
        status = 1;
        return {};
      }
      const uint32_t id = get32(p.payload, 0);
      std::vector<uint8_t> bytes(p.payload.begin() + 8, p.payload.end());
      // Every well-formed write is kept under its id, the latest replacing earlier ones; only the
      // ids and exact lengths below also change the block.
      m_stored[id] = bytes;
      if (id == 0 && bytes.size() == 4) m_block.sn = get32(bytes, 0);
      if (id == 5 && bytes.size() == 4) m_block.alvl = get32(bytes, 0);
      if (id == 6 && bytes.size() == 4) m_block.pressureWord = get32(bytes, 0);
      if (id == 4 && bytes.size() == 12) {
        m_block.major = get32(bytes, 0);
        m_block.minor = get32(bytes, 4);
        m_block.size = get32(bytes, 8);
      }
      return {};
    }
    default:
      status = 2;
      return {};
  }
}

void tSimBootHwParams::onPacket(tSimReceiver& sim, const tSimReceiver::tPacket& p) {
  if (!p.lengthOk || !p.checksumOk || p.dir != 0) return;
  std::vector<uint8_t> payload;
  tFault fault;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    fault = m_fault;
    uint32_t status = 0;
    // The answer is worked out before the fault is applied, so a write takes effect even when its
    // reply is an error or is withheld.
    std::vector<uint8_t> data = answer(p, status);
    if (fault == tFault::status) {
      status = 5;
      data.clear();
    }
    put32(payload, status);
    payload.insert(payload.end(), data.begin(), data.end());
  }
  // The lock is already released here, so sending does not hold up the setters.
  const uint32_t crc = tSimReceiver::crc16(payload.data(), payload.size());
  switch (fault) {
    case tFault::none:
    case tFault::status:
      return sim.sendRaw(tSimReceiver::encodePacket(1, p.cmd, payload));
    case tFault::wrongDirection:
      return sim.sendRaw(tSimReceiver::encodePacket(0, p.cmd, payload));
    // Flipping one bit of the right checksum makes it wrong for any payload.
    case tFault::badCrc:
      return sim.sendRaw(tSimReceiver::encodePacket(1, p.cmd, payload, crc ^ 1));
    case tFault::shortPayload:
      // Two bytes are too few even for the four-byte status word.
      return sim.sendRaw(tSimReceiver::encodePacket(1, p.cmd, {0, 0}));
    case tFault::noReply:
      return;
    case tFault::floodInsideFrame:
      sim.sendRaw(std::vector<uint8_t>{0xC0});
      [[fallthrough]];
    case tFault::floodBeforeFrame:
      sim.setBehaviour(tSimReceiver::tBehaviour::flood);
      return;
  }
}

}  // namespace nTest
