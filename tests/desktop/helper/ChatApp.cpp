// A stand-in for the Claude desktop app in the chat watcher's tests and benchmark: a window with a
// WebKitGTK chat page (a message history, the text field and a tool row), loaded from text under an
// address on the chat host, so accessibility shows it as the app's chat page. Built as "claude", the
// app's program name, which is also its accessible application name.
//
//   claude [MESSAGES] [ADDRESS (empty: a chat on claude.ai)] [SCRIPT FILE]
//
// SIGUSR1 adds the "Stop response" button to the tool row, SIGUSR2 removes it; SIGHUP runs in the page
// the script the SCRIPT FILE holds at that moment (any other change a test makes). The program prints
// "loaded" once the page has loaded and "stop on" / "stop off" / "ran" after each change; it ends with
// its parent.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/prctl.h>
#include <webkit2/webkit2.h>

namespace {

WebKitWebView* view = nullptr;
const char* scriptFile = nullptr;

std::string pageText(int messages) {
  std::string html = "<!doctype html><html><head><title>Claude</title></head><body><main><div id=history>";
  for (int i = 0; i < messages; ++i)
    html += "<div class=turn><p>Message " + std::to_string(i) + "</p><p><a href=#" + std::to_string(i) +
            ">link</a> and <b>words</b></p></div>";
  html += "</div><div id=composer role=group aria-label=Composer><textarea aria-label='Write your "
          "prompt'></textarea>"
          "<div id=tools role=toolbar><button>Attach</button><span id=slot></span></div></div></main>"
          "<script>"
          "function stop(on) { document.getElementById('slot').innerHTML ="
          " on ? '<button aria-label=\"Stop response\">&#9632;</button>' : ''; }"
          "</script></body></html>";
  return html;
}

void changed(GObject* source, GAsyncResult* result, gpointer data) {
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
  if (value) g_object_unref(value);
  std::printf("stop %s\n", data ? "on" : "off");
  std::fflush(stdout);
}

gboolean stop(gpointer on) {
  const char* script = on ? "stop(true)" : "stop(false)";
  webkit_web_view_evaluate_javascript(view, script, -1, nullptr, nullptr, nullptr, changed, on);
  return G_SOURCE_CONTINUE;
}

void ran(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value) g_object_unref(value);
  if (error) std::printf("script failed: %s\n", error->message);
  g_clear_error(&error);
  std::printf("ran\n");
  std::fflush(stdout);
}

gboolean run(gpointer) {
  gchar* script = nullptr;
  if (!scriptFile || !g_file_get_contents(scriptFile, &script, nullptr, nullptr)) {
    std::printf("no script to run\n");
    std::fflush(stdout);
    return G_SOURCE_CONTINUE;
  }
  // In a function of its own: its names stay its own, and it gives no value back.
  std::string body = std::string("(function () {\n") + script + "\n})();";
  g_free(script);
  webkit_web_view_evaluate_javascript(view, body.c_str(), -1, nullptr, nullptr, nullptr, ran, nullptr);
  return G_SOURCE_CONTINUE;
}

void loaded(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::printf("loaded\n");
  std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  int messages = argc > 1 ? std::atoi(argv[1]) : 20;
  std::string address = argc > 2 && *argv[2] ? argv[2] : "https://claude.ai/chat/5d0c3e6a";
  if (argc > 3) scriptFile = argv[3];
  gtk_init(&argc, &argv);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Claude");
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(view, "load-changed", G_CALLBACK(loaded), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(view, pageText(messages).c_str(), address.c_str());
  gtk_widget_show_all(window);

  g_unix_signal_add(SIGUSR1, stop, GINT_TO_POINTER(1));
  g_unix_signal_add(SIGUSR2, stop, nullptr);
  g_unix_signal_add(SIGHUP, run, nullptr);
  gtk_main();
  return 0;
}
