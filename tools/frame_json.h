// JSON text of the framer's pieces and frame records, as frame_dump prints them.
#pragma once

#include <string>

#include "proto_frame.h"
#include "proto_processor.h"

namespace nFrameJson {

// A JSON string of raw bytes: escapes for quote, backslash, LF, CR and TAB, and
// every other byte outside printable ASCII as its \u00XX code point.
std::string jsonString(const std::string& s);
// Plain decimal (no exponent) rounded to 9 significant digits, "null" when not finite.
std::string jsonNumber(double v);
// One frame record; members at their not-present value are left out.
std::string frameJson(const tProtoFrame& f);
// The line of one piece: {"flags":F,"len":L[,"frame":{...}]} and an LF; dropped
// bytes and pass-through lines carry no frame.
std::string pieceJson(flags::flags<tProcessFlags> flags, size_t length, const tProtoFrame& f);

}  // namespace nFrameJson
