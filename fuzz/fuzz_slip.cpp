// SLIP framing both ways. The input as received bytes: the packet reader (over
// a port record serving the input), the validity check and the byte-wise
// detector. The input as a payload: a packet built from it, read back through
// the reader. Contract: nothing is stored past the buffer, a decoded packet is
// at most as long as its raw bytes, and a built packet reads back as itself.
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "slip.h"

namespace {

struct tSource {
  const uint8_t* data;
  size_t size;
  size_t at;
  uint64_t ms;
};

bool readByte(const _tSerialPort* port, uint8_t* byte) {
  auto* s = (tSource*)port->pContext;
  if (s->at >= s->size) {
    s->ms += 10;  // silence lets the read time out
    return false;
  }
  *byte = s->data[s->at++];
  return true;
}

uint64_t getMs(const _tSerialPort* port) { return ++((tSource*)port->pContext)->ms; }

_tSerialPort portOver(tSource* source) {
  _tSerialPort port{};
  port.fnReadByte = readByte;
  port.fnGetMs = getMs;
  port.pContext = source;
  return port;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Received bytes: every packet the reader finds.
  tSource source{data, size, 0, 0};
  const _tSerialPort port = portOver(&source);
  for (;;) {
    uint8_t buffer[200];
    const size_t before = source.at;
    const uint16_t n = slipWaitForPacket(&port, buffer, sizeof buffer, 50);
    if (n > 0) {
      FUZZ_CHECK(n <= sizeof buffer, "decoded %u into %zu", n, sizeof buffer);
      FUZZ_CHECK(n <= source.at - before, "decoded %u from %zu raw bytes", n, source.at - before);
      FUZZ_CHECK(buffer[0] == SLIP_END && buffer[n - 1] == SLIP_END, "packet without its frame bytes");
      slipIsPacketValid(buffer, n, true);
      slipIsPacketValid(buffer, n, false);
    }
    if (source.at >= size) break;
  }
  _tSlipDetector detector{};
  uint8_t decoded[300];
  detector.buffer = decoded;
  detector.capacity = sizeof decoded;
  for (size_t i = 0; i < size; ++i) {
    const int result = slipDetectFrame(&detector, data[i]);
    FUZZ_CHECK(detector.length <= detector.capacity, "detector stored %u of %u", detector.length, detector.capacity);
    if (result != 0) detector = _tSlipDetector{0, decoded, sizeof decoded, 0, 0};
  }

  // The input as a payload: built, then read back.
  if (size > 2000) return 0;
  std::vector<uint8_t> wire(2 * (size + 10) + 2);
  const uint8_t dir = size ? data[0] & 1 : 0, cmd = size > 1 ? data[1] : 0;
  const uint32_t n = slipGenerateCrcPacket(wire.data(), (uint32_t)wire.size(), dir, cmd, 1, data, (uint32_t)size);
  FUZZ_CHECK(n >= 2 + 8 && n <= wire.size(), "built %u into %zu", n, wire.size());
  tSource back{wire.data(), n, 1, 0};  // the reader starts after the opening frame byte
  const _tSerialPort backPort = portOver(&back);
  std::vector<uint8_t> read(size + 10);
  const uint16_t got = slipReadPacket(&backPort, read.data(), (uint16_t)read.size(), 50);
  FUZZ_CHECK(got == size + 10, "read back %u of %zu", got, size + 10);
  FUZZ_CHECK(slipIsPacketValid(read.data(), got, true), "built packet is not valid");
  FUZZ_CHECK(slipGetDir(read.data()) == dir && slipGetCmd(read.data()) == cmd, "header changed");
  FUZZ_CHECK(
      slipGetDataLength(read.data()) == size && (size == 0 || memcmp(slipGetDataStart(read.data()), data, size) == 0),
      "payload changed");
  return 0;
}
