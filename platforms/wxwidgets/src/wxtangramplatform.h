// The map engine's platform on wxWidgets: repaints the canvas on request,
// downloads through the engine's URL client, names the fallback fonts.
#pragma once

#include <memory>

#include "tangram/platform.h"
#include "tangram/url_client.h"

class wxTangram;

namespace Tangram {

class wxTangramPlatform : public Platform {
 public:
  explicit wxTangramPlatform(wxTangram* canvas);
  wxTangramPlatform(wxTangram* canvas, UrlClient::Options options);
  ~wxTangramPlatform() override;

  // Ends the URL client's transfers, then stops handing out responses.
  void shutdown() override;
  // Posts a repaint to the GUI thread; any thread.
  void requestRender() const override;
  std::vector<FontSourceHandle> systemFontFallbacksHandle() const override;

  // The URL client's options the canvas uses.
  static UrlClient::Options defaultOptions();

 protected:
  void cancelUrlRequestImpl(UrlRequestId id) override;
  bool startUrlRequestImpl(const Url& url, UrlRequestHandle handle, UrlRequestId& id) override;

 private:
  std::unique_ptr<UrlClient> m_urlClient;
  wxTangram* m_canvas;
};

}  // namespace Tangram
