// The whole container check an update runs before it borrows the port. Contract:
// a refusal ends its log with an "ERR: " line; a container that passes has a
// header, at least one block, a chain that ends exactly at the end of the input,
// at most one block of each type programmed from a single block, no block of an
// unknown type, a version for every compared component, and every part within
// the engine's part buffer.
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "kbf.h"
#include "updater_check.h"
#include "updater_kbf.h"
#include "updater_lib.h"

namespace {

void collect(const char* text, void* user) { ((std::vector<std::string>*)user)->emplace_back(text); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> image(data, data + size);  // exact size: reads past it show
  std::vector<std::string> log;
  const bool ok = updaterCheckImage(image.data(), image.size(), collect, &log);
  if (!ok) {
    FUZZ_CHECK(!log.empty() && log.back().rfind("ERR: ", 0) == 0, "refused without an ERR line");
    return 0;
  }
  for (const auto& line : log) FUZZ_CHECK(line.rfind("ERR: ", 0) != 0, "passed with %s", line.c_str());
  kbfSetMemImage(image.data(), (uint32_t)image.size());
  _tKbfHeader header;
  FUZZ_CHECK(kbfReadHeader(readKbfFromMem, &header), "passed without a header");
  FUZZ_CHECK(header.blockCount > 0, "passed without blocks");
  int perType[10] = {};
  uint64_t end = kbfGetHeaderSize(header.version);
  for (uint16_t i = 0; i < header.blockCount; ++i) {
    const uint32_t offset = kbfGetBlockStartPos(readKbfFromMem, (uint8_t)i);
    FUZZ_CHECK(offset == end, "block %u at %u, the walk says %llu", i, offset, (unsigned long long)end);
    _tKbfBlockHeader block;
    FUZZ_CHECK(kbfReadBlockHeader(readKbfFromMem, offset, &block), "block %u unreadable", i);
    FUZZ_CHECK(block.type >= 1 && block.type <= 9, "block %u of type %u passed", i, block.type);
    ++perType[block.type];
    if (block.type == KBF_BLOCK_FPGA_USERCODE)
      FUZZ_CHECK(block.dataSize <= UPDATER_PART_BUFFER_SIZE, "user code of %u", block.dataSize);
    else
      FUZZ_CHECK(block.partSize <= UPDATER_PART_BUFFER_SIZE, "part size %u", block.partSize);
    if (block.type != KBF_BLOCK_ESP_RAM && block.type != KBF_BLOCK_ESP_RAM_DATA && block.type != KBF_BLOCK_FPGA_NVCM1)
      FUZZ_CHECK(block.version.number != 0, "block %u of type %u without a version", i, block.type);
    end = offset + kbfGetBlockSpan(header.version, &block);
  }
  FUZZ_CHECK(end == size, "chain ends at %llu of %zu", (unsigned long long)end, size);
  for (uint32_t type = 1; type <= 9; ++type)
    FUZZ_CHECK(type == KBF_BLOCK_ESP_FLASH || perType[type] <= 1, "%d blocks of type %u", perType[type], type);
  kbfSetMemImage(nullptr, 0);
  return 0;
}
