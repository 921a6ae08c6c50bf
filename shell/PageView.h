#pragma once
// The web view of the windows built on demand (the gallery) and of the preview renderer: its own
// "quillo" scheme server, an optional script run at document end, page messages with replies that may
// come later, and pictures of the page.
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

class PageView {
public:
  using Reply = std::function<void(nlohmann::json)>;
  // `endScript`, when not empty, runs in the main frame once each page's document has been read.
  explicit PageView(const std::string &endScript = "");
  ~PageView();
  PageView(const PageView &) = delete;
  PageView &operator=(const PageView &) = delete;

  GtkWidget *widget() const { return GTK_WIDGET(view); }

  // Messages of the page to the handler `name`; the handler calls `reply` exactly once, now or later.
  void handle(const std::string &name, std::function<void(const nlohmann::json &body, Reply reply)> handler);
  // Stops taking the page's messages.
  void unhandle();

  // Called when a load has reached the page (its web process runs), after each load that finished, and after
  // each that failed with the failure's description.
  std::function<void()> started = [] {};
  std::function<void()> finished = [] {};
  std::function<void(const std::string &)> failed = [](const std::string &) {};

  void load(const std::string &uri);
  // Loads an empty page, so the page that was there stops.
  void loadEmpty();
  // Draws nothing of its own behind the page.
  void clearBackground();
  // Runs a script in the page without looking at its result.
  void run(const std::string &script);
  // A PNG picture of the visible page with its transparency, or the failure's description.
  void picture(std::function<void(std::optional<std::string> png, const std::string &error)> done);

private:
  static gboolean onMessage(WebKitUserContentManager *, JSCValue *body, WebKitScriptMessageReply *reply,
                            gpointer self);
  static void onLoad(WebKitWebView *, WebKitLoadEvent event, gpointer self);
  static gboolean onLoadFailed(WebKitWebView *, WebKitLoadEvent, char *, GError *error, gpointer self);

  WebKitUserContentManager *content;
  WebKitWebView *view;
  GCancellable *cancellable;
  std::string handlerName;
  std::function<void(const nlohmann::json &, Reply)> handler;
  bool loadFailed = false;
};
