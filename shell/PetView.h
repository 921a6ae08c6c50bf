#pragma once
// The web view that shows the character page: transparent, media may play without a click, the
// bridge script injected at document start, the "quillo" scheme served, no context menu, and the
// first file of the last drop remembered for the page's "drop" message. When the page's web process ends
// unasked (a crash, memory running out) the page is loaded again, a few times in a row at most.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "platform/Clock.h"

class PetView {
public:
  // Reloads after the web process ended unasked before the view gives up: a page that takes its process
  // down at once would otherwise reload for ever.
  static constexpr int RELOADS = 3;
  // A page that ran this long since its last reload starts a new row of reloads.
  static constexpr double CALM_SECONDS = 60;

  // The view fills the window it is put in.
  explicit PetView(const std::string& userScript);
  ~PetView();
  PetView(const PetView&) = delete;
  PetView& operator=(const PetView&) = delete;

  GtkWidget* widget() const { return GTK_WIDGET(view); }
  WebKitWebView* webView() const { return view; }

  // The first file of the last drop onto the view; taken by the page's "drop" message.
  std::optional<std::filesystem::path> dropped;

  // Answers the page's messages to the handler `name`: the handler's result is the reply, given before
  // the handler returns (null for none).
  void handle(const std::string& name, std::function<nlohmann::json(const nlohmann::json& body)> handler);
  // Called after each load that finished (not after a failed one).
  std::function<void()> finished = [] {};

  void load(const std::string& uri);
  void setZoom(double zoom);
  // Runs a script in the page without looking at its result.
  void run(const std::string& script);
  // Runs `body` as the body of an async function in the page. `done` gets the result as JSON text
  // (or, when it cannot be written as JSON, its text), or the error's message with `failed` set.
  void callAsync(const std::string& body, std::function<void(const std::string& text, bool failed)> done);
  // Takes a picture of the visible page and writes it as PNG to `file`; failures are ignored.
  void snapshot(const std::filesystem::path& file);

private:
  static gboolean onMessage(WebKitUserContentManager*, JSCValue* body, WebKitScriptMessageReply* reply, gpointer self);
  static void onLoad(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, char*, GError*, gpointer self);
  static void onTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static gboolean onMotion(GtkWidget*, GdkDragContext* drag, int, int, guint, gpointer self);
  static void onData(GtkWidget*, GdkDragContext*, int, int, GtkSelectionData* data, guint, guint, gpointer self);
  static gboolean onDrop(GtkWidget*, GdkDragContext*, int, int, guint, gpointer self);

  WebKitUserContentManager* content;
  WebKitWebView* view;
  GCancellable* cancellable;
  std::function<nlohmann::json(const nlohmann::json&)> handler;
  bool loadFailed = false;
  int reloads = 0;    // in the present row
  Instant lastReload; // by the wall clock
  // The drag under way: its context and the file it carries, once its data has arrived.
  GdkDragContext* drag = nullptr;
  std::optional<std::filesystem::path> carried;
  bool droppedHere = false;
};
