// MAVLink v1: the byte-wise parser over the input as a stream, and the
// whole-frame parse the framer uses at every start byte. Contract: a frame
// completes exactly length + 8 bytes after its start byte; the whole-frame
// parse of any candidate gives what a fresh byte-wise parser gives for its
// last byte (result and message, the checksum computed two ways); the record
// of a valid frame is a time mark or an aircraft.
#include <cstring>

#include "fuzz_check.h"
#include "mavlink_min.h"
#include "proto_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  nMavlink::tParser stream;
  size_t start = 0;
  for (size_t i = 0; i < size; ++i) {
    if (stream.state == 0 && data[i] == nMavlink::s_u8StartV1) start = i;
    if (nMavlink::mavlinkParseChar(stream, data[i]) != nMavlink::tParseResult::complete) continue;
    FUZZ_CHECK(i + 1 - start == (size_t)stream.msg.len + nMavlink::s_uOverhead, "frame of %zu bytes for length %u",
               i + 1 - start, stream.msg.len);
    const tProtoFrame record(stream.msg);
    FUZZ_CHECK(!record.m_valid || record.m_kind == tProtoFrame::kindTime || record.m_kind == tProtoFrame::kindAircraft,
               "kind %d", (int)record.m_kind);
  }

  for (size_t at = 0; at + nMavlink::s_uHeaderLen <= size; ++at) {
    if (data[at] != nMavlink::s_u8StartV1) continue;
    const size_t n = (size_t)data[at + 1] + nMavlink::s_uOverhead;
    if (at + n > size) continue;
    nMavlink::tParser fresh;
    nMavlink::tParseResult bytewise = nMavlink::tParseResult::incomplete;
    for (size_t i = 0; i < n; ++i) bytewise = nMavlink::mavlinkParseChar(fresh, data[at + i]);
    nMavlink::tMessage whole;
    const nMavlink::tParseResult result = nMavlink::mavlinkParseFrame(data + at, n, whole);
    FUZZ_CHECK(result == bytewise, "whole frame %d, byte by byte %d", (int)result, (int)bytewise);
    if (result != nMavlink::tParseResult::complete) continue;
    const nMavlink::tMessage& m = fresh.msg;
    FUZZ_CHECK(whole.len == m.len && whole.seq == m.seq && whole.sysid == m.sysid && whole.compid == m.compid &&
                   whole.msgid == m.msgid && whole.checksum == m.checksum &&
                   memcmp(whole.payload, m.payload, sizeof m.payload) == 0,
               "messages differ");
  }
  return 0;
}
