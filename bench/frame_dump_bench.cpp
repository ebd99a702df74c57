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

// Drains the framer chunk by chunk; print adds each piece's JSON line to out,
// which is emptied whenever it holds 64 KiB.
size_t dumpAll(const std::string& data, bool print, nFrameJson::tJsonBuffer& out) {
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
      if (print) nFrameJson::appendPieceJson(out, flags, piece.size(), frame);
    }
    // frame_dump writes its buffer out at 64 KiB; here it is only emptied.
    if (out.size() >= (1 << 16)) {
      benchmark::DoNotOptimize(out.data()[out.size() - 1]);
      out.clear();
    }
  }
  return count;
}

void BM_FrameDump(benchmark::State& state) {
  const std::string& data = sampleData();
  nFrameJson::tJsonBuffer out;
  for (auto _ : state) benchmark::DoNotOptimize(dumpAll(data, state.range(0) != 0, out));
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)data.size());
  state.SetLabel(state.range(0) ? "decode and print" : "decode only");
}
BENCHMARK(BM_FrameDump)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
