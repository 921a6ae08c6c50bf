#pragma once
// The catalog's HTTP client: libsoup on the main loop, so every completion runs on the main loop (and
// never inside the call that started the request). Nothing is kept on disk by the client: no cookies,
// no cache. A request that receives nothing for `timeout` seconds fails as timed out, and so does one
// still running at its deadline (a server that drips one byte at a time would otherwise never end).
// Redirects are followed only within the server of the first address (same scheme, host and port).
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

typedef struct _SoupSession SoupSession;

class Http {
public:
  struct Response {
    int status = 0;                  // the HTTP status; 0 without an HTTP response
    std::string body;                // the body of a 200 response (`get` only)
    std::optional<std::string> etag; // the "ETag" header
    std::string error;               // the transport's description of a failure; empty when a response came
  };
  using Headers = std::vector<std::pair<std::string, std::string>>;
  using Done = std::function<void(Response)>;

  // `userAgent` goes with every request as "User-Agent".
  Http(const std::string& userAgent, double timeout);
  ~Http();
  Http(const Http&) = delete;
  Http& operator=(const Http&) = delete;

  // Header values holding a line break are never sent. `deadline`: seconds from the start.
  void get(const std::string& url, const Headers& headers, double deadline, Done done);
  // The same for a body that may hold no more than `bodyMax` bytes; a larger one fails the request.
  void get(const std::string& url, const Headers& headers, double deadline, size_t bodyMax, Done done);
  // Writes the body of a 200 response to `file` (made new); any other outcome leaves no file behind.
  void download(const std::string& url, const std::filesystem::path& file, double deadline, Done done);

  // The most a body may hold; a larger one fails the request.
  inline static constexpr size_t BODY_MAX = 64u << 20;
  // The most redirects one request follows.
  inline static constexpr int REDIRECTS_MAX = 10;

private:
  struct Transfer;
  void start(const std::string& url, const Headers& headers, std::optional<std::filesystem::path> file,
             double deadline, size_t bodyMax, Done done);
  SoupSession* session;
  double timeout;
};
