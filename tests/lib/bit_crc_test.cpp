/*
 * Checks the bit-field, byte-order and checksum helpers against hand-worked values, seeded random
 * round trips and an outside reference. For that reference, test data goes to a temporary file, a
 * Python one-liner computes the CRC over it, and the printed decimal is read back and compared.
 * The CRC tests also split data into pieces and chain the results, which must equal the CRC of the
 * whole. The Python comparisons need /usr/bin/python3 with crcmod installed, even for the binascii
 * expressions, because the command imports both.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "bit_processing.h"
#include "crc.h"

TEST(BitProcessing, ExtractFields) {
  const uint8_t a[] = {0x12, 0x34};
  const uint8_t b[] = {0xAB};
  const uint8_t c[] = {0x01, 0x23, 0x45, 0x67, 0x89};
  const uint8_t d[] = {0x04, 0x20, 0xC4};
  EXPECT_EQ(bpExtractBits(a, 0, 16), 0x1234u);
  EXPECT_EQ(bpExtractBits(b, 4, 4), 0xBu);
  EXPECT_EQ(bpExtractBits(c, 4, 32), 0x12345678u);  // spans five octets
  EXPECT_EQ(bpExtractBits(c, 0, 32), 0x01234567u);
  // The three octets read as 000001 000010 000011 000100, so the 6-bit fields hold 1 to 4, and the
  // middle two straddle octet borders.
  for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(bpExtractBits(d, i * 6, 6), i + 1);
}

TEST(BitProcessing, InsertTouchesOnlyItsField) {
  uint8_t a[] = {0xF0, 0x0F, 0x55};
  // Offset 4 counts from the most significant bit, so the high nibble F of the first octet stays
  // and the twelve new bits give FA BC.
  bpInsertBits(a, 4, 12, 0xABC);
  EXPECT_EQ(a[0], 0xFA);
  EXPECT_EQ(a[1], 0xBC);
  EXPECT_EQ(a[2], 0x55);
  // Random round trips over every offset and width, the rest of the array unchanged.
  std::mt19937 rng(7);
  for (int n = 0; n < 2000; n++) {
    uint8_t buf[12], ref[12];
    for (auto& x : buf) x = uint8_t(rng());
    std::memcpy(ref, buf, sizeof buf);
    // The largest offset, 59, plus the largest width, 32, ends at bit 91, inside the 96 bits of
    // the buffer.
    uint32_t off = rng() % 60;
    uint8_t len = uint8_t(1 + rng() % 32);
    // Width 32 has its own mask because shifting a 32-bit one by 32 is undefined.
    uint32_t v = rng() & (len == 32 ? 0xFFFFFFFFu : ((1u << len) - 1));
    bpInsertBits(buf, off, len, v);
    ASSERT_EQ(bpExtractBits(buf, off, len), v);
    for (uint32_t bit = 0; bit < 96; bit++)
      if (bit < off || bit >= off + len) {
        ASSERT_EQ(bpExtractBits(buf, bit, 1), bpExtractBits(ref, bit, 1));
      }
  }
}

TEST(BitProcessing, SignSwapsAndBits) {
  // Bit 11 is the sign of a 12-bit value, so 0x800 becomes 2048 - 4096 = -2048.
  EXPECT_EQ(bpFixSignInt(0x800, 12), -2048);
  EXPECT_EQ(bpFixSignInt(0x7FF, 12), 2047);
  EXPECT_EQ(bpFixSignInt(0xFFFFFF, 24), -1);
  EXPECT_EQ(bpFixSignInt(-5, 32), -5);
  EXPECT_EQ(bpSwapBytes16(0x1234), 0x3412);
  EXPECT_EQ(bpSwapBytes24(0x123456), 0x563412u);
  EXPECT_EQ(bpSwapBytes32(0x12345678), 0x78563412u);
  EXPECT_EQ(bpSwapBytes64(0x0102030405060708ull), 0x0807060504030201ull);
  // In these cases a single differing bit or two adjacent ones count as too close; two differing
  // bits with a gap, or equal values, do not.
  EXPECT_TRUE(bpBitsTooClose(0b0100, 0));
  EXPECT_TRUE(bpBitsTooClose(0b0110, 0));
  EXPECT_FALSE(bpBitsTooClose(0b0101, 0));
  EXPECT_FALSE(bpBitsTooClose(5, 5));
  // Bit 13 is bit 5 of its octet, which leaves room for 3 of the 10 bits.
  EXPECT_EQ(bpBitNumberAndLenToFitInOneByte(13, 10), 3u);
  uint8_t one = 0;
  bpSetBit(reinterpret_cast<uint32_t*>(&one), 3, 1);  // low bit numbers touch only the first octet
  EXPECT_EQ(one, 0x08);
  uint32_t w = 0;
  bpSetBit(&w, 31, 1);
  EXPECT_TRUE(bpGetBit(w, 31));
  // A bit number past the word reads as false.
  EXPECT_FALSE(bpGetBit(w, 32));
  const uint8_t src[] = {0xA0};
  uint8_t out[2] = {};
  // Each source bit is written twice: 10100000 becomes 11001100 00000000, which fills two octets.
  EXPECT_EQ(bpExpandBits(src, 1, 2, out), 2u);
  EXPECT_EQ(out[0], 0xCC);
  EXPECT_EQ(out[1], 0x00);
  uint8_t rev[] = {0x01, 0xF0};
  bpReverseBitsInBytes(rev, 2);
  EXPECT_EQ(rev[0], 0x80);
  EXPECT_EQ(rev[1], 0x0F);
  const uint8_t ones[] = {0xFF, 0x01, 0x03, 0x00, 0x80};
  EXPECT_EQ(bpCountOnes(ones, 5), 12u);
  EXPECT_TRUE(bpHasFlags(0x7, 0x5));
  // All bits of the mask must be set; 0x3 lacks bit 2 of 0x5.
  EXPECT_FALSE(bpHasFlags(0x3, 0x5));
}

namespace {
// Turns a plain argument list into the va_list that crc16Va takes; after count come that many
// pairs of pointer and length.
uint16_t crcVa(uint16_t poly, uint16_t init, uint32_t count, ...) {
  va_list ap;
  va_start(ap, count);
  uint16_t r = crc16Va(poly, init, count, ap);
  va_end(ap);
  return r;
}

// Independent reference: the system Python's binascii and crcmod; expr reads the data as d.
uint32_t pythonCrc(const std::string& expr, const std::vector<uint8_t>& data) {
  // mkstemp replaces the X characters in place, so path then holds the real name used by both the
  // command and unlink.
  char path[] = "/tmp/norvik_crc_XXXXXX";
  int fd = mkstemp(path);
  // All ones marks a failure; it lies above the range of a 24-bit remainder.
  if (fd < 0) return 0xFFFFFFFFu;
  FILE* f = fdopen(fd, "wb");
  fwrite(data.data(), 1, data.size(), f);
  // Closing flushes the data and releases fd as well, so it has to come before Python opens the
  // file.
  fclose(f);
  // clang-format off
  std::string cmd = "/usr/bin/python3 -c \"import binascii,crcmod,sys; d=open(sys.argv[1],'rb').read(); print(" +
                    expr + ")\" " + path;
  // clang-format on
  FILE* p = popen(cmd.c_str(), "r");
  unsigned long v = 0xFFFFFFFFul;
  if (p) {
    // If Python fails before printing, nothing can be parsed and the failure value is kept.
    if (fscanf(p, "%lu", &v) != 1) v = 0xFFFFFFFFul;
    pclose(p);
  }
  // The file can go only now, since pclose has waited for Python to finish reading it.
  unlink(path);
  return uint32_t(v);
}

// binascii.crc_hqx: CRC-16/XMODEM family, any initial value.
uint16_t pythonCrcHqx(const std::vector<uint8_t>& data, uint16_t init) {
  return uint16_t(pythonCrc("binascii.crc_hqx(d, " + std::to_string(init) + ")", data));
}
}  // namespace

// The byte-order readers and writers on one fixed array: each width and order
// at an odd offset, and the writers' bytes read back.
TEST(BitProcessing, ByteOrderFields) {
  // 0xEE sits before the fields, so a reader that starts one octet early gives a wrong value.
  const uint8_t b[] = {0xEE, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x10};
  EXPECT_EQ(bpReadLe16(b + 1), 0x2301u);
  EXPECT_EQ(bpReadLe32(b + 1), 0x67452301u);
  EXPECT_EQ(bpReadLe64(b + 1), 0xEFCDAB8967452301ull);
  EXPECT_EQ(bpReadBe16(b + 1), 0x0123u);
  EXPECT_EQ(bpReadBe24(b + 1), 0x012345u);
  EXPECT_EQ(bpReadBe32(b + 1), 0x01234567u);
  uint8_t out[7] = {};
  bpWriteLe16(out + 1, 0xA1B2);
  bpWriteLe32(out + 3, 0xC3D4E5F6u);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 7), (std::vector<uint8_t>{0, 0xB2, 0xA1, 0xF6, 0xE5, 0xD4, 0xC3}));
}

// The expected values are the standard check results for "123456789" with start values 0 and
// 0xFFFF. CRC_16 returns the second one with its octets swapped, 0x29B1 as 0xB129, and CRC_16_init
// takes that swapped form as its start value.
TEST(Crc, KnownVectors) {
  const char* digits = "123456789";
  EXPECT_EQ(crc16(0x1021, 0, digits, 9), 0x31C3);
  EXPECT_EQ(crc16(0x1021, 0xFFFF, digits, 9), 0x29B1);
  EXPECT_EQ(CRC_16(reinterpret_cast<const uint8_t*>(digits), 9), 0xB129);
  // With no data the start value comes back unchanged.
  EXPECT_EQ(crc16(0x1021, 0x1234, digits, 0), 0x1234);
  EXPECT_EQ(crcVa(0x1021, 0, 2, "1234", 4, "56789", 5), 0x31C3);
  EXPECT_EQ(crc16Multiple(0x1021, 0xFFFF, 2, "1234", 4, "56789", 5), 0x29B1);
  // Continuation through the swapped form.
  const uint8_t* u = reinterpret_cast<const uint8_t*>(digits);
  EXPECT_EQ(CRC_16_init(u + 4, 5, CRC_16(u, 4)), 0xB129);
}

TEST(Crc, MatchesPythonOnLongAndRandomPieces) {
  std::mt19937 rng(11);
  for (uint32_t len : {1u, 255u, 32767u, 32768u, 40000u, 65535u}) {
    std::vector<uint8_t> data(len);
    for (auto& x : data) x = uint8_t(rng());
    for (uint16_t init : {uint16_t(0), uint16_t(0xFFFF)}) {
      const uint16_t ref = pythonCrcHqx(data, init);
      // Lengths above 32767 turn negative in the int16_t parameter, 40000 into -25536, yet must
      // still count as 40000 octets.
      EXPECT_EQ(crc16(0x1021, init, data.data(), int16_t(uint16_t(len))), ref) << len;
      EXPECT_EQ(crc16Len(0x1021, init, data.data(), len), ref) << len;
    }
  }
  // Pieces longer than 32767 octets keep their length, and the swapped form continues.
  std::vector<uint8_t> data(70001);
  for (auto& x : data) x = uint8_t(rng());
  const uint16_t whole = pythonCrcHqx(data, 0);
  // The pieces of 40000, 1 and 30000 octets add up to 70001, more than a 16-bit length can hold.
  EXPECT_EQ(crcVa(0x1021, 0, 3, data.data(), 40000, data.data() + 40000, 1, data.data() + 40001, 30000), whole);
  // clang-format off
  const uint16_t swapped = uint16_t(pythonCrc("(lambda c: (c >> 8) | ((c & 255) << 8))(binascii.crc_hqx(d, 0xFFFF))", data));
  // clang-format on
  EXPECT_EQ(CRC_16(data.data(), uint32_t(data.size())), swapped);
  EXPECT_EQ(CRC_16_init(data.data() + 33000, 37001, CRC_16(data.data(), 33000)), swapped);
}

TEST(Crc, ModeSParityMatchesCrcmod) {
  std::mt19937 rng(5);
  std::vector<uint8_t> data(4099);
  for (auto& x : data) x = uint8_t(rng());
  for (uint32_t len : {7u, 11u, 14u, 4099u}) {
    const std::vector<uint8_t> piece(data.begin(), data.begin() + len);
    // The reference is a plain CRC with the 25-bit polynomial 0x1FFF409, start value 0 and no bit
    // reflection. The length of 4099 shows that crcAdsb is not tied to message sizes.
    EXPECT_EQ(crcAdsb(piece.data(), len), pythonCrc("crcmod.mkCrcFun(0x1FFF409, 0, False)(d)", piece)) << len;
  }
}

TEST(Crc, ModeSParityAndRepair) {
  uint8_t msg[] = {0x8D, 0x48, 0x40, 0xD6, 0x20, 0x2C, 0xC3, 0x71, 0xC3, 0x2C, 0xE0, 0x57, 0x60, 0x98};
  // Over the whole message, parity included, the remainder is 0; over the first 11 octets it
  // equals the last three, 57 60 98.
  EXPECT_EQ(crcAdsb(msg, 14), 0u);
  EXPECT_EQ(crcAdsb(msg, 11), 0x576098u);
  uint8_t broken[11];
  for (uint32_t bit = 0; bit < 88; bit++) {  // every single-bit error is repaired
    std::memcpy(broken, msg, 11);
    // Bits count from the most significant one: bit 10 is mask 0x20 in octet 1.
    broken[bit / 8] ^= uint8_t(0x80 >> (bit % 8));
    EXPECT_TRUE(crcAdsbTryCorrectData(0x576098, broken, 11)) << bit;
    EXPECT_EQ(std::memcmp(broken, msg, 11), 0) << bit;
  }
  std::memcpy(broken, msg, 11);
  // Three flipped bits are beyond repair, and the refused data must stay as it was received.
  broken[2] ^= 0x03;
  broken[7] ^= 0x40;
  uint8_t copy[11];
  std::memcpy(copy, broken, 11);
  EXPECT_FALSE(crcAdsbTryCorrectData(0x576098, broken, 11));
  EXPECT_EQ(std::memcmp(broken, copy, 11), 0);
}
