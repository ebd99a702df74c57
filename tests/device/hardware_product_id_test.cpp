/*
 * Checks the device table through its lookups: 35 rows, numbered 0 to 34, whose pairs of hardware
 * id (at most 25) and product id (at most 24) must each lead back to their own row.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "device/hardware_product_id.h"

TEST(HardwareProductId, LookupsAndBounds) {
  EXPECT_NE(idGetNameForDev(34), nullptr);
  EXPECT_EQ(idGetNameForDev(35), nullptr);
  // The largest index must fail too, which a bound check done on signed values would miss.
  EXPECT_EQ(idGetNameForDev(uint32_t(-1)), nullptr);
  EXPECT_EQ(idGetHwIdForDev(35), 0xFFFFFFFFu);
  EXPECT_EQ(idGetPrIdForDev(35), 0xFFFFFFFFu);
  EXPECT_EQ(idGetAesForDevId(35), nullptr);
  EXPECT_NE(idHardwareToComponents(25), nullptr);
  EXPECT_EQ(idHardwareToComponents(26), nullptr);
  EXPECT_EQ(idHwPrToDev(99, 99), -1);
  EXPECT_EQ(idGetCurrentDev(), 0u);
  EXPECT_STREQ(idGetCurrentDevName(), idGetNameForDev(0));
  EXPECT_NE(idGetCurrentAes(), nullptr);
}

TEST(HardwareProductId, EveryRowFindsItselfAndPairsAreUnique) {
  std::set<std::pair<uint32_t, uint32_t>> seen;
  for (uint32_t dev = 0; dev < 35; dev++) {
    const uint32_t hw = idGetHwIdForDev(dev), pr = idGetPrIdForDev(dev);
    EXPECT_LE(hw, 25u);
    EXPECT_LE(pr, 24u);
    // A repeated pair makes insert report false; the reverse lookup could then return only one of
    // the two rows.
    EXPECT_TRUE(seen.insert({hw, pr}).second) << dev;
    EXPECT_EQ(idHwPrToDev(hw, pr), int(dev));
    EXPECT_FALSE(std::string(idGetNameForDev(dev)).empty());
  }
}
