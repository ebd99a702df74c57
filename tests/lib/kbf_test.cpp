#include "kbf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kbf_fixture.h"
#include "updater_kbf.h"

using nTest::fromHex;
using nTest::makeKbf;

namespace {

// Points the in-memory reader at a buffer for the lifetime of the object.
struct tMemImage {
  explicit tMemImage(const std::vector<uint8_t>& bytes) { kbfSetMemImage(bytes.data(), (uint32_t)bytes.size()); }
  ~tMemImage() { kbfSetMemImage(nullptr, 0); }
};

}  // namespace

class KbfVersions : public ::testing::TestWithParam<int> {};

// Header, every block header and the block chain agree with what the
// generator wrote, in all three formats.
TEST_P(KbfVersions, ReadsWhatTheGeneratorWrote) {
  auto fx = makeKbf(GetParam());
  const auto& m = fx.m_manifest;
  tMemImage image(fx.m_bytes);

  _tKbfHeader header;
  ASSERT_TRUE(kbfReadHeader(readKbfFromMem, &header));
  EXPECT_EQ(header.version, GetParam());
  EXPECT_EQ(header.productId, m["productId"].get<uint32_t>());
  EXPECT_EQ(header.hardwareId, m["hardwareId"].get<uint32_t>());
  ASSERT_EQ(header.blockCount, m["blocks"].size());
  EXPECT_EQ(std::vector<uint8_t>(header.iv, header.iv + 16), fromHex(m["iv"]));
  EXPECT_TRUE(kbfFileSupported(fx.m_bytes.data(), (uint32_t)fx.m_bytes.size()));

  for (const auto& b : m["blocks"]) {
    SCOPED_TRACE("block " + b["index"].dump());
    const uint8_t index = b["index"].get<uint8_t>();
    const uint32_t offset = b["offset"].get<uint32_t>();
    EXPECT_EQ(kbfGetBlockStartPos(readKbfFromMem, index), offset);

    _tKbfBlockHeader bh;
    ASSERT_TRUE(kbfReadBlockHeader(readKbfFromMem, offset, &bh));
    EXPECT_EQ(bh.type, b["type"].get<uint32_t>());
    EXPECT_EQ(bh.dataSize, b["dataSize"].get<uint32_t>());
    EXPECT_EQ(bh.partSize, b["partSize"].get<uint32_t>());
    EXPECT_EQ(bh.imageSize, b["imageSize"].get<uint32_t>());
    EXPECT_EQ(bh.version.number, b["versionNumber"].get<uint32_t>());
    EXPECT_EQ(std::string(bh.version.text, strnlen(bh.version.text, 11)), b["versionText"].get<std::string>());
    EXPECT_EQ(bh.paramA, b["paramA"].get<uint32_t>());
    EXPECT_EQ(bh.paramB, b["paramB"].get<uint32_t>());
    EXPECT_EQ(bh.paramC, b["paramC"].get<uint32_t>());
    EXPECT_EQ(std::vector<uint8_t>(bh.tag, bh.tag + 16), fromHex(b["tag"]));

    // The first block of each type is found from index 0 with its offset.
    int first = -1;
    for (const auto& o : m["blocks"])
      if (o["type"] == b["type"]) {
        first = o["index"];
        break;
      }
    uint32_t found = 0;
    EXPECT_EQ(kbfFindBlock(readKbfFromMem, bh.type, 0, &found), first);
    if (first == index) {
      EXPECT_EQ(found, offset);
    }
  }
  EXPECT_EQ(kbfFindBlock(readKbfFromMem, 99, 0, nullptr), -1);
}

INSTANTIATE_TEST_SUITE_P(Formats, KbfVersions, ::testing::Values(1, 2, 3));

