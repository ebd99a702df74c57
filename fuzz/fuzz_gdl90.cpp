// GDL90 messages: the byte-wise detector over the input and the decoder over
// every message it finds (exact-size copies). Contract: a message ends on its
// closing flag with a wire length inside what was seen, and the decoder reads
// no further.
#include <vector>

#include "frame_gdl90.h"
#include "fuzz_check.h"
#include "proto_frame.h"
#include "proto_gdl90.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    const std::vector<uint8_t> exact(data, data + size);
    const nGdl90::tFrame whole(exact.data(), exact.size());
    const tProtoFrame record(whole);
    (void)record;
  }
  for (size_t start = 0; start < size; ++start) {
    if (data[start] != gdl90FlagOctet) continue;
    _tGdl90Detector state{};
    gdl90DetectFrame(data[start], &state);
    for (size_t i = start + 1; i < size; ++i) {
      const int result = gdl90DetectFrame(data[i], &state);
      if (result == 0) continue;
      if (result == 1) {
        const size_t raw = state.rawLength;
        FUZZ_CHECK(data[i] == gdl90FlagOctet, "message ended on %02X", data[i]);
        FUZZ_CHECK(raw >= 1 && raw <= i + 1 - start, "wire length %zu of %zu seen", raw, i + 1 - start);
        const std::vector<uint8_t> exact(data + i + 1 - raw, data + i + 1);
        const nGdl90::tFrame frame(exact.data(), exact.size());
        const tProtoFrame record(frame);
        FUZZ_CHECK(!record.m_valid || frame.m_fcsOk, "valid record from a message with a bad check");
      }
      break;
    }
  }
  return 0;
}
