// KBF containers: the input as an in-memory container, its header, the block
// chain walked by index and searched by type, and the chain check the update
// engine runs first. Contract: every offset found lies inside the image, a
// search agrees with the walk, and a container that passes the check holds
// every block it promises whole.
#include <vector>

#include "fuzz_check.h"
#include "kbf.h"
#include "updater_kbf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  const std::vector<uint8_t> image(data, data + size);  // exact size: reads past it show
  kbfSetMemImage(image.data(), (uint32_t)image.size());
  _tKbfHeader header;
  const bool headerOk = kbfReadHeader(readKbfFromMem, &header);
  int16_t failed = -2;
  const bool whole = kbfCheckBlocks(readKbfFromMem, &failed);
  FUZZ_CHECK(!whole || headerOk, "chain passed without a header");
  if (!headerOk) {
    kbfSetMemImage(nullptr, 0);
    return 0;
  }
  FUZZ_CHECK(whole || (failed >= -1 && failed < header.blockCount), "failed block %d of %u", failed, header.blockCount);
  uint64_t end = kbfGetHeaderSize(header.version);
  for (uint16_t i = 0; i < header.blockCount; ++i) {
    const uint32_t offset = kbfGetBlockStartPos(readKbfFromMem, (uint8_t)i);
    if (offset == 0) {
      FUZZ_CHECK(!whole, "block %u of a whole chain not found", i);
      break;
    }
    FUZZ_CHECK(offset == end, "block %u at %u, the walk says %llu", i, offset, (unsigned long long)end);
    FUZZ_CHECK(offset < size, "block %u at %u past the image", i, offset);
    _tKbfBlockHeader block;
    if (!kbfReadBlockHeader(readKbfFromMem, offset, &block)) {
      FUZZ_CHECK(!whole, "block %u of a whole chain unreadable", i);
      break;
    }
    FUZZ_CHECK(block.partSize != 0, "part size 0 read");
    end = offset + kbfGetBlockSpan(header.version, &block);
    FUZZ_CHECK(!whole || end <= size, "block %u ends at %llu past %zu", i, (unsigned long long)end, size);
  }
  for (uint32_t type = 1; type <= 9; ++type) {
    uint32_t offset = 0;
    const int16_t index = kbfFindBlock(readKbfFromMem, type, 0, &offset);
    if (index < 0) continue;
    FUZZ_CHECK(index < header.blockCount, "index %d of %u blocks", index, header.blockCount);
    FUZZ_CHECK(offset == kbfGetBlockStartPos(readKbfFromMem, (uint8_t)index), "search and walk disagree");
    _tKbfBlockHeader block;
    FUZZ_CHECK(kbfReadBlockHeader(readKbfFromMem, offset, &block) && block.type == type, "found block of type %u",
               block.type);
  }
  kbfSetMemImage(nullptr, 0);
  return 0;
}
