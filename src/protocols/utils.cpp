#include "utils.h"

namespace nUtils {

std::vector<std::string> split(std::string_view text, std::string_view delimiters) {
  std::vector<std::string> pieces;
  std::string current;
  for (char c : text) {
    if (delimiters.find(c) != std::string_view::npos) {
      pieces.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  pieces.push_back(std::move(current));
  return pieces;
}

}  // namespace nUtils
