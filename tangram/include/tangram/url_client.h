// Downloads URLs on a thread of its own with libcurl; file:// URLs and plain
// paths are read from disk on the same thread. Callbacks run on that thread.
// Only http and https go to the network; a body over 32 MiB is an error. Files
// are read only when they are regular files.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tangram/platform.h"

namespace Tangram {

class UrlClient {
 public:
  struct Options {
    uint32_t maxActiveTasks = 20;
    uint32_t connectionTimeoutMs = 3000;
    uint32_t requestTimeoutMs = 30000;
    std::string userAgentString = "tangram";
    // Bodies of the running transfers held at once; past it, all but the
    // transfer that holds the most wait until there is room again.
    size_t maxBytesInFlight = 64u << 20;
  };

  using RequestId = uint64_t;

  explicit UrlClient(Options options);
  // Ends every transfer (their callbacks do not run) and joins the thread.
  ~UrlClient();
  UrlClient(const UrlClient&) = delete;
  UrlClient& operator=(const UrlClient&) = delete;

  // Queues a request; at most maxActiveTasks run at once, the rest wait in order.
  RequestId addRequest(const std::string& url, UrlCallback onComplete);
  // Drops a waiting request or ends a running one; its callback does not run.
  void cancelRequest(RequestId id);

  const Options& options() const;
  // The most body bytes the running transfers held at once so far.
  size_t peakBytesInFlight() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace Tangram
