/*
 * Wraps a WebKit web view and its own user content manager for pages that talk back through one
 * named message handler. The constructor builds the view through WebViews::create and routes its
 * load signals into the started, finished and failed callbacks. handle and unhandle keep at most
 * one script message handler registered, and its replies may come later. picture takes an
 * asynchronous PNG snapshot. loadFailed links the two load callbacks, and the destructor cancels
 * the shared cancellable before letting go of anything, so pending snapshot callbacks end quietly.
 */
#include "shell/PageView.h"

#include <memory>

#include "platform/Owned.h"
#include "shell/WebViews.h"

namespace {

using ReplyHandle = Owned<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

// Carries the caller's callback through the C snapshot API as heap data; the snapshot callback
// takes it back and deletes it.
struct PictureCall {
  std::function<void(std::optional<std::string>, const std::string &)> done;
};

// cairo's PNG write callback: appends each chunk to the std::string passed as closure and always
// reports success, so encoding never stops early.
cairo_status_t append(void *closure, const unsigned char *data, unsigned int length) {
  static_cast<std::string *>(closure)->append(reinterpret_cast<const char *>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

} // namespace

PageView::PageView(const std::string &endScript)
    : content(webkit_user_content_manager_new()), cancellable(g_cancellable_new()) {
  // Pages of a few cards: painting on the processor is plenty and works on every machine.
  view = WebViews::create(content, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, endScript,
                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END);
  // All disconnected in the destructor, before the view is let go.
  g_signal_connect(view, "load-changed", G_CALLBACK(onLoad), this);
  g_signal_connect(view, "load-failed", G_CALLBACK(onLoadFailed), this);
}

PageView::~PageView() {
  // Cancels first, so a snapshot still running finishes with G_IO_ERROR_CANCELLED and returns
  // without calling its done.
  g_cancellable_cancel(cancellable);
  unhandle();
  g_signal_handlers_disconnect_by_data(view, this);
  g_object_unref(cancellable);
  g_object_unref(view);
  g_object_unref(content);
}

void PageView::handle(const std::string &name, std::function<void(const nlohmann::json &, Reply)> reply) {
  // Drops any earlier registration first, so calling handle with a second name leaves only the
  // second one answering.
  unhandle();
  handler = std::move(reply);
  handlerName = name;
  webkit_user_content_manager_register_script_message_handler_with_reply(content, name.c_str(), nullptr);
  // The detailed signal name limits onMessage to messages sent to this handler's name.
  g_signal_connect(content, ("script-message-with-reply-received::" + name).c_str(), G_CALLBACK(onMessage),
                   this);
}

void PageView::unhandle() {
  if (handlerName.empty()) return;
  // Removes every content-manager handler connected with this object, which here is only
  // onMessage.
  g_signal_handlers_disconnect_by_data(content, this);
  webkit_user_content_manager_unregister_script_message_handler(content, handlerName.c_str());
  handlerName.clear();
  handler = nullptr;
}

gboolean PageView::onMessage(WebKitUserContentManager *, JSCValue *body, WebKitScriptMessageReply *reply,
                             gpointer data) {
  auto *self = static_cast<PageView *>(data);
  nlohmann::json message = WebViews::message(body);
  // The reply keeps what it needs of the page; answering it after the page or the view went is harmless.
  auto handle = std::make_shared<ReplyHandle>(webkit_script_message_reply_ref(reply));
  // Keeps the page's JS context alive so an answer given later can still be built in it.
  auto context =
      std::shared_ptr<JSCContext>(JSC_CONTEXT(g_object_ref(jsc_value_get_context(body))), g_object_unref);
  self->handler(message, [handle, context](nlohmann::json value) {
    if (!*handle) return;
    // Invalid UTF-8 in strings becomes replacement characters instead of throwing.
    std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    JSCValue *answer = jsc_value_new_from_json(context.get(), text.c_str());
    webkit_script_message_reply_return_value(handle->get(), answer);
    g_object_unref(answer);
    handle->reset();
  });
  // TRUE tells WebKit the message is taken and its reply will come through the handler.
  return TRUE;
}

void PageView::onLoad(WebKitWebView *, WebKitLoadEvent event, gpointer data) {
  auto *self = static_cast<PageView *>(data);
  // On a failed load the sequence is STARTED (flag cleared), load-failed (flag set), FINISHED
  // (skipped), so finished never follows a failure.
  if (event == WEBKIT_LOAD_STARTED) {
    self->loadFailed = false;
    self->started();
  }
  if (event == WEBKIT_LOAD_FINISHED && !self->loadFailed) self->finished();
}

gboolean PageView::onLoadFailed(WebKitWebView *, WebKitLoadEvent, char *, GError *error, gpointer data) {
  auto *self = static_cast<PageView *>(data);
  self->loadFailed = true;
  // A load replaced by another one is no failure of the page.
  if (!g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
    self->failed(error ? error->message : "the page didn't load");
  return TRUE; // no error page in its place
}

void PageView::load(const std::string &uri) { webkit_web_view_load_uri(view, uri.c_str()); }

void PageView::loadEmpty() { webkit_web_view_load_html(view, "", nullptr); }

void PageView::clearBackground() {
  GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &clear);
}

void PageView::run(const std::string &script) {
  // No cancellable or callback: the script's result and any error are dropped.
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void PageView::picture(std::function<void(std::optional<std::string>, const std::string &)> done) {
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, cancellable,
      +[](GObject *source, GAsyncResult *result, gpointer data) {
        // Taking ownership here frees the PictureCall on every return path, the cancelled one
        // included.
        std::unique_ptr<PictureCall> call(static_cast<PictureCall *>(data));
        GError *error = nullptr;
        cairo_surface_t *surface =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
          g_error_free(error);
          return; // the view went away
        }
        // With no surface, the GError's message is reported, or "no picture" when there is none.
        if (!surface) {
          std::string message = error ? error->message : "no picture";
          if (error) g_error_free(error);
          return call->done(std::nullopt, message);
        }
        std::string png;
        cairo_status_t status = cairo_surface_write_to_png_stream(surface, append, &png);
        cairo_surface_destroy(surface);
        // A failed or empty encoding is reported with cairo's text for the status.
        if (status != CAIRO_STATUS_SUCCESS || png.empty())
          return call->done(std::nullopt, cairo_status_to_string(status));
        call->done(std::move(png), "");
      },
      new PictureCall{std::move(done)});
}
