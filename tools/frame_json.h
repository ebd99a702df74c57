// JSON text of the framer's pieces and frame records, as frame_dump prints them.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "proto_frame.h"
#include "proto_processor.h"

namespace nFrameJson {

// Output text collected in one buffer that only grows.
class tJsonBuffer {
 public:
  // Where to write at least n more bytes; commit(end) keeps what was written up to end.
  char* room(size_t n);
  void commit(char* end) { m_size = (size_t)(end - m_data.get()); }
  const char* data() const { return m_data.get(); }
  size_t size() const { return m_size; }
  void clear() { m_size = 0; }

 private:
  std::unique_ptr<char[]> m_data;
  size_t m_size = 0;
  size_t m_capacity = 0;
};

// Appends the line of one piece to out: {"flags":F,"len":L[,"frame":{...}]} and
// an LF; dropped bytes and pass-through lines carry no frame. Members of the
// frame at their not-present value are left out; texts are JSON strings of raw
// bytes (every byte outside printable ASCII as its \u00xx code point); real
// numbers are plain decimals rounded to 9 significant digits, without an
// exponent.
void appendPieceJson(tJsonBuffer& out, flags::flags<tProcessFlags> flags, size_t length, const tProtoFrame& f);

}  // namespace nFrameJson
