// QUEL text records: any line through the record parser. Contract: a valid
// record is one of the kinds the records give.
#include <string>

#include "fuzz_check.h"
#include "proto_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const tProtoFrame f(std::string((const char*)data, size));
  if (!f.m_valid) return 0;
  FUZZ_CHECK(f.m_kind >= tProtoFrame::kindTime && f.m_kind < tProtoFrame::kindNone, "kind %d", (int)f.m_kind);
  return 0;
}
