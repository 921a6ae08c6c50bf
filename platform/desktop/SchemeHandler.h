#pragma once
// Serves the app-internal URL scheme in WebKitGTK: every request of the scheme in web views of one web
// context goes to a `SchemeServer` as a `SchemeTask`. WebKitGTK registers schemes per web context, so a
// web view that needs its own server gets its own context.
#include <memory>
#include <string>

#include <webkit2/webkit2.h>

#include "platform/Scheme.h"

class SchemeHandler {
public:
  // Registers `scheme` on `context`; the context keeps `server` for as long as it lives. Pages of the
  // scheme count as secure and may fetch each other's files.
  static void install(WebKitWebContext* context, const std::string& scheme,
                      std::shared_ptr<SchemeServer> server);
};
