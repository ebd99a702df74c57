// The worker's loop over one framer: one chunk in, then every piece out.
#pragma once

#include <string>

#include "proto_processor.h"

// Returns the number of valid frames, so the work cannot be optimised away.
inline size_t drainInChunks(const std::string& data, size_t chunk) {
  tProtoProcessor p;
  std::string piece;
  flags::flags<tProcessFlags> flags;
  size_t valid = 0;
  for (size_t at = 0; at < data.size(); at += chunk) {
    p.insertData(data.substr(at, chunk));
    for (;;) {
      tProtoFrame f = p.getNextFrame(piece, flags);
      if (flags.empty()) break;
      valid += f.m_valid;
    }
  }
  return valid;
}
