// frame_dump [--chunk N] FILE|-
// Feeds a recording (or any captured stream) to one stream framer in chunks of N
// bytes (default 400), draining it after each chunk as the data-source worker does,
// and prints one JSON object per piece: {"flags":F,"len":L[,"frame":{...}]}.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "frame_json.h"
#include "proto_processor.h"

namespace {

void usage() { std::fprintf(stderr, "usage: frame_dump [--chunk N] FILE|-\n"); }

}  // namespace

int main(int argc, char** argv) {
  size_t chunk = 400;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--chunk") == 0 && i + 1 < argc) {
      const char* v = argv[++i];
      auto r = std::from_chars(v, v + std::strlen(v), chunk);
      if (r.ec != std::errc() || *r.ptr || chunk == 0) {
        usage();
        return 2;
      }
    } else if (!path) {
      path = argv[i];
    } else {
      usage();
      return 2;
    }
  }
  if (!path) {
    usage();
    return 2;
  }

  std::ifstream file;
  std::istream* in = &std::cin;
  if (std::strcmp(path, "-") != 0) {
    file.open(path, std::ios::binary);
    if (!file) {
      std::fprintf(stderr, "frame_dump: cannot open %s\n", path);
      return 1;
    }
    in = &file;
  }

  tProtoProcessor framer;
  std::string buf(chunk, '\0');
  std::string piece;
  std::string line;
  for (;;) {
    in->read(&buf[0], (std::streamsize)chunk);
    const std::streamsize got = in->gcount();
    if (got <= 0) break;
    framer.insertData(buf.substr(0, (size_t)got));
    for (;;) {
      flags::flags<tProcessFlags> flags;
      const tProtoFrame frame = framer.getNextFrame(piece, flags);
      if (flags.empty()) break;
      line = nFrameJson::pieceJson(flags, piece.size(), frame);
      std::fwrite(line.data(), 1, line.size(), stdout);
    }
  }
  return 0;
}
