#pragma once
#include <string>

namespace nTest {

// Folders of the checkout and of the build, for fixtures and generated files.
std::string sourceDir();
std::string binaryDir();

}  // namespace nTest
