#pragma once
// The app origin ("app://main") on WebKit: every request is answered from the embedded file
// table, decompressed once and never copied per request; anything else is a 404.
#include <webkit2/webkit2.h>

#include "shell/assets.hpp"

namespace lumivane::shell {

// Registers the scheme on `context` as secure and CORS-enabled. `assets` must outlive the
// context.
void register_app_scheme(WebKitWebContext* context, AssetServer& assets);

}  // namespace lumivane::shell
