// The real program with test hooks, built for the tests only (the program itself has none):
//   QUILLO_TEST_PACK_KEY  the pack key as base64: the public half of a key pair the test made, so packs
//                         the test signed verify;
//   QUILLO_TEST_UPDATE_KEY  the same for the update-signing key;
//   QUILLO_TEST_ANSWER    how every message dialog is answered once it shows: "first" presses its default
//                         (first) button, anything else closes it. Each dialog's text is printed first, as
//                         "[test] dialog: " and the text.
//   QUILLO_TEST_PATIENCE  seconds the preview renderer waits for a page to load, in place of its minute.
//   QUILLO_RETRY_SECONDS  seconds between two looks for an agent's missing log folder, in place of 30.
// It logs "[test] started", its process id and its program file first, so a test finds a copy that
// started itself again (moved, updated) in the log. The program's own `main` is compiled here under the
// name quilloMain.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtk/gtk.h>
#include <sodium.h>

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
  return quilloMain(argc, argv);
}
