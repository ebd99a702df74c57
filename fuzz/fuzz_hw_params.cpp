// The hardware-parameter block as the bootloader reports it, at every length
// (an exact-size copy, so reading past it shows). Contract: a field the block
// does not reach stays unset.
#include <vector>

#include "device/hw_params.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> block(data, data + size);
  const tHwParams p(block.data(), (uint32_t)block.size());
  if (size < 16) {
    FUZZ_CHECK(p.getSn() == tHwParams::kUnset && p.getMinor() == tHwParams::kUnset, "fields from a short block");
  }
  if (size < 20) FUZZ_CHECK(p.getAlvl() == tHwParams::kUnset && p.getCrc() == tHwParams::kUnset, "fields past the end");
  tHwParams::formatU32(p.getSn(), "%u");
  tHwParams::formatI64(p.getPressure(), "%lld");
  return 0;
}
