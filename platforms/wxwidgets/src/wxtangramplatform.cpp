/*
 * Connects the map engine to the canvas and to wxWidgets logging. A URL request goes to the URL
 * client, whose callback passes the response back under the request's handle; a repaint request is
 * queued to the GUI thread. The URL client lives from construction to shutdown, and the request
 * methods test its pointer to tell whether it is still there.
 */
#include "wxtangramplatform.h"

#include <wx/log.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "wxtangram.h"

namespace Tangram {

UrlClient::Options wxTangramPlatform::defaultOptions() {
  UrlClient::Options o;
  o.maxActiveTasks = 20;
  o.connectionTimeoutMs = 3000;
  o.requestTimeoutMs = 30000;
  o.userAgentString = "tangram";
  return o;
}

wxTangramPlatform::wxTangramPlatform(wxTangram* canvas) : wxTangramPlatform(canvas, defaultOptions()) {}

wxTangramPlatform::wxTangramPlatform(wxTangram* canvas, UrlClient::Options options)
    : m_urlClient(std::make_unique<UrlClient>(std::move(options))), m_canvas(canvas) {}

wxTangramPlatform::~wxTangramPlatform() = default;

void wxTangramPlatform::shutdown() {
  // Goes before the base shuts down, because its callbacks capture this object and call
  // onUrlResponse.
  m_urlClient.reset();
  Platform::shutdown();
}

void wxTangramPlatform::requestRender() const {
  // From engine threads: only a call queued to the GUI thread touches the window.
  wxTangram* canvas = m_canvas;
  if (canvas) canvas->CallAfter([canvas] { canvas->Refresh(true); });
}

std::vector<FontSourceHandle> wxTangramPlatform::systemFontFallbacksHandle() const {
  std::vector<FontSourceHandle> fonts;
  for (const char* path :
       {"fonts/NotoSans-Regular.ttf", "fonts/NotoNaskh-Regular.ttf", "fonts/NotoSansHebrew-Regular.ttf",
        "fonts/DroidSansJapanese.ttf", "fonts/DroidSansFallback.ttf"}) {
    fonts.emplace_back(Url(path));
  }
  return fonts;
}

void wxTangramPlatform::cancelUrlRequestImpl(UrlRequestId id) {
  if (m_urlClient) m_urlClient->cancelRequest(id);
}

bool wxTangramPlatform::startUrlRequestImpl(const Url& url, UrlRequestHandle handle, UrlRequestId& id) {
  if (!m_urlClient) {
    // The handle still gets its answer, an error response, while false reports that no request was
    // started; id is left unset.
    onUrlResponse(handle, UrlResponse{{}, "URL client is shut down", 0});
    return false;
  }
  id = m_urlClient->addRequest(url.string(),
                               [this, handle](UrlResponse&& response) { onUrlResponse(handle, std::move(response)); });
  return true;
}

void logMsg(const char* format, ...) {
  char text[2048];
  va_list ap;
  va_start(ap, format);
  // Longer text is cut to 2047 characters, and n then gives the uncut length, so the trimming
  // below measures the buffer itself.
  const int n = std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  if (n < 0) return;
  // Trailing control characters (CR, LF, ...) go; the first character stays.
  size_t len = std::strlen(text);
  while (len > 1 && static_cast<unsigned char>(text[len - 1]) >= 1 && static_cast<unsigned char>(text[len - 1]) <= 31) {
    text[--len] = '\0';
  }
  wxLogger(wxLOG_Debug, "wxtangramplatform", __LINE__, "logMsg", "").Log("%s", text);
}

void setCurrentThreadPriority(int) {}

void initGLExtensions() { Hardware::supportsMapBuffer = true; }

}  // namespace Tangram
