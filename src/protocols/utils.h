// Window lookup by id and small text helpers used across the program.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <wx/window.h>

// The window with this id among all windows of the application, or null when no
// living window has the id or it is not a T. GUI thread only; the pointer is
// valid only while that window lives.
template <typename T>
T* getById(int id) {
  return dynamic_cast<T*>(wxWindowBase::FindWindowById(id, nullptr));
}

namespace nUtils {

// Cuts text at every character of delimiters. Empty pieces count, so n
// delimiters give n + 1 pieces and the empty text gives one empty piece.
std::vector<std::string> split(std::string_view text, std::string_view delimiters);

// printf-style formatting into a text. Throws std::runtime_error
// "Error during formatting." when the formatter reports an error.
template <typename... Args>
std::string string_format(const std::string& format, Args... args) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
  const int n = std::snprintf(nullptr, 0, format.c_str(), args...) + 1;
  if (n <= 0) throw std::runtime_error("Error during formatting.");
  std::string out(static_cast<size_t>(n), '\0');
  std::snprintf(out.data(), out.size(), format.c_str(), args...);
#pragma GCC diagnostic pop
  out.resize(static_cast<size_t>(n) - 1);
  return out;
}

}  // namespace nUtils
