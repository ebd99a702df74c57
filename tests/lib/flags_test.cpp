/*
 * Checks that the flag-set template combines enumerators into raw values as wide as the enum's own
 * type, for 8 and 32 bits.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "flags.h"

namespace {
enum class tBits : uint8_t { a = 1, b = 2, c = 4 };
enum class tWide : uint32_t { low = 1, top = 0x80000000u };
}  // namespace

TEST(Flags, OperatorsAndRawValues) {
  flags::flags<tBits> f(tBits::a);
  f |= tBits::c;
  EXPECT_EQ(f.value(), 5);
  EXPECT_TRUE(bool(f & tBits::c));
  EXPECT_FALSE(bool(f & tBits::b));
  EXPECT_EQ((f ^ tBits::a).value(), 4);
  // In eight bits the complement of 0x05 is 0xFA, so bits without an enumerator are set too.
  EXPECT_EQ((~f).value(), 0xFA);
  f &= tBits::a;
  EXPECT_EQ(f, flags::flags<tBits>(tBits::a));
  EXPECT_TRUE(flags::flags<tBits>().empty());

  flags::flags<tWide> w(0x80000000u);
  EXPECT_EQ(w.value(), 0x80000000u);
  EXPECT_FALSE(bool(w & tWide::low));
  EXPECT_EQ((tWide::low | w).value(), 0x80000001u);
}
