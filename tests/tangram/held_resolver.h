#pragma once
// Name look-ups that a test holds: this program's getaddrinfo takes the place of the
// C library's for every library it loads (libcurl's resolver thread among them).
// Look-ups of the held name wait until released and then find nothing; every other
// name goes to the C library as before. Nothing is held while no tHeldResolver lives.
#include <chrono>
#include <cstddef>
#include <string>

namespace nTest {

class tHeldResolver {
 public:
  // Look-ups of host wait from now on; a name that nobody serves.
  explicit tHeldResolver(std::string host);
  // Releases what is still held and waits, bounded, until the look-ups returned.
  ~tHeldResolver();
  tHeldResolver(const tHeldResolver&) = delete;
  tHeldResolver& operator=(const tHeldResolver&) = delete;

  // Until n look-ups of the held name are waiting, or the time is up.
  bool waitHeld(size_t n, std::chrono::milliseconds limit);
  // Held look-ups return (EAI_NONAME), and later ones do at once.
  void release();
  bool released() const;
  // Look-ups of the held name that have returned.
  size_t returned() const;
};

}  // namespace nTest
