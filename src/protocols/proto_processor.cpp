#include "proto_processor.h"

#include <algorithm>
#include <cstring>

#include "frame_asterix.h"
#include "frame_gdl90.h"
#include "mavlink_min.h"
#include "proto_asterix.h"
#include "proto_dfs_csv.h"
#include "proto_gdl90.h"

static_assert(tProtoProcessor::s_uMaxTextWait >= DFS_FRAME_CAPACITY - 1, "a whole DFS line must be able to wait");

namespace {

using tFlags = flags::flags<tProcessFlags>;

const tFlags s_cNeedMore{};
const tFlags s_cDropped{tProcessFlags::notDecoded};
const tFlags s_cBinary{tProcessFlags::binary};
const tFlags s_cBinaryDropped = tProcessFlags::binary | s_cDropped;
const tFlags s_cText{tProcessFlags::text};
const tFlags s_cTextPassed = tProcessFlags::text | s_cDropped;

bool startsWith(const char* line, size_t len, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return len >= n && std::memcmp(line, prefix, n) == 0;
}

bool isQuelRecord(const char* line, size_t len) {
  if (len >= 3 && line[0] == '#' && line[2] == ':') return true;
  return len >= 6 && startsWith(line, len, "#ALRM") && (line[5] == ',' || line[5] == ':');
}

// Replies, markers and NMEA sentences that are shown but not decoded.
bool isPassThrough(const char* line, size_t len) {
  if (len >= 1 && (line[0] == '*' || line[0] == '@' || line[0] == '+')) return true;
  return startsWith(line, len, "L ") || startsWith(line, len, "AT+") || startsWith(line, len, "$G");
}

// Feeds a byte-wise detector from its fresh state. The first octet's result means
// nothing, so the search always goes on from the second; the first nonzero result
// is returned with the index of its octet in *at, and 0 means the bytes ran out.
template <class tState>
int detectFromSecond(int (*detect)(uint8_t, tState*), tState& state, const uint8_t* b, size_t n, size_t* at) {
  detect(b[0], &state);
  for (size_t i = 1; i < n; ++i) {
    const int result = detect(b[i], &state);
    if (result != 0) {
      *at = i;
      return result;
    }
  }
  return 0;
}

}  // namespace

void tProtoProcessor::insertData(const std::string& bytes) {
  // Reclaim the taken head once it dominates, so appends stay amortised O(1).
  if (m_head == m_buffer.size()) {
    m_buffer.clear();
    m_commasUntil = m_noEolUntil = m_head = 0;
  } else if (m_head >= 4096 || 2 * m_head >= m_buffer.size()) {
    m_buffer.erase(0, m_head);
    m_noEolUntil = m_noEolUntil > m_head ? m_noEolUntil - m_head : 0;
    m_commasUntil = m_commasUntil > m_head ? m_commasUntil - m_head : 0;
    m_head = 0;
  }
  m_buffer.append(bytes);
}

void tProtoProcessor::take(std::string& piece, size_t n) {
  piece.assign(m_buffer, m_head, n);
  if (m_commasUntil > m_head) {
    // Taking bytes of a counted line keeps the count of the rest; anything
    // longer than the line forgets it.
    if (m_head + n < m_commasUntil)
      m_commas -= (size_t)std::count(m_buffer.data() + m_head, m_buffer.data() + m_head + n, ',');
    else
      m_commasUntil = 0;
  }
  m_head += n;
}

tProtoFrame tProtoProcessor::getNextFrame(std::string& piece, tFlags& flags) {
  flags = s_cNeedMore;
  if (pending() == 0) return tProtoFrame();
  piece.clear();

  const uint8_t first = (uint8_t)m_buffer[m_head];
  if (first == nMavlink::s_u8StartV1) return mavlinkFrame(piece, flags);
  if (first == 21 || first == 23) return asterixFrame(piece, flags);
  if (first == 0x7E) return gdl90Frame(piece, flags);
  return textLine(piece, flags);
}

tProtoFrame tProtoProcessor::mavlinkFrame(std::string& piece, tFlags& flags) {
  const size_t avail = pending();
  if (avail < nMavlink::s_uHeaderLen) return tProtoFrame();
  const uint8_t* b = (const uint8_t*)m_buffer.data() + m_head;
  const size_t n = (size_t)b[1] + nMavlink::s_uOverhead;
  if (avail < n) return tProtoFrame();

  // One candidate of exactly its frame length, parsed whole: what a fresh
  // parser fed those bytes would say of the last one.
  nMavlink::tMessage msg;
  if (nMavlink::mavlinkParseFrame(b, n, msg) == nMavlink::tParseResult::complete) {
    take(piece, n);
    flags = s_cBinary;
    return tProtoFrame(msg);
  }
  take(piece, 1);
  flags = s_cBinaryDropped;
  return tProtoFrame();
}

