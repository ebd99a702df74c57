// Stream framer: cuts one channel's byte stream into MAVLink frames, ASTERIX
// blocks, GDL90 messages and text lines, and decodes what it recognises.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "flags.h"
#include "proto_frame.h"

// Classification of each piece the framer hands back; none set: need more data.
enum class tProcessFlags : uint8_t {
  notDecoded = 1,  // a dropped byte, or a line passed through without decoding
  binary = 2,      // MAVLink, ASTERIX or GDL90 frame
  text = 4,        // text line (handed back with a single LF)
};

class tProtoProcessor {
 public:
  // Appends received bytes (any value, NUL included).
  void insertData(const std::string& bytes);

  // Takes the next item from the head of the buffer. On return flags classify it and
  // piece holds the bytes taken (a text line without its line end, plus one LF); the
  // result is the decoded frame or a default one. Flags 0: nothing was taken (piece
  // is cleared, or left untouched when the buffer is empty). Every other result
  // removes at least one byte.
  tProtoFrame getNextFrame(std::string& piece, flags::flags<tProcessFlags>& flags);

  // Bytes not yet taken.
  size_t pending() const { return m_buffer.size() - m_head; }

  // Longest run without a line end that is kept waiting for one: room for the
  // longest line the receiver writes (a DFS CSV line of up to 1279 bytes), while
  // noise without line ends still goes one byte per call beyond it.
  static constexpr size_t s_uMaxTextWait = 1280;

 private:
  void take(std::string& piece, size_t n);
  tProtoFrame mavlinkFrame(std::string& piece, flags::flags<tProcessFlags>& flags);
  tProtoFrame asterixFrame(std::string& piece, flags::flags<tProcessFlags>& flags);
  tProtoFrame gdl90Frame(std::string& piece, flags::flags<tProcessFlags>& flags);
  tProtoFrame textLine(std::string& piece, flags::flags<tProcessFlags>& flags);

  std::string m_buffer;
  // clang-format off
  size_t m_head = 0;       // bytes before this index are already taken
  size_t m_noEolUntil = 0; // no CR or LF lies in [m_head, m_noEolUntil)
  // clang-format on
  // Commas in [m_head, m_commasUntil), kept while an unknown line goes one byte
  // at a time, so each line is counted once; m_commasUntil 0: not counted.
  size_t m_commasUntil = 0;
  size_t m_commas = 0;
};
