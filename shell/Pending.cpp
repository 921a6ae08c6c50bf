/*
 * Serves the application's web files for the "quillo" URI scheme. Files::serve registers serveFile
 * on a web context. serveFile maps each request path onto a file under WEB_DIR and answers with
 * the file's bytes and a type chosen from its extension.
 */
#include "shell/Pending.h"

#include <filesystem>

#include <gio/gio.h>

#include "core/Globals.h"

namespace {

void serveFile(WebKitURISchemeRequest* request, gpointer) {
  // Dropping the leading root keeps the join under WEB_DIR: "/pet.html" becomes WEB_DIR/pet.html.
  std::filesystem::path relative = std::filesystem::path(webkit_uri_scheme_request_get_path(request)).relative_path();
  std::filesystem::path file = (WEB_DIR / relative).lexically_normal();
  gchar* bytes = nullptr;
  gsize length = 0;
  // Only the app host is served, and the normalized file must lie below WEB_DIR: "/../x"
  // normalizes to WEB_DIR's parent and is refused.
  bool inside = std::string(webkit_uri_scheme_request_get_uri(request)).starts_with("quillo://app/") &&
                file.string().starts_with(WEB_DIR.lexically_normal().string() + "/");
  if (!inside || !g_file_get_contents(file.c_str(), &bytes, &length, nullptr)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "fileDoesNotExist");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  std::string ext = file.extension().string();
  const char* type = ext == ".html" ? "text/html" : ext == ".js" ? "text/javascript" : "application/octet-stream";
  // The stream takes the read bytes and frees them with g_free.
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(length), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length), type);
  g_object_unref(stream);
}

} // namespace

void Files::serve(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, "quillo", serveFile, nullptr, nullptr);
}