tProtoFrame tProtoProcessor::asterixFrame(std::string& piece, tFlags& flags) {
  const uint8_t* b = (const uint8_t*)m_buffer.data() + m_head;
  _tAsterixDetector state{};
  size_t i = 0;
  const int result = detectFromSecond(asterixDetectFrame, state, b, pending(), &i);
  if (result == 0) return tProtoFrame();
  if (result < 0) {
    take(piece, 1);
    flags = s_cBinaryDropped;
    return tProtoFrame();
  }
  const size_t len = i + 1;
  tProtoFrame frame{nAsterix::tFrame(b, len)};
  if (frame.m_valid) {
    take(piece, len);
    flags = s_cBinary;
  } else {
    take(piece, 1);  // the block may have started later: scan again from the next byte
    flags = s_cBinaryDropped;
  }
  return frame;
}

tProtoFrame tProtoProcessor::gdl90Frame(std::string& piece, tFlags& flags) {
  const uint8_t* b = (const uint8_t*)m_buffer.data() + m_head;
  _tGdl90Detector state{};
  size_t i = 0;
  const int result = detectFromSecond(gdl90DetectFrame, state, b, pending(), &i);
  if (result == 0) return tProtoFrame();
  // A message is taken whole even when its frame check fails (invalid record);
  // a wire length outside the octets seen is never trusted.
  const size_t raw = state.rawLength;
  if (result == 1 && raw >= 1 && raw <= i + 1) {
    tProtoFrame frame{nGdl90::tFrame(b, raw)};
    take(piece, raw);
    flags = s_cBinary;
    return frame;
  }
  take(piece, 1);
  flags = s_cBinaryDropped;
  return tProtoFrame();
}

tProtoFrame tProtoProcessor::textLine(std::string& piece, tFlags& flags) {
  const char* b = m_buffer.data() + m_head;
  const size_t n = pending();

  // The earliest line end wins: an LF (with a CR just before it), or a lone CR.
  // A CR as the last byte may still be followed by its LF, so it waits.
  const size_t from = m_noEolUntil > m_head ? m_noEolUntil - m_head : 0;
  const void* lfAt = std::memchr(b + from, '\n', n - from);
  const size_t lf = lfAt ? (size_t)((const char*)lfAt - b) : n;
  const void* crAt = std::memchr(b + from, '\r', lf - from);
  size_t end = n, endLen = 0;
  if (crAt) {
    const size_t cr = (size_t)((const char*)crAt - b);
    if (cr + 1 == n) {
      m_noEolUntil = m_head + cr;  // re-examine the waiting CR next time
    } else {
      end = cr;
      endLen = cr + 1 == lf ? 2 : 1;
    }
  } else if (lf < n) {
    end = lf;
    endLen = 1;
  } else {
    m_noEolUntil = m_head + n;
  }

  if (endLen == 0) {
    if (n > s_uMaxTextWait) {
      take(piece, 1);
      flags = s_cDropped;
    }
    return tProtoFrame();
  }
  m_noEolUntil = m_head + end;
  // The line goes with its line end; the piece ends in one LF whatever that was.
  auto takeLine = [&](const tFlags& lineFlags) {
    take(piece, end);
    m_head += endLen;
    piece += '\n';
    flags = lineFlags;
  };

  if (isQuelRecord(b, end)) {
    takeLine(s_cText);
    return tProtoFrame(piece);
  }
  if (isPassThrough(b, end)) {
    takeLine(s_cTextPassed);
    return tProtoFrame();
  }
  // DFS CSV: 39 or 40 comma-terminated fields, i.e. 40 or 41 pieces when split
  // at commas (one more piece than there are commas). An unknown line comes
  // back here once per dropped byte: its commas are counted once.
  if (m_commasUntil != m_head + end) {
    m_commas = (size_t)std::count(b, b + end, ',');
    m_commasUntil = m_head + end;
  }
  const size_t commas = m_commas;
  if (commas == 39 || commas == 40) {
    takeLine(s_cText);
    tDfsData data;
    if (dfsParseFrame(piece.c_str(), &data)) return tProtoFrame(data);
    flags = s_cTextPassed;
    return tProtoFrame();
  }

  // Unknown text: one byte goes, the rest is examined again on the next call.
  take(piece, 1);
  flags = s_cDropped;
  return tProtoFrame();
}
