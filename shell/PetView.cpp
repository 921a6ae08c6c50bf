/*
 * Wraps one WebKit web view that shows a transparent page and keeps `this` as the data of every
 * signal it connects. The constructor sets up the view and its handlers. The destructor cancels
 * the shared `cancellable` first, so that async calls still pending end as cancelled, and then
 * disconnects. Script messages go through `handle` to a single `handler`. Load signals call
 * `finished` only for loads that did not fail. Crashes reload the page a bounded number of times.
 * The three drag signals together track the file carried by the current drag until it lands in
 * `dropped`.
 */
#include "shell/PetView.h"

#include "core/Log.h"
#include "shell/WebViews.h"

namespace {

// A finished asynchronous call hands its result to the PetView's caller unless the view went away
// (then the call was cancelled and `done` is dropped unseen).
template <class Done> struct Call { Done done; };

// Only a cancellation counts; any other error, or none, gives false.
bool cancelled(GError* error) { return error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

// Takes the first URI that converts to a local file name and skips the others (for example,
// non-file URIs); gives nothing when there are no URIs.
std::optional<std::filesystem::path> firstFile(GtkSelectionData* data) {
  gchar** uris = gtk_selection_data_get_uris(data);
  std::optional<std::filesystem::path> file;
  for (gchar** uri = uris; uri && *uri && !file; ++uri) {
    if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
      file = path;
      g_free(path);
    }
  }
  g_strfreev(uris);
  return file;
}

} // namespace

PetView::PetView(const std::string& userScript)
    : content(webkit_user_content_manager_new()), cancellable(g_cancellable_new()) {
  // Composited: WebKit's renderer without compositing paints each frame over the last one in a reused buffer
  // and clears it only when the page is opaque, so on our transparent page everything that moved or went away
  // stayed behind (streaks of confetti, old bubbles and feathers, outlines building up). The compositor
  // clears every frame to transparent first.
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  // Autoplay is allowed here and the user-gesture requirement is turned off below, so page media
  // can start without a click.
  view = WebViews::create(content, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS, userScript,
                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, policies);
  webkit_settings_set_media_playback_requires_user_gesture(webkit_web_view_get_settings(view), FALSE);
  // A fully transparent background lets the window behind show through wherever the page paints
  // nothing.
  GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &clear);
  // All disconnected in the destructor, before the view is let go.
  g_signal_connect(view, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                  gpointer) -> gboolean { return TRUE; }),
                   this);
  // Each handler gets `this` as its data, which is why the destructor must disconnect by that data
  // before the object is freed.
  g_signal_connect(view, "load-changed", G_CALLBACK(onLoad), this);
  g_signal_connect(view, "load-failed", G_CALLBACK(onLoadFailed), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(onTerminated), this);
  g_signal_connect(view, "drag-motion", G_CALLBACK(onMotion), this);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(onData), this);
  g_signal_connect(view, "drag-drop", G_CALLBACK(onDrop), this);
}

PetView::~PetView() {
  // Cancelling first makes pending `callAsync` and `snapshot` callbacks finish as cancelled, so
  // `callAsync` drops its `done` unseen.
  g_cancellable_cancel(cancellable);
  // Disconnecting before the unrefs keeps any signal emitted during teardown from reaching this
  // freed object.
  g_signal_handlers_disconnect_by_data(content, this);
  g_signal_handlers_disconnect_by_data(view, this);
  g_object_unref(cancellable);
  g_object_unref(view);
  g_object_unref(content);
}

// Only one `handler` field exists, so each call replaces the handler for every name registered
// before as well.
void PetView::handle(const std::string& name, std::function<nlohmann::json(const nlohmann::json&)> reply) {
  handler = std::move(reply);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, name.c_str(), nullptr);
  g_signal_connect(content, ("script-message-with-reply-received::" + name).c_str(), G_CALLBACK(onMessage), this);
}

