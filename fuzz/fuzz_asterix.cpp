// ASTERIX blocks: the byte-wise detector over the input, and the decoder over
// every block it finds and over the input as one block (an exact-size copy, so
// the sanitizer sees any read past it). Contract: the detector completes a
// block at its LEN, or, when LEN ends inside the header, at the octet after
// the SIC; a decoded block fills its LEN exactly.
#include <vector>

#include "frame_asterix.h"
#include "fuzz_check.h"
#include "proto_asterix.h"
#include "proto_frame.h"

namespace {

void decode(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> exact(data, data + size);
  const nAsterix::tFrame frame(exact.data(), exact.size());
  const tProtoFrame record(frame);
  if (!frame.m_ok) return;
  FUZZ_CHECK(!record.m_valid || frame.m_category == 21 || frame.m_category == 23, "record of category %u",
             frame.m_category);
  FUZZ_CHECK(size >= 3 && (size_t)(exact[1] << 8 | exact[2]) <= size, "block of %zu", size);
  FUZZ_CHECK(!record.m_valid || record.m_kind == tProtoFrame::kindAircraft || record.m_kind == tProtoFrame::kindTime,
             "kind %d", (int)record.m_kind);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  decode(data, size);
  for (size_t start = 0; start < size; ++start) {
    if (data[start] != 21 && data[start] != 23) continue;
    _tAsterixDetector state{};
    asterixDetectFrame(data[start], &state);
    for (size_t i = start + 1; i < size; ++i) {
      const int result = asterixDetectFrame(data[i], &state);
      if (result == 0) continue;
      if (result > 0) {
        const size_t length = i + 1 - start;
        const size_t declared = (size_t)(data[start + 1] << 8 | data[start + 2]);
        if (length != declared) {
          size_t fspec = 1;
          while (data[start + 2 + fspec] & 1) ++fspec;
          FUZZ_CHECK(declared < length && length == 3 + fspec + 2 + 1, "block of %zu for LEN %zu", length, declared);
        }
        FUZZ_CHECK(result <= 3, "source pair %d", result);
        decode(data + start, length);
      }
      break;
    }
  }
  return 0;
}
