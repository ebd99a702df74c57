// frame_dump [--chunk N] FILE|-
// Feeds a recording (or any captured stream) to one stream framer in chunks of N
// bytes (default 400), draining it after each chunk as the data-source worker does,
// and prints one JSON object per piece: {"flags":F,"len":L[,"frame":{...}]}.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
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

  // Plain reads, so a folder or a failing read ends with its reason.
  int fd = 0;
  if (std::strcmp(path, "-") != 0) {
    fd = open(path, O_RDONLY);
    if (fd < 0) {
      std::fprintf(stderr, "frame_dump: cannot open %s: %s\n", path, std::strerror(errno));
      return 1;
    }
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      std::fprintf(stderr, "frame_dump: %s is a folder\n", path);
      return 1;
    }
  }
  // Whole chunks (the last one may be short), whatever size the reads come in.
  auto readChunk = [fd](char* to, size_t size) -> ssize_t {
    size_t got = 0;
    while (got < size) {
      const ssize_t n = read(fd, to + got, size - got);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        return -1;
      }
      got += (size_t)n;
    }
    return (ssize_t)got;
  };

  tProtoProcessor framer;
  std::string buf(chunk, '\0');
  std::string piece;
  // Lines collect here and go out in large writes.
  nFrameJson::tJsonBuffer out;
  // An empty buffer may have no storage at all: fwrite must not see its null pointer.
  auto flush = [&out] {
    if (out.size() > 0) std::fwrite(out.data(), 1, out.size(), stdout);
    out.clear();
  };
  for (;;) {
    const ssize_t got = readChunk(&buf[0], chunk);
    if (got < 0) {
      flush();
      std::fprintf(stderr, "frame_dump: cannot read %s: %s\n", path, std::strerror(errno));
      return 1;
    }
    if (got == 0) break;
    framer.insertData((size_t)got == chunk ? buf : buf.substr(0, (size_t)got));
    for (;;) {
      flags::flags<tProcessFlags> flags;
      const tProtoFrame frame = framer.getNextFrame(piece, flags);
      if (flags.empty()) break;
      nFrameJson::appendPieceJson(out, flags, piece.size(), frame);
    }
    if (out.size() >= (1 << 16)) flush();
  }
  flush();
  return 0;
}
