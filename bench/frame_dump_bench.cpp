// frame_dump's work on the bundled sample repeated to about 3.5 MB: the framer's
// decoding alone, and the same with every piece printed as its JSON line.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>

#include "frame_json.h"
#include "proto_processor.h"

namespace {

const std::string& sampleData() {
  static const std::string data = [] {
    std::ifstream in(NORVIK_SOURCE_DIR "/samples/sample.vxl", std::ios::binary);
    const std::string one((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string all;
    for (int i = 0; i < 100; ++i) all += one;
    return all;
  }();
  return data;
}

// Drains the framer chunk by chunk; print adds each piece's JSON line to out.
size_t dumpAll(const std::string& data, bool print, std::string& out) {
  tProtoProcessor framer;
  std::string piece;
  flags::flags<tProcessFlags> flags;
  size_t count = 0;
  out.clear();
  for (size_t at = 0; at < data.size(); at += 400) {
    framer.insertData(data.substr(at, 400));
    for (;;) {
      const tProtoFrame frame = framer.getNextFrame(piece, flags);
      if (flags.empty()) break;
      ++count;
      if (print) out += nFrameJson::pieceJson(flags, piece.size(), frame);
    }
  }
  return count;
}

void BM_FrameDump(benchmark::State& state) {
  const std::string& data = sampleData();
  std::string out;
  out.reserve(data.size() * 8);
  for (auto _ : state) benchmark::DoNotOptimize(dumpAll(data, state.range(0) != 0, out));
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)data.size());
  state.SetLabel(state.range(0) ? "decode and print" : "decode only");
}
BENCHMARK(BM_FrameDump)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
