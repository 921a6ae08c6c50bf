#pragma once
// The app-internal URL scheme between a web view and the code that serves it, free of any web-view
// library: the desktop layer wraps each request of its web view in a `SchemeTask` and hands it to a
// `SchemeServer`, which answers it (possibly later) or is told that the web view gave up on it.
#include <memory>
#include <optional>
#include <string>

class SchemeTask {
public:
  virtual ~SchemeTask() = default;
  virtual std::string uri() const = 0;
  // Answers with the bytes, their MIME type and, for text, the name of their encoding.
  virtual void respond(const std::string& bytes, const std::string& mime,
                       const std::optional<std::string>& encoding) = 0;
  // Answers that there is no such file.
  virtual void fail() = 0;
};

class SchemeServer {
public:
  virtual ~SchemeServer() = default;
  virtual void start(const std::shared_ptr<SchemeTask>& task) = 0;
  // The web view abandoned `task`; it must not be answered any more.
  virtual void stop(const SchemeTask* task) = 0;
};
