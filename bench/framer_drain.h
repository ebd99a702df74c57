// The worker's loop over one framer: one chunk in, then every piece out.
#pragma once

#include <fstream>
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

// A recording read in the playback source's 400-byte chunks through one framer:
// fn(frame, piece, flags) for every piece, the frame movable.
template <class F>
void forEachPieceOfFile(const std::string& path, F&& fn) {
  tProtoProcessor framer;
  std::ifstream in(path, std::ios::binary);
  char buf[400];
  std::string piece;
  for (;;) {
    flags::flags<tProcessFlags> flags;
    tProtoFrame frame = framer.getNextFrame(piece, flags);
    if (flags.empty()) {
      in.read(buf, sizeof buf);
      if (in.gcount() <= 0) return;
      framer.insertData(std::string(buf, static_cast<size_t>(in.gcount())));
      continue;
    }
    fn(frame, piece, flags);
  }
}
