// The real program with test hooks, built for the tests only (the program itself has none):
//   QUILLO_TEST_PACK_KEY  the pack key as base64: the public half of a key pair the test made, so packs
//                         the test signed verify;
//   QUILLO_TEST_UPDATE_KEY  the same for the update-signing key;
//   QUILLO_TEST_ANSWER    how every message dialog is answered once it shows: "first" presses its default
//                         (first) button, anything else closes it. Each dialog's text is printed first, as
//                         "[test] dialog: " and the text.
//   QUILLO_TEST_PATIENCE  seconds the preview renderer waits for a page to load, in place of its minute.
//   QUILLO_TEST_PAGE_SPEED  how many times faster (a whole number) the character pages' clock runs (their timers, Date.now
//                         and performance.now), so a minute of the character's life passes in seconds; the
//                         top page, where the test's own script waits, keeps the real clock.
//   QUILLO_RETRY_SECONDS  seconds between two looks for an agent's missing log folder, in place of 30.
// It logs "[test] started", its process id and its program file first, so a test finds a copy that
// started itself again (moved, updated) in the log. The program's own `main` is compiled here under the
// name quilloMain.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtk/gtk.h>
#include <sodium.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include "bundle/Updater.h"
#include "characters/Pets.h"
#include "core/Globals.h"
#include "core/Log.h"
#include "platform/Paths.h"
#include "sessions/Signals.h"
#include "shell/Previews.h"
#include "tests/support/TestHooks.h"

int quilloMain(int argc, char **argv);

namespace {

gboolean answerDialogs(gpointer) {
  const char *answer = std::getenv("QUILLO_TEST_ANSWER");
  GList *windows = gtk_window_list_toplevels();
  for (GList *item = windows; item; item = item->next) {
    auto *window = GTK_WINDOW(item->data);
    if (!GTK_IS_MESSAGE_DIALOG(window) || !gtk_widget_get_visible(GTK_WIDGET(window))) continue;
    gchar *text = nullptr;
    g_object_get(window, "text", &text, nullptr);
    std::printf("[test] dialog: %s\n", text ? text : "");
    std::fflush(stdout);
    g_free(text);
    if (answer && std::string(answer) == "first") {
      gtk_window_activate_default(window);
    } else {
      gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_DELETE_EVENT);
    }
  }
  g_list_free(windows);
  return G_SOURCE_CONTINUE;
}

// Run at document start in every frame below the top one: the character frames.
const char* FAST_CLOCK = R"(
  if (window !== window.top) (function (speed) {
    var after = window.setTimeout, every = window.setInterval, now = Date.now, start = now();
    var performanceNow = performance.now.bind(performance), performanceStart = performanceNow();
    function faster(schedule) {
      return function (f, ms) {
        var rest = Array.prototype.slice.call(arguments, 2);
        return schedule.apply(window, [f, (Number(ms) || 0) / speed].concat(rest));
      };
    }
    window.setTimeout = faster(after);
    window.setInterval = faster(every);
    Date.now = function () { return Math.round(start + (now() - start) * speed); };
    performance.now = function () { return performanceStart + (performanceNow() - performanceStart) * speed; };
    try {
      window.webkit.messageHandlers.pet.postMessage({name: 'log', arg: 'clock ' + speed + ' times faster'});
    } catch (e) {}
  })(SPEED);
)";

// Adds the fast clock to each web view as its first load starts, before any character frame exists.
gboolean speedUpPages(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
  auto* view = WEBKIT_WEB_VIEW(g_value_get_object(&values[0]));
  if (g_object_get_data(G_OBJECT(view), "quillo-test-speed")) return TRUE;
  g_object_set_data(G_OBJECT(view), "quillo-test-speed", GINT_TO_POINTER(1));
  std::string source = FAST_CLOCK;
  source.replace(source.find("SPEED"), 5, std::to_string(std::atoi(std::getenv("QUILLO_TEST_PAGE_SPEED"))));
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
  webkit_user_script_unref(script);
  return TRUE;
}

} // namespace

static bool readKey(const char* variable, Pack::Key& key) {
  const char* text = std::getenv(variable);
  if (!text) return true;
  size_t length = 0;
  if (sodium_base642bin(key.data(), key.size(), text, std::string(text).size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) == 0 &&
      length == key.size())
    return true;
  std::fprintf(stderr, "quillo-under-test: %s is no key\n", variable);
  return false;
}

int main(int argc, char** argv) {
  if (!readKey("QUILLO_TEST_PACK_KEY", TestHooks::packKey()) || !readKey("QUILLO_TEST_UPDATE_KEY", TestHooks::updateKey()))
    return 2;
  fillGlobals();
  if (const char* patience = std::getenv("QUILLO_TEST_PATIENCE")) Previews::patience = std::atof(patience);
  if (const char* retry = std::getenv("QUILLO_RETRY_SECONDS")) Signals::retrySeconds = std::atof(retry);
  log("[test] started", static_cast<long>(getpid()), Paths::executable().value_or("").string());
  g_timeout_add(200, answerDialogs, nullptr);
  if (std::getenv("QUILLO_TEST_PAGE_SPEED") && std::atoi(std::getenv("QUILLO_TEST_PAGE_SPEED")) > 0) {
    g_type_class_ref(WEBKIT_TYPE_WEB_VIEW);
    g_signal_add_emission_hook(g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW), 0, speedUpPages, nullptr,
                               nullptr);
  }
  return quilloMain(argc, argv);
}
