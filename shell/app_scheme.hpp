#pragma once
// The app origin ("app://main") on WebKit: every request is answered from the embedded file
// table, decompressed once and never copied per request, or, under "/__attachment/", from an
// image file the page's own window got from the open dialog; anything else is a 404.
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string_view>

#include "shell/assets.hpp"
#include "shell/attachments.hpp"

namespace lumivane::shell {

struct AppSchemeSources {
  AssetServer* assets = nullptr;
  // The attachment a request's web view may read (raw, still percent-encoded URL path).
  std::function<std::optional<AttachmentFile>(WebKitWebView* view, std::string_view raw_path)> attachment;
};

// Registers the scheme on `context` as secure and CORS-enabled. `sources` must outlive the
// context.
void register_app_scheme(WebKitWebContext* context, AppSchemeSources& sources);

}  // namespace lumivane::shell