gboolean PetView::onMessage(WebKitUserContentManager*, JSCValue* body, WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<PetView*>(data);
  nlohmann::json message = WebViews::message(body);
  // Invalid UTF-8 in the handler's strings is replaced instead of throwing, so the reply is always
  // sent.
  std::string answer = self->handler(message).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // The reply value is built in the same JavaScript context as the message.
  JSCValue* value = jsc_value_new_from_json(jsc_value_get_context(body), answer.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  return TRUE;
}

void PetView::onLoad(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<PetView*>(data);
  // A new load clears the failure of the previous one. A failed load still reports FINISHED after
  // load-failed, and the flag holds `finished` back for it.
  if (event == WEBKIT_LOAD_STARTED) self->loadFailed = false;
  if (event == WEBKIT_LOAD_FINISHED && !self->loadFailed) self->finished();
}

gboolean PetView::onLoadFailed(WebKitWebView*, WebKitLoadEvent, char*, GError*, gpointer data) {
  // Handled: no error page is loaded in its place, so a page that fails never counts as loaded.
  static_cast<PetView*>(data)->loadFailed = true;
  return TRUE;
}

void PetView::onTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  // Terminations requested through the API are intentional and are not reloaded.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  auto* self = static_cast<PetView*>(data);
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory" : "crashed";
  Instant now = Clock::now();
  // Example: after 3 reloads, a crash 70 s after the last one resets the count to 0 and reloads as
  // "1 of 3". Crashes less than 60 s apart count up to 3 and then stop reloading until a calm gap
  // passes.
  if (self->reloads > 0 && now - self->lastReload >= Seconds(CALM_SECONDS)) self->reloads = 0;
  if (self->reloads >= RELOADS) {
    log("[pet] the page's web process " + std::string(why) + ": not reloading it after", RELOADS, "reloads in a row");
    return;
  }
  ++self->reloads;
  self->lastReload = now;
  log("[pet] the page's web process " + std::string(why) + ": reloading the page (" + std::to_string(self->reloads) +
      " of " + std::to_string(RELOADS) + ")");
  webkit_web_view_reload(view);
}

gboolean PetView::onMotion(GtkWidget*, GdkDragContext* drag, int, int, guint, gpointer data) {
  auto* self = static_cast<PetView*>(data);
  // A new drag context means another drag, so its file and drop state from the old drag are
  // forgotten.
  if (drag != self->drag) {
    self->drag = drag;
    self->carried.reset();
    self->droppedHere = false;
  }
  // Returning FALSE leaves the drag motion to the view's own handling.
  return FALSE;
}

void PetView::onData(GtkWidget*, GdkDragContext* drag, int, int, GtkSelectionData* data, guint, guint, gpointer view) {
  auto* self = static_cast<PetView*>(view);
  self->drag = drag;
  // The file carried by a drag becomes known only here, not in the motion handler.
  self->carried = firstFile(data);
  // The data of a quick drop may arrive only after the drop itself.
  if (self->droppedHere) self->dropped = self->carried;
}

gboolean PetView::onDrop(GtkWidget*, GdkDragContext* drag, int, int, guint, gpointer data) {
  auto* self = static_cast<PetView*>(data);
  // A file that arrived for another drag does not belong to this drop. `dropped` may be empty now
  // and is filled by `onData` when this drop's data arrives.
  if (drag != self->drag) self->carried.reset();
  self->drag = drag;
  self->dropped = self->carried;
  self->droppedHere = true;
  return FALSE; // the page still receives the drop
}

void PetView::load(const std::string& uri) { webkit_web_view_load_uri(view, uri.c_str()); }

void PetView::setZoom(double zoom) { webkit_web_view_set_zoom_level(view, zoom); }

void PetView::run(const std::string& script) {
  // There is no cancellable and no callback, so the script's result and any error are dropped.
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void PetView::callAsync(const std::string& body, std::function<void(const std::string&, bool)> done) {
  using Done = std::function<void(const std::string&, bool)>;
  // This lambda captures nothing, so it converts to the plain C callback that GIO expects. `data`
  // is the heap `Call` created below.
  auto finish = [](GObject* source, GAsyncResult* result, gpointer data) {
    // Ownership passes to the unique_ptr, so the `Call` is freed on every return path, including
    // cancellation.
    std::unique_ptr<Call<Done>> call(static_cast<Call<Done>*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (cancelled(error)) {
      g_error_free(error);
      return;
    }
    if (!value) {
      // A failure without a message reaches `done` as empty text with `failed` set.
      call->done(error ? error->message : "", true);
      g_clear_error(&error);
      return;
    }
    gchar* text = jsc_value_to_json(value, 0);
    // The string conversion is used when JSON has no representation for the value.
    if (!text) text = jsc_value_to_string(value);
    call->done(text ? text : "", false);
    g_free(text);
    g_object_unref(value);
  };
  webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr, cancellable, finish,
                                                 new Call<Done>{std::move(done)});
}

void PetView::snapshot(const std::filesystem::path& file) {
  auto finish = [](GObject* source, GAsyncResult* result, gpointer data) {
    // The path is copied to the heap, because the caller's reference may be gone when this
    // callback runs, and it is freed here.
    std::unique_ptr<std::filesystem::path> file(static_cast<std::filesystem::path*>(data));
    // Errors, including cancellation, are not collected; a missing picture simply writes nothing,
    // and the PNG write result is not checked either.
    cairo_surface_t* picture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
    if (!picture) return;
    cairo_surface_write_to_png(picture, file->c_str());
    cairo_surface_destroy(picture);
  };
  webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND,
                               cancellable, finish, new std::filesystem::path(file));
}
