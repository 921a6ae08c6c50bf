#pragma once
// What the pet's web view and the windows' web views share: a view with a web context of its own that
// serves the "quillo" scheme, one script injected into the top frame, and page messages read as JSON.
#include <string>

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

namespace WebViews {

// A new view, owned by the caller, over `content`, drawn with the given hardware acceleration, with
// `script`, when not empty, injected into the top frame at `when`, and `policies` when given (let go here).
WebKitWebView *create(WebKitUserContentManager *content, WebKitHardwareAccelerationPolicy acceleration,
                      const std::string &script, WebKitUserScriptInjectionTime when,
                      WebKitWebsitePolicies *policies = nullptr);

// A page message's body as JSON: null when it is no JSON, or nested deeper than copies and writes of it
// could recurse.
nlohmann::json message(JSCValue *body);

} // namespace WebViews