TEST(Kbf, HeaderSizes) {
  const struct {
    uint16_t version, header, block;
  } cases[] = {{0, 0, 0}, {1, 81, 44}, {2, 97, 44}, {3, 130, 63}, {4, 0, 0}, {0xFFFF, 0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(kbfGetHeaderSize(c.version), c.header) << c.version;
    EXPECT_EQ(kbfGetBlockHeaderSize(c.version), c.block) << c.version;
  }
}

// Version detection: bytes 4 to 81 decide which word holds the version.
TEST(Kbf, VersionDetection) {
  struct tCase {
    const char* name;
    uint16_t word0, word2;
    int nonZeroAt;  // -1: bytes 4 to 81 all zero
    bool ok;
    uint16_t version;
  } cases[] = {
      {"v1 layout with zero data reads word 2", 1, 2, -1, true, 2},
      {"data in bytes 4..81 selects word 0", 2, 3, 10, true, 2},
      {"last byte of the range counts", 1, 3, 81, true, 1},
      {"byte 82 is outside the range", 7, 1, 82, true, 1},
      {"v3 with a stray byte reads its leading word", 0x4B42, 3, 4, false, 0},
      {"unknown version in word 2", 0, 9, -1, false, 0},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes(200, 0);
    bytes[0] = (uint8_t)c.word0;
    bytes[1] = (uint8_t)(c.word0 >> 8);
    bytes[2] = (uint8_t)c.word2;
    bytes[3] = (uint8_t)(c.word2 >> 8);
    if (c.nonZeroAt >= 0) bytes[c.nonZeroAt] = 0x5A;
    tMemImage image(bytes);
    _tKbfHeader h;
    const bool ok = kbfReadHeader(readKbfFromMem, &h);
    // A zero-filled version 3 header only passes with its CRC; leave that to the other tests.
    if (c.ok) {
      EXPECT_EQ(h.version, c.version) << c.name;
      EXPECT_EQ(ok, c.version != 3) << c.name;
    } else {
      EXPECT_FALSE(ok) << c.name;
    }
  }
}

// Broken containers are refused where the format says, and nowhere else.
TEST(Kbf, BrokenContainers) {
  {
    auto fx = makeKbf(3, "header-crc-high");
    _tKbfHeader h;
    tMemImage image(fx.m_bytes);
    EXPECT_FALSE(kbfReadHeader(readKbfFromMem, &h)) << "non-zero high half of the header CRC";
    EXPECT_EQ(h.crc & 0xFFFF0000u, 0x00010000u);
    EXPECT_EQ(kbfFindBlock(readKbfFromMem, 8, 0, nullptr), -1);
  }
  {
    auto fx = makeKbf(3, "block-crc-high");
    tMemImage image(fx.m_bytes);
    _tKbfBlockHeader bh;
    EXPECT_FALSE(kbfReadBlockHeader(readKbfFromMem, 130, &bh));
    EXPECT_EQ(kbfFindBlock(readKbfFromMem, 9, 0, nullptr), -1) << "walk cannot pass block 0";
    EXPECT_EQ(kbfGetBlockStartPos(readKbfFromMem, 0), 130u) << "block 0 starts without reading it";
    EXPECT_EQ(kbfGetBlockStartPos(readKbfFromMem, 1), 0u);
  }
  for (int version : {2, 3}) {
    auto fx = makeKbf(version, "zero-part-size");
    tMemImage image(fx.m_bytes);
    _tKbfBlockHeader bh;
    const uint32_t first = fx.m_manifest["blocks"][0]["offset"];
    EXPECT_FALSE(kbfReadBlockHeader(readKbfFromMem, first, &bh)) << "part size 0, version " << version;
    EXPECT_EQ(kbfGetBlockStartPos(readKbfFromMem, 1), 0u);
  }
  {
    auto fx = makeKbf(3, "truncated");
    tMemImage image(fx.m_bytes);
    const auto& blocks = fx.m_manifest["blocks"];
    const size_t last = blocks.size() - 1;
    EXPECT_EQ(kbfGetBlockStartPos(readKbfFromMem, (uint8_t)(last - 1)), blocks[last - 1]["offset"].get<uint32_t>());
    EXPECT_EQ(kbfGetBlockStartPos(readKbfFromMem, (uint8_t)last), 0u) << "the promised last block is missing";
    EXPECT_EQ(kbfFindBlock(readKbfFromMem, blocks[last]["type"], (uint8_t)last, nullptr), -1);
  }
  {
    // A type-9 block in a version-2 container stops every walk that reaches it.
    auto fx = makeKbf(2);
    auto bytes = fx.m_bytes;
    const auto& b2 = fx.m_manifest["blocks"][2];
    bytes[b2["offset"].get<uint32_t>()] = 9;
    tMemImage image(bytes);
    _tKbfBlockHeader bh;
    EXPECT_FALSE(kbfReadBlockHeader(readKbfFromMem, b2["offset"], &bh));
    EXPECT_EQ(kbfFindBlock(readKbfFromMem, 8, 0, nullptr), 0) << "blocks before it are still found";
    EXPECT_EQ(kbfFindBlock(readKbfFromMem, 6, 0, nullptr), -1);
  }
}

TEST(Kbf, FindWithStartIndex) {
  auto fx = makeKbf(3);
  tMemImage image(fx.m_bytes);
  std::vector<int> flash;
  for (const auto& b : fx.m_manifest["blocks"])
    if (b["type"] == KBF_BLOCK_ESP_FLASH) flash.push_back(b["index"]);
  ASSERT_EQ(flash.size(), 2u);
  const uint8_t count = (uint8_t)fx.m_manifest["blocks"].size();
  uint32_t offset = 0;
  EXPECT_EQ(kbfFindBlock(readKbfFromMem, 3, (uint8_t)(flash[0] + 1), &offset), flash[1]);
  EXPECT_EQ(offset, fx.m_manifest["blocks"][flash[1]]["offset"].get<uint32_t>());
  EXPECT_EQ(kbfFindBlock(readKbfFromMem, 3, (uint8_t)(flash[1] + 1), nullptr), -1);
  EXPECT_EQ(kbfFindBlock(readKbfFromMem, 8, count, nullptr), -1);
  EXPECT_EQ(kbfGetBlockStartPos(readKbfFromMem, count), 0u);
}

// The in-memory reader stays inside the image, including sums that wrap in 32 bits.
TEST(Kbf, MemoryReaderBounds) {
  std::vector<uint8_t> bytes(300, 0xAB);
  tMemImage image(bytes);
  uint8_t out[64];
  const struct {
    uint32_t offset, length;
    bool ok;
  } cases[] = {
      {0, 64, true},           {236, 64, true}, {237, 64, false},
      {300, 0, true},          {301, 0, false}, {0xFFFFFFF0u, 0x20, false},
      {1, 0xFFFFFFFFu, false},
  };
  for (const auto& c : cases) EXPECT_EQ(readKbfFromMem(out, c.offset, c.length), c.ok) << c.offset << "+" << c.length;

  std::vector<uint8_t> shortImage(135, 0);
  shortImage[0] = 1;
  EXPECT_FALSE(kbfFileSupported(shortImage.data(), (uint32_t)shortImage.size())) << "under 136 bytes";
  kbfSetMemImage(nullptr, 0);
  EXPECT_FALSE(readKbfFromMem(out, 0, 1));
}

// A block whose size would carry the walk beyond 32 bits ends the walk instead
// of wrapping round to an offset inside the file.
TEST(Kbf, WalkDoesNotWrap) {
  auto fx = makeKbf(3, "uc-only");
  auto bytes = fx.m_bytes;
  // Block 0 spans exactly 2^32 bytes: in 32 bits the next block would start
  // where block 0 does, and the walk would go round in a circle.
  _tKbfBlockHeader bh;
  {
    tMemImage image(bytes);
    ASSERT_TRUE(kbfReadBlockHeader(readKbfFromMem, 130, &bh));
  }
  bh.dataSize = (uint32_t)(0x100000000ull - 63);
  bh.partSize = 0xFFFFFFFFu;  // no whole part, so no part CRCs
  kbfPackBlockHeader(&bh, bytes.data() + 130);
  tMemImage image(bytes);
  EXPECT_EQ(kbfGetBlockStartPos(readKbfFromMem, 1), 0u);
  EXPECT_EQ(kbfFindBlock(readKbfFromMem, KBF_BLOCK_DEVICE_UC, 0, nullptr), -1);
}

// The writers reproduce the generator's version-3 bytes exactly.
TEST(Kbf, PackMatchesGenerator) {
  auto fx = makeKbf(3);
  tMemImage image(fx.m_bytes);
  _tKbfHeader h;
  ASSERT_TRUE(kbfReadHeader(readKbfFromMem, &h));
  uint8_t out[KBF_V3_HEADER_SIZE];
  ASSERT_EQ(kbfPackHeader(&h, out), KBF_V3_HEADER_SIZE);
  EXPECT_EQ(0, memcmp(out, fx.m_bytes.data(), KBF_V3_HEADER_SIZE));
  for (const auto& b : fx.m_manifest["blocks"]) {
    _tKbfBlockHeader bh;
    const uint32_t offset = b["offset"];
    ASSERT_TRUE(kbfReadBlockHeader(readKbfFromMem, offset, &bh));
    uint8_t bout[KBF_V3_BLOCK_HEADER_SIZE];
    ASSERT_EQ(kbfPackBlockHeader(&bh, bout), KBF_V3_BLOCK_HEADER_SIZE);
    EXPECT_EQ(0, memcmp(bout, fx.m_bytes.data() + offset, KBF_V3_BLOCK_HEADER_SIZE)) << b["index"];
  }
  // A record packed from scratch reads back with a matching CRC.
  _tKbfHeader fresh{};
  fresh.version = 3;
  fresh.productId = 1;
  fresh.hardwareId = 2;
  std::vector<uint8_t> bytes(136, 0);
  kbfPackHeader(&fresh, bytes.data());
  EXPECT_EQ(bytes[126] | (bytes[127] << 8), 0x0305) << "independently computed CRC";
  tMemImage again(bytes);
  ASSERT_TRUE(kbfReadHeader(readKbfFromMem, &h));
  EXPECT_EQ(h.productId, 1u);
  EXPECT_EQ(h.hardwareId, 2u);
}
