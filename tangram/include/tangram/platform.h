// What the engine asks of the program that hosts it: render requests, URL
// downloads, fallback fonts, and three free functions the host defines (logMsg,
// setCurrentThreadPriority, initGLExtensions).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Tangram {

// A URL or a file path. A text without a scheme is a file path; a relative path
// resolves against the working folder when it is read.
class Url {
 public:
  Url() = default;
  Url(const std::string& text) : m_text(text) {}
  Url(const char* text) : m_text(text ? text : "") {}

  const std::string& string() const { return m_text; }
  bool isEmpty() const { return m_text.empty(); }
  // "http", "https", "file", ... in lower case; empty when there is none.
  std::string scheme() const;
  bool hasScheme() const { return !scheme().empty(); }
  // The file path of a file:// URL or of a scheme-less text; empty otherwise.
  std::string filePath() const;

 private:
  std::string m_text;
};

// The result of one URL request: the body, and an error text (null when none).
struct UrlResponse {
  std::vector<char> content;
  const char* error = nullptr;
  long httpStatus = 0;  // 0 for file:// and for failed transfers
};

using UrlCallback = std::function<void(UrlResponse&&)>;
using UrlRequestHandle = uint64_t;
using UrlRequestId = uint64_t;

struct FontSourceHandle {
  FontSourceHandle() = default;
  explicit FontSourceHandle(Url path) : fontPath(std::move(path)) {}
  Url fontPath;
};

class Platform {
 public:
  Platform();
  virtual ~Platform();

  // Stops handing out responses: pending callbacks are dropped and new requests
  // fail at once. An override ends its transfers first, then calls this.
  virtual void shutdown();

  // Asks the host to draw a frame soon. Called from any engine thread.
  virtual void requestRender() const = 0;

  virtual void setContinuousRendering(bool on) { m_continuousRendering = on; }
  virtual bool isContinuousRendering() const { return m_continuousRendering; }

  virtual std::vector<FontSourceHandle> systemFontFallbacksHandle() const { return {}; }
  virtual FontSourceHandle systemFont(const std::string& name, const std::string& weight,
                                      const std::string& face) const {
    return {};
  }

  // Starts a request; the callback runs once on a thread of the platform's
  // choosing, unless the request is cancelled first. Returns a handle for
  // cancelUrlRequest (0 when the request could not start; the callback then has
  // already run with an error).
  UrlRequestHandle startUrlRequest(Url url, UrlCallback&& callback);
  // Cancels a request; its callback will not run.
  void cancelUrlRequest(UrlRequestHandle handle);

 protected:
  // Hands the request to the transport; writes the transport's id into id.
  // Returns false when it cannot be cancelled.
  virtual bool startUrlRequestImpl(const Url& url, UrlRequestHandle handle, UrlRequestId& id) = 0;
  virtual void cancelUrlRequestImpl(UrlRequestId id) = 0;
  // Delivers a completed response for a handle; any thread, thread-safe.
  void onUrlResponse(UrlRequestHandle handle, UrlResponse&& response);

 private:
  struct tPending {
    UrlCallback callback;
    UrlRequestId id = 0;
    bool cancellable = false;
  };
  mutable std::mutex m_mutex;
  std::map<UrlRequestHandle, tPending> m_pending;
  UrlRequestHandle m_nextHandle = 1;
  bool m_shutdown = false;
  bool m_continuousRendering = false;
};

// Defined by the host. printf-style; any thread.
void logMsg(const char* format, ...) __attribute__((format(printf, 1, 2)));
void setCurrentThreadPriority(int priority);
void initGLExtensions();

struct Hardware {
  static bool supportsMapBuffer;
};

}  // namespace Tangram
