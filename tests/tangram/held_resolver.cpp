/*
 * One mutex-guarded record links the test, which sets the held name and the release flag, with
 * whatever threads call getaddrinfo. A single condition variable serves both directions: callers
 * signal arrival and departure on it, and the test signals the release. The record is shared by
 * all instances, so a second tHeldResolver built while one lives takes over its name and counts.
 */
#include "held_resolver.h"

#include <dlfcn.h>
#include <netdb.h>

#include <condition_variable>
#include <mutex>

namespace {

// Never destroyed: a resolver thread that a closed client left behind may still
// look a name up while the program exits.
struct tState {
  std::mutex mutex;
  std::condition_variable cv;
  std::string host;  // empty: nothing is held
  size_t waiting = 0;
  size_t returned = 0;
  bool released = false;
};
tState& state() {
  static tState* s_pState = new tState;
  return *s_pState;
}

using tGetAddrInfo = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** res) {
  {
    tState& s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    // A null node is legal for getaddrinfo, so it is ruled out before the string comparison.
    if (node && !s.host.empty() && s.host == node) {
      ++s.waiting;
      s.cv.notify_all();
      s.cv.wait(lock, [&s] { return s.released; });
      --s.waiting;
      ++s.returned;
      s.cv.notify_all();
      return EAI_NONAME;
    }
  }
  // RTLD_NEXT finds the definition after this one; calling getaddrinfo by name would recurse. The
  // mutex is already free here, so a slow look-up does not stall the others.
  static const auto s_next = reinterpret_cast<tGetAddrInfo>(dlsym(RTLD_NEXT, "getaddrinfo"));
  return s_next ? s_next(node, service, hints, res) : EAI_SYSTEM;
}

namespace nTest {

tHeldResolver::tHeldResolver(std::string host) {
  tState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.host = std::move(host);
  s.waiting = s.returned = 0;
  s.released = false;
}

tHeldResolver::~tHeldResolver() {
  // Must come before the lock below: release() takes the same non-recursive mutex.
  release();
  tState& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  s.cv.wait_for(lock, std::chrono::seconds(10), [&s] { return s.waiting == 0; });
  s.host.clear();
}

bool tHeldResolver::waitHeld(size_t n, std::chrono::milliseconds limit) {
  tState& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  return s.cv.wait_for(lock, limit, [&s, n] { return s.waiting >= n; });
}

void tHeldResolver::release() {
  tState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.released = true;
  s.cv.notify_all();
}

bool tHeldResolver::released() const {
  tState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.released;
}

size_t tHeldResolver::returned() const {
  tState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.returned;
}

}  // namespace nTest
