// Exits with many threads still holding dynamic TLS blocks, so the leak check at
// exit has to scan them. "leak" also drops a block, which the check must report.
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

long (*s_touch)(long) = nullptr;
pthread_barrier_t s_ready;

void* hold(void* arg) {
  s_touch(reinterpret_cast<long>(arg));
  pthread_barrier_wait(&s_ready);
  for (;;) pause();
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s LIBRARY [leak]\n", argv[0]);
    return 2;
  }
  void* lib = dlopen(argv[1], RTLD_NOW);
  if (!lib) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  s_touch = reinterpret_cast<long (*)(long)>(dlsym(lib, "touchSlot"));
  if (!s_touch) {
    std::fprintf(stderr, "no touchSlot in %s\n", argv[1]);
    return 2;
  }
  const int kThreads = 200;
  pthread_barrier_init(&s_ready, nullptr, kThreads + 1);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 64 * 1024);
  for (long i = 0; i < kThreads; ++i) {
    pthread_t t;
    if (pthread_create(&t, &attr, hold, reinterpret_cast<void*>(i)) != 0) {
      std::fprintf(stderr, "thread %ld could not start\n", i);
      return 2;
    }
  }
  pthread_barrier_wait(&s_ready);
  if (argc > 2 && std::string_view(argv[2]) == "leak") {
    void* volatile lost = std::malloc(77);
    lost = nullptr;
    (void)lost;
  }
  std::puts("threads up");
  std::fflush(stdout);
  return 0;
}
