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

} // namespace

// One request from its start to its completion. It owns itself: `finish` hands the response over and
// deletes it. Every step runs on the main loop, where libsoup delivers its callbacks.
struct Http::Transfer {
  Transfer(SoupSession* session, SoupMessage* message, std::optional<fs::path> file, double timeout,
           Done done)
      : session(SOUP_SESSION(g_object_ref(session))), message(message), cancellable(g_cancellable_new()),
        file(std::move(file)), timeout(timeout), done(std::move(done)) {}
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

  void send() {
    arm();
    soup_session_send_async(session, message, G_PRIORITY_DEFAULT, cancellable, sent, this);
  }

  static void sent(GObject*, GAsyncResult* result, gpointer data) {
    auto* transfer = static_cast<Transfer*>(data);
    GError* error = nullptr;
    transfer->stream = soup_session_send_finish(transfer->session, result, &error);
    if (!transfer->stream) return transfer->fail(error);
    transfer->response.status = static_cast<int>(soup_message_get_status(transfer->message));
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
    if (received > BODY_MAX) return "the response is larger than " + std::to_string(BODY_MAX >> 20) + " MiB";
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
  std::optional<fs::path> file;
  int fd = -1;
  bool created = false;
  size_t received = 0;
  double timeout;
  Timer watchdog;
  bool timedOut = false;
  Response response;
  Done done;
};

Http::Http(const std::string& userAgent, double timeout)
    : session(soup_session_new_with_options("user-agent", userAgent.c_str(), nullptr)), timeout(timeout) {}

Http::~Http() { g_object_unref(session); }

void Http::get(const std::string& url, const Headers& headers, Done done) {
  start(url, headers, std::nullopt, std::move(done));
}

void Http::download(const std::string& url, const fs::path& file, Done done) {
  start(url, {}, file, std::move(done));
}

void Http::start(const std::string& url, const Headers& headers, std::optional<fs::path> file, Done done) {
  if (!sendable(url)) {
    mainQueue().async([url, done = std::move(done)] { done({.error = "unsupported URL " + url}); });
    return;
  }
  SoupMessage* message = soup_message_new(SOUP_METHOD_GET, url.c_str());
  SoupMessageHeaders* fields = soup_message_get_request_headers(message);
  for (auto& [name, value] : headers) soup_message_headers_append(fields, name.c_str(), value.c_str());
  (new Transfer(session, message, std::move(file), timeout, std::move(done)))->send();
}
