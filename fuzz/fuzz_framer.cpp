// The stream framer as the data sources drive it: the input appended chunk by
// chunk (sizes chosen by its first two bytes), the framer drained after each.
// Contract: every result other than "need more" takes at least one byte and
// hands back exactly what it took (a text line without its line end, plus one
// LF); "need more" takes nothing and keeps no more than the longest wait; no
// byte is lost or made up.
#include <algorithm>
#include <string>

#include "fuzz_check.h"
#include "proto_processor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t base = data[0];
  const size_t step = data[1];
  // A text line may wait this long for its end; binary candidates wait less.
  constexpr size_t maxWaiting = tProtoProcessor::s_uMaxTextWait;
  tProtoProcessor framer;
  std::string piece;
  flags::flags<tProcessFlags> flags;
  size_t fed = 0, taken = 0;
  for (size_t at = 2, k = 0; at < size; ++k) {
    const size_t length = std::min(size - at, 1 + (base + k * step) % 512);
    framer.insertData(std::string((const char*)data + at, length));
    at += length;
    fed += length;
    for (;;) {
      const size_t before = framer.pending();
      const tProtoFrame frame = framer.getNextFrame(piece, flags);
      if (flags.empty()) {
        FUZZ_CHECK(framer.pending() == before, "need-more took %zu bytes", before - framer.pending());
        FUZZ_CHECK(before <= maxWaiting, "%zu bytes kept waiting", before);
        break;
      }
      const size_t removed = before - framer.pending();
      const unsigned f = flags.value();
      FUZZ_CHECK(f >= 1 && f <= 5, "flags %u", f);
      FUZZ_CHECK(removed >= 1, "flags %u took nothing", f);
      if (flags & tProcessFlags::text) {
        FUZZ_CHECK(!piece.empty() && piece.back() == '\n', "text piece without its LF");
        FUZZ_CHECK(removed == piece.size() || removed == piece.size() + 1, "line of %zu took %zu", piece.size(),
                   removed);
      } else {
        FUZZ_CHECK(removed == piece.size(), "piece of %zu for %zu bytes", piece.size(), removed);
      }
      FUZZ_CHECK(!frame.m_valid || f == 2 || f == 4, "valid frame with flags %u", f);
      taken += removed;
    }
  }
  FUZZ_CHECK(taken + framer.pending() == fed, "%zu taken, %zu pending of %zu", taken, framer.pending(), fed);
  return 0;
}
