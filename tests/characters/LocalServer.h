#pragma once
// A real HTTP server on 127.0.0.1 (a free port) for catalog tests, run by libsoup on the test's main loop.
// Each path answers as its route says; unknown paths get 404. A route with an ETag answers 304 to a request
// whose "If-None-Match" matches it; a slow route never answers (the client must give up on its own); a
// dripping route answers 200 and then one byte of body every 50 ms, for ever; a route with a location
// redirects there.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <libsoup/soup.h>

#include "platform/MainQueue.h"

class LocalServer {
public:
  struct Route {
    int status = 200;
    std::string body;
    std::optional<std::string> etag;
    bool slow = false;
    bool drip = false;
    std::string location;
  };
  struct Seen {
    std::string path;
    std::optional<std::string> ifNoneMatch;
    std::string userAgent;
  };

  LocalServer() : server(soup_server_new(nullptr, nullptr)) {
    soup_server_add_handler(server, nullptr, handle, this, nullptr);
    GError* error = nullptr;
    if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
      std::string message = error->message;
      g_error_free(error);
      throw std::runtime_error("can't listen: " + message);
    }
    GSList* uris = soup_server_get_uris(server);
    port = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  ~LocalServer() {
    dripping.cancel();
    for (auto* message : drips) {
      g_signal_handlers_disconnect_by_data(message, this);
      g_object_unref(message);
    }
    soup_server_disconnect(server);
    g_object_unref(server);
  }
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  std::string base(const std::string& folder = "v1/") const {
    return "http://127.0.0.1:" + std::to_string(port) + "/" + folder;
  }

  std::map<std::string, Route> routes;
  std::vector<Seen> requests;
  int port = 0;

private:
  static void handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
    auto* self = static_cast<LocalServer*>(data);
    SoupMessageHeaders* asked = soup_server_message_get_request_headers(message);
    Seen seen{path, std::nullopt, ""};
    if (const char* tag = soup_message_headers_get_one(asked, "If-None-Match")) seen.ifNoneMatch = tag;
    if (const char* agent = soup_message_headers_get_one(asked, "User-Agent")) seen.userAgent = agent;
    self->requests.push_back(seen);

    auto it = self->routes.find(path);
    if (it == self->routes.end()) {
      soup_server_message_set_status(message, 404, nullptr);
      return;
    }
    const Route& route = it->second;
    if (route.slow) {
      soup_server_message_pause(message);
      return;
    }
    if (route.drip) return self->drip(message);
    if (!route.location.empty()) {
      soup_message_headers_append(soup_server_message_get_response_headers(message), "Location",
                                  route.location.c_str());
      soup_server_message_set_status(message, static_cast<guint>(route.status), nullptr);
      return;
    }
    if (route.etag) {
      soup_message_headers_append(soup_server_message_get_response_headers(message), "ETag",
                                  route.etag->c_str());
      if (seen.ifNoneMatch == route.etag) {
        soup_server_message_set_status(message, 304, nullptr);
        return;
      }
    }
    soup_server_message_set_status(message, static_cast<guint>(route.status), nullptr);
    soup_server_message_set_response(message, "application/octet-stream", SOUP_MEMORY_COPY, route.body.data(),
                                     route.body.size());
  }

  // Starts a body that never ends: a chunk of one byte every 50 ms until the client goes away.
  void drip(SoupServerMessage* message) {
    soup_server_message_set_status(message, 200, nullptr);
    soup_message_headers_set_encoding(soup_server_message_get_response_headers(message),
                                      SOUP_ENCODING_CHUNKED);
    drips.push_back(SOUP_SERVER_MESSAGE(g_object_ref(message)));
    g_signal_connect(message, "finished", G_CALLBACK(+[](SoupServerMessage* gone, gpointer data) {
                       auto* self = static_cast<LocalServer*>(data);
                       std::erase(self->drips, gone);
                       g_signal_handlers_disconnect_by_data(gone, self);
                       g_object_unref(gone);
                     }),
                     this);
    if (!dripping.active())
      dripping = mainQueue().every(0.05, [this] {
        for (auto* open : drips) {
          soup_message_body_append(soup_server_message_get_response_body(open), SOUP_MEMORY_COPY, "x", 1);
          soup_server_message_unpause(open);
        }
      });
  }

  SoupServer* server;
  std::vector<SoupServerMessage*> drips;
  Timer dripping;
};
