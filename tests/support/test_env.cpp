/*
 * Hands out the two NORVIK_ folder constants as strings.
 */
#include "test_env.h"

#include <cstdlib>

namespace nTest {

std::string sourceDir() { return NORVIK_SOURCE_DIR; }
std::string binaryDir() { return NORVIK_BINARY_DIR; }

}  // namespace nTest
