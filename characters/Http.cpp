#include "characters/Http.h"

#include <fcntl.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include "platform/MainQueue.h"

namespace fs = std::filesystem;

namespace {

const char* TIMED_OUT = "The request timed out.";

// Only absolute http and https addresses with a host are sent.
bool sendable(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  std::string scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  bool good = (scheme == "http" || scheme == "https") && host && *host;
  g_uri_unref(uri);
  return good;
}

// A header line break in a value would end the header and start one of the server's choosing.
bool oneLine(const std::string& text) { return text.find_first_of("\r\n") == std::string::npos; }

// The server an address names: scheme, host and port (the scheme's own when none is given).
std::string origin(GUri* uri) {
  auto lower = [](const char* text) {
    gchar* down = g_ascii_strdown(text ? text : "", -1);
    std::string result(down);
    g_free(down);
    return result;
  };
  std::string scheme = lower(g_uri_get_scheme(uri));
  int port = g_uri_get_port(uri);
  if (port < 0) port = scheme == "https" ? 443 : 80;
  return scheme + "://" + lower(g_uri_get_host(uri)) + ":" + std::to_string(port);
}

// A size in whole MiB, or in KiB below one MiB.
std::string sizeText(size_t bytes) {
  return bytes >= (1u << 20) ? std::to_string(bytes >> 20) + " MiB" : std::to_string(bytes >> 10) + " KiB";
}

bool redirection(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

// One request from its start to its completion. It owns itself: `finish` hands the response over and
// deletes it. Every step runs on the main loop, where libsoup delivers its callbacks.
struct Http::Transfer {
  Transfer(SoupSession* session, SoupMessage* message, Headers headers, std::optional<fs::path> file,
           double timeout, size_t bodyMax, Done done)
      : session(SOUP_SESSION(g_object_ref(session))), message(message), cancellable(g_cancellable_new()),
        headers(std::move(headers)), server(origin(soup_message_get_uri(message))), file(std::move(file)),
        bodyMax(bodyMax), timeout(timeout), done(std::move(done)) {
    prepare();
  }
  ~Transfer() {
    if (stream) g_object_unref(stream);
    g_object_unref(cancellable);
    g_object_unref(message);
    g_object_unref(session);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // (Re)starts the wait for the next sign of life; when it runs out the request is cancelled.
  void arm() {
    watchdog = mainQueue().every(timeout, [this] {
      timedOut = true;
      g_cancellable_cancel(cancellable);
    });
  }

  // The whole request, redirects and body included, ends by `seconds` from now.
  void limit(double seconds) {
    deadline = mainQueue().every(seconds, [this] {
      timedOut = true;
      g_cancellable_cancel(cancellable);
    });
  }

  // The message's own settings: the headers asked for, and redirects left to `follow`.
  void prepare() {
    soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
    SoupMessageHeaders* fields = soup_message_get_request_headers(message);
    for (auto& [name, value] : headers)
      soup_message_headers_append(fields, name.c_str(), value.c_str());
  }

  void send() {
    arm();
    soup_session_send_async(session, message, G_PRIORITY_DEFAULT, cancellable, sent, this);
  }

  // Sends the request again to the address a redirect names, when it is on the same server; false when
  // the redirect ends the request (another server, too many, no usable address).
  bool follow() {
    const char* location =
        soup_message_headers_get_one(soup_message_get_response_headers(message), "Location");
    if (!location) return false;
    GUri* next = g_uri_parse_relative(soup_message_get_uri(message), location,
                                      static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr);
    if (!next || origin(next) != server) {
      if (next) g_uri_unref(next);
      response.error = "refused a redirect to another server";
      return false;
    }
    if (++redirects > REDIRECTS_MAX) {
      g_uri_unref(next);
      response.error = "too many redirects";
      return false;
    }
    g_object_unref(stream);
    stream = nullptr;
    g_object_unref(message);
    message = soup_message_new_from_uri(SOUP_METHOD_GET, next);
    g_uri_unref(next);
    prepare();
    response = Response{};
    send();
    return true;
  }

  static void sent(GObject*, GAsyncResult* result, gpointer data) {
    auto* transfer = static_cast<Transfer*>(data);
    GError* error = nullptr;
    transfer->stream = soup_session_send_finish(transfer->session, result, &error);
    if (!transfer->stream) return transfer->fail(error);
    transfer->response.status = static_cast<int>(soup_message_get_status(transfer->message));
    if (redirection(transfer->response.status) && transfer->follow()) return;
    if (const char* etag =
            soup_message_headers_get_one(soup_message_get_response_headers(transfer->message), "ETag"))
      transfer->response.etag = etag;
    if (transfer->response.status != 200) return transfer->finish();
    if (transfer->file) {
      transfer->fd = ::open(transfer->file->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (transfer->fd < 0) {
        transfer->response.error =
            std::string("couldn't write ") + transfer->file->string() + ": " + g_strerror(errno);
        return transfer->finish();
      }
      transfer->created = true;
    }
    transfer->arm();
    transfer->readMore();
  }

  void readMore() {
    g_input_stream_read_bytes_async(stream, 64 * 1024, G_PRIORITY_DEFAULT, cancellable, got, this);
  }

  static void got(GObject*, GAsyncResult* result, gpointer data) {
    auto* transfer = static_cast<Transfer*>(data);
    GError* error = nullptr;
    GBytes* bytes = g_input_stream_read_bytes_finish(transfer->stream, result, &error);
    if (!bytes) return transfer->fail(error);
    gsize size = 0;
    const char* chunk = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string problem = size == 0 ? "" : transfer->take(chunk, size);
    g_bytes_unref(bytes);
    if (!problem.empty()) {
      transfer->response.error = problem;
      return transfer->finish();
    }
    if (size == 0) return transfer->finish();
    transfer->arm();
    transfer->readMore();
  }

  // Keeps one chunk of the body; the text of a failure, else empty.
  std::string take(const char* chunk, size_t size) {
    received += size;
    if (received > bodyMax) return "the response is larger than " + sizeText(bodyMax);
    if (fd < 0) {
      response.body.append(chunk, size);
      return "";
    }
    while (size > 0) {
      ssize_t written = ::write(fd, chunk, size);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return std::string("couldn't write ") + file->string() + ": " + g_strerror(errno);
      chunk += written;
      size -= static_cast<size_t>(written);
    }
    return "";
  }

  void fail(GError* error) {
    response.error = timedOut ? TIMED_OUT : error->message;
    g_error_free(error);
    finish();
  }

  void finish() {
    watchdog.cancel();
    deadline.cancel();
    if (fd >= 0) ::close(fd);
    if (created && (!response.error.empty() || response.status != 200)) {
      std::error_code ignored;
      fs::remove(*file, ignored);
    }
    Done callback = std::move(done);
    Response result = std::move(response);
    delete this;
    callback(std::move(result));
  }

  SoupSession* session;
  SoupMessage* message;
  GCancellable* cancellable;
  GInputStream* stream = nullptr;
  Headers headers;
  std::string server; // where the request may go: the first address's server
  int redirects = 0;
  std::optional<fs::path> file;
  int fd = -1;
  bool created = false;
  size_t bodyMax;
  size_t received = 0;
  double timeout;
  Timer watchdog;
  Timer deadline;
  bool timedOut = false;
  Response response;
  Done done;
};

Http::Http(const std::string& userAgent, double timeout)
    : session(soup_session_new_with_options("user-agent", userAgent.c_str(), nullptr)), timeout(timeout) {}

Http::~Http() { g_object_unref(session); }

void Http::get(const std::string& url, const Headers& headers, double deadline, Done done) {
  start(url, headers, std::nullopt, deadline, BODY_MAX, std::move(done));
}

void Http::get(const std::string& url, const Headers& headers, double deadline, size_t bodyMax, Done done) {
  start(url, headers, std::nullopt, deadline, bodyMax, std::move(done));
}

void Http::download(const std::string& url, const fs::path& file, double deadline, Done done) {
  start(url, {}, file, deadline, BODY_MAX, std::move(done));
}

void Http::start(const std::string& url, const Headers& headers, std::optional<fs::path> file,
                 double deadline, size_t bodyMax, Done done) {
  if (!sendable(url)) {
    mainQueue().async([url, done = std::move(done)] { done({.error = "unsupported URL " + url}); });
    return;
  }
  Headers sent;
  for (auto& header : headers)
    if (oneLine(header.first) && oneLine(header.second)) sent.push_back(header);
  SoupMessage* message = soup_message_new(SOUP_METHOD_GET, url.c_str());
  auto* transfer =
      new Transfer(session, message, std::move(sent), std::move(file), timeout, bodyMax, std::move(done));
  transfer->limit(deadline);
  transfer->send();
}
