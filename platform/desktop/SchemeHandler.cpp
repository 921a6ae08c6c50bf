/*
 * Bridges WebKitGTK's URI scheme requests to a `SchemeServer`: each request becomes a
 * `RequestTask` passed to the server's `start`, and the server answers it later through `respond`
 * or `fail`. The task holds only a weak reference to the request, so when WebKit drops it, `gone`
 * clears the pointer, which turns later answers into no-ops, and tells the server to `stop` the
 * task while the server still exists.
 */
#include "platform/desktop/SchemeHandler.h"

namespace {

// One request of the web view. WebKit holds the request until it is answered or stopped; this task only
// watches it (a weak reference), so when WebKit drops a request it has stopped, the server hears of it.
class RequestTask : public SchemeTask {
public:
  RequestTask(WebKitURISchemeRequest* request, std::weak_ptr<SchemeServer> server)
      : request(request), server(std::move(server)), address(webkit_uri_scheme_request_get_uri(request)) {
    g_object_weak_ref(G_OBJECT(request), gone, this);
  }
  ~RequestTask() override {
    // Only while the request lives: after `gone` has run, the weak reference no longer exists and
    // must not be removed.
    if (request) g_object_weak_unref(G_OBJECT(request), gone, this);
  }
  RequestTask(const RequestTask&) = delete;
  RequestTask& operator=(const RequestTask&) = delete;

  // Copied at construction, so still readable after the request is gone.
  std::string uri() const override { return address; }

  void respond(const std::string& bytes, const std::string& mime,
               const std::optional<std::string>& encoding) override {
    if (!request) return;
    GBytes* data = g_bytes_new(bytes.data(), bytes.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes.size()));
    // For example, "text/html" with "utf-8" gives "text/html; charset=utf-8".
    std::string type = encoding ? mime + "; charset=" + *encoding : mime;
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(data);
  }

  void fail() override {
    if (!request) return;
    GError* error = g_error_new_literal(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST,
                                        "The file does not exist.");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  }

private:
  static void gone(gpointer data, GObject*) {
    auto* task = static_cast<RequestTask*>(data);
    task->request = nullptr;
    // A server already freed along with its context is not told.
    if (auto owner = task->server.lock()) owner->stop(task);
  }

  WebKitURISchemeRequest* request;
  std::weak_ptr<SchemeServer> server;
  std::string address;
};

struct Registration {
  std::shared_ptr<SchemeServer> server;
};

void onRequest(WebKitURISchemeRequest* request, gpointer data) {
  auto& server = static_cast<Registration*>(data)->server;
  // The task gets a weak pointer made from the registration's shared one, so the task never keeps
  // the server alive.
  server->start(std::make_shared<RequestTask>(request, server));
}

} // namespace

void SchemeHandler::install(WebKitWebContext* context, const std::string& scheme,
                            std::shared_ptr<SchemeServer> server) {
  // The registration (and with it the server) is freed by WebKit together with the context's handler.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), onRequest,
                                         new Registration{std::move(server)},
                                         [](gpointer data) { delete static_cast<Registration*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}
