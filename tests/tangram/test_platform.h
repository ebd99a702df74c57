#pragma once
// A platform for engine tests: counts render requests, serves files at once on
// the calling thread, and logs into a list the tests read.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "tangram/platform.h"

namespace nTest {

class tTestPlatform : public Tangram::Platform {
 public:
  void requestRender() const override { ++renders; }
  mutable std::atomic<int> renders{0};

 protected:
  bool startUrlRequestImpl(const Tangram::Url& url, Tangram::UrlRequestHandle handle,
                           Tangram::UrlRequestId& id) override;
  void cancelUrlRequestImpl(Tangram::UrlRequestId id) override {}
};

// Everything logMsg received since the last call.
std::vector<std::string> takeLog();

}  // namespace nTest
