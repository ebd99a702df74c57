/*
 * Keeps the URL requests that await an answer in m_pending, by handle. startUrlRequest enters the
 * callback before the platform's own code starts, so that an answer can find it at once; then
 * onUrlResponse, cancelUrlRequest or shutdown takes it out, and whichever comes first settles the
 * request. The entry is removed under m_mutex but the callback runs after its release, so a
 * callback may itself start or cancel requests.
 */
#include "tangram/platform.h"

#include <cctype>

namespace Tangram {

bool Hardware::supportsMapBuffer = false;

std::string Url::scheme() const {
  const size_t at = m_text.find("://");
  if (at == std::string::npos || at == 0) return {};
  std::string out;
  for (size_t i = 0; i < at; ++i) {
    const unsigned char c = static_cast<unsigned char>(m_text[i]);
    const bool ok = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) return {};
    out.push_back(static_cast<char>(std::tolower(c)));
  }
  return out;
}

std::string Url::filePath() const {
  const std::string s = scheme();
  if (s.empty()) return m_text;
  if (s != "file") return {};
  std::string path = m_text.substr(7);
  // Nine characters go and the slash stays: "localhost/a" gives "/a".
  if (path.compare(0, 10, "localhost/") == 0) path.erase(0, 9);
  return path;
}

Platform::Platform() = default;
Platform::~Platform() = default;

void Platform::shutdown() {
  // Outlives the lock below, so the dropped callbacks are destroyed with m_mutex free.
  std::map<UrlRequestHandle, tPending> dropped;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_shutdown = true;
    dropped.swap(m_pending);
  }
}

UrlRequestHandle Platform::startUrlRequest(Url url, UrlCallback&& callback) {
  UrlRequestHandle handle = 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_shutdown) {
      handle = m_nextHandle++;
      m_pending[handle].callback = std::move(callback);
    }
  }
  if (handle == 0) {
    UrlResponse response;
    response.error = "platform is shut down";
    // Still whole here, since it is moved from just when a handle was given.
    if (callback) callback(std::move(response));
    return 0;
  }
  UrlRequestId id = 0;
  const bool cancellable = startUrlRequestImpl(url, handle, id);
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_pending.find(handle);
  // Answered or cancelled meanwhile: no entry is left to take the id.
  if (it != m_pending.end()) {
    it->second.id = id;
    it->second.cancellable = cancellable;
  }
  return handle;
}

void Platform::cancelUrlRequest(UrlRequestHandle handle) {
  tPending pending;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_pending.find(handle);
    if (it == m_pending.end()) return;
    pending = std::move(it->second);
    m_pending.erase(it);
  }
  if (pending.cancellable) cancelUrlRequestImpl(pending.id);
}

void Platform::onUrlResponse(UrlRequestHandle handle, UrlResponse&& response) {
  UrlCallback callback;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_pending.find(handle);
    if (it == m_pending.end()) return;
    callback = std::move(it->second.callback);
    m_pending.erase(it);
  }
  if (callback) callback(std::move(response));
}

}  // namespace Tangram
