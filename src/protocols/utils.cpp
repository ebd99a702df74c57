/*
 * Splits text in one pass over its characters, using a lookup table of delimiter bytes.
 */
#include "utils.h"

namespace nUtils {

std::vector<std::string> split(std::string_view text, std::string_view delimiters) {
  bool isDelimiter[256] = {};
  for (char d : delimiters) isDelimiter[(unsigned char)d] = true;
  std::vector<std::string> pieces;
  pieces.reserve(24);
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // The cast keeps bytes above 127 from becoming negative indexes.
    if (isDelimiter[(unsigned char)text[i]]) {
      pieces.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  pieces.emplace_back(text.substr(start));
  return pieces;
}

}  // namespace nUtils
