// A library with thread-local data, opened at run time: each thread that touches
// it gets a dynamic TLS block from malloc.
thread_local long g_aSlot[2];

extern "C" long touchSlot(long v) {
  g_aSlot[0] += v;
  return g_aSlot[0];
}
