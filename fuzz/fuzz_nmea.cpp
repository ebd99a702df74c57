// NMEA and PUBX sentences into one GNSS state, line by line (the input split
// at LF), as a receiver's stream would bring them. Contract: a refused
// sentence leaves the state as it was, and no unknown presence bit appears.
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "gnss_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  _tGnssData state;
  memset(&state, 0, sizeof state);
  const std::string input((const char*)data, size);
  for (size_t at = 0; at <= input.size();) {
    size_t end = input.find('\n', at);
    if (end == std::string::npos) end = input.size();
    const std::string sentence = input.substr(at, end - at);
    const _tGnssData before = state;
    if (!gnssProcessInputLine(sentence.c_str(), &state))
      FUZZ_CHECK(memcmp(&before, &state, sizeof state) == 0, "refused sentence changed the state");
    FUZZ_CHECK((state.m_present & ~0xFFFFu) == 0, "presence bits %08X", state.m_present);
    at = end + 1;
  }
  return 0;
}
