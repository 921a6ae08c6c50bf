/*
 * Builds web views that each get a fresh web context, which serves the "quillo" scheme from Files,
 * and reads page messages as JSON. `create` makes settings and a context, optionally injects one
 * script into the content manager, and constructs the view.
 */
#include "shell/WebViews.h"

#include <memory>

#include "characters/Files.h"
#include "platform/JsonDepth.h"
#include "platform/desktop/SchemeHandler.h"

namespace WebViews {

WebKitWebView *create(WebKitUserContentManager *content, WebKitHardwareAccelerationPolicy acceleration,
                      const std::string &script, WebKitUserScriptInjectionTime when,
                      WebKitWebsitePolicies *policies) {
  WebKitSettings *settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, acceleration);
  WebKitWebContext *context = webkit_web_context_new();
  SchemeHandler::install(context, "quillo", std::make_shared<Files>());
  if (!script.empty()) {
    WebKitUserScript *injected =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, when, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, injected);
    // The content manager keeps its own reference to the script, so this one is dropped.
    webkit_user_script_unref(injected);
  }
  GObject *view =
      policies ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                       content, "settings", settings, "website-policies", policies, nullptr))
               : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                       content, "settings", settings, nullptr));
  // Sinking the floating reference leaves the caller one strong reference to the view. The view
  // holds its own references to the context, the settings and the policies, so the ones made or
  // handed in here are released.
  g_object_ref_sink(view);
  g_object_unref(context);
  g_object_unref(settings);
  if (policies) g_object_unref(policies);
  return WEBKIT_WEB_VIEW(view);
}

nlohmann::json message(JSCValue *body) {
  nlohmann::json message;
  if (gchar *text = jsc_value_to_json(body, 0)) {
    // The depth is checked on the raw text before parsing, and the parse is told not to throw.
    // Invalid JSON comes back as a discarded value, and text that is too deep leaves the value
    // null.
    if (jsonDepthWithin(text)) message = nlohmann::json::parse(text, nullptr, false);
    g_free(text);
  }
  // A discarded value is turned into null, so the caller only ever tests for null.
  if (message.is_discarded()) message = nullptr;
  return message;
}

} // namespace WebViews
