// The floors that pet_bench measures beside the pet: a window made as the pet's is (undecorated, 220 × 220,
// an ARGB visual, kept above, on every desktop, never focused) holding the pet's own web view (transparent,
// composited, the bridge script, the "quillo" scheme) without the rest of the program: no tracker, no
// menus, no window shape, no hover. It prints "ready" once its page has loaded and runs until it is stopped.
// Without one of the options below it says what it is for and ends (`make bench` runs every program here).
//
//   bare_window --empty                  an empty, transparent page
//   bare_window --page ID [--commands F] the pet page showing character ID, answered as the program answers
//                                        it; each line "name json" read from the named pipe F is handed to
//                                        the page as the program hands it an event
//   bare_window --sprite FPS PICTURE...  a 220 × 220 picture swapped FPS times a second: the pictures, each
//                                        scaled to 220 × 220, side by side in one sprite sheet
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include "core/Globals.h"
#include "core/Locale.h"
#include "core/State.h"
#include "characters/Pets.h"
#include "platform/FileText.h"
#include "shell/Pet.h"
#include "shell/PetView.h"

namespace {

constexpr int SIDE = 220;

using Json = nlohmann::json;

void ready() {
  std::printf("ready\n");
  std::fflush(stdout);
}

// The pictures scaled to SIDE × SIDE side by side, as a PNG data address; empty when one cannot be read.
std::string spriteSheet(const std::vector<std::string>& files) {
  std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)> sheet(
      gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, SIDE * static_cast<int>(files.size()), SIDE), g_object_unref);
  gdk_pixbuf_fill(sheet.get(), 0);
  for (size_t i = 0; i < files.size(); ++i) {
    GdkPixbuf* picture = gdk_pixbuf_new_from_file_at_scale(files[i].c_str(), SIDE, SIDE, FALSE, nullptr);
    if (!picture) return "";
    GdkPixbuf* rgba = gdk_pixbuf_add_alpha(picture, FALSE, 0, 0, 0);
    g_object_unref(picture);
    gdk_pixbuf_copy_area(rgba, 0, 0, SIDE, SIDE, sheet.get(), SIDE * static_cast<int>(i), 0);
    g_object_unref(rgba);
  }
  gchar* png = nullptr;
  gsize size = 0;
  if (!gdk_pixbuf_save_to_buffer(sheet.get(), &png, &size, "png", nullptr, nullptr)) return "";
  gchar* base64 = g_base64_encode(reinterpret_cast<const guchar*>(png), size);
  std::string address = std::string("data:image/png;base64,") + base64;
  g_free(base64);
  g_free(png);
  return address;
}

std::string spritePage(double fps, const std::string& sheet, size_t frames) {
  return "<!doctype html><html style='background: transparent'><body style='margin: 0'>"
         "<div id='sprite' style='width: " + std::to_string(SIDE) + "px; height: " + std::to_string(SIDE) +
         "px; background: url(" + sheet + ") 0 0 / " + std::to_string(SIDE * frames) + "px " +
         std::to_string(SIDE) + "px no-repeat'></div><script>"
         "let frame = 0; const sprite = document.getElementById('sprite');"
         "setInterval(() => { frame = (frame + 1) % " + std::to_string(frames) + ";"
         "sprite.style.backgroundPosition = (-" + std::to_string(SIDE) + " * frame) + 'px 0'; }, " +
         std::to_string(1000 / fps) + ");</script></body></html>";
}

// Events read from a named pipe, one "name json" line each, handed to the page as the program hands them.
class Commands {
public:
  Commands(const char* path, PetView& view) : view(view) {
    // Opened for reading and writing, so the pipe never reports its end while the benchmark is between writes.
    int fd = open(path, O_RDWR | O_NONBLOCK);
    if (fd < 0) return;
    channel = g_io_channel_unix_new(fd);
    g_io_channel_set_close_on_unref(channel, TRUE);
    g_io_add_watch(channel, G_IO_IN, onInput, this);
  }
  ~Commands() {
    if (channel) g_io_channel_unref(channel);
  }
  Commands(const Commands&) = delete;
  Commands& operator=(const Commands&) = delete;

private:
  static gboolean onInput(GIOChannel* channel, GIOCondition, gpointer data) {
    auto* self = static_cast<Commands*>(data);
    char buffer[65536];
    ssize_t n = read(g_io_channel_unix_get_fd(channel), buffer, sizeof buffer);
    if (n > 0) self->pending.append(buffer, static_cast<size_t>(n));
    for (size_t end; (end = self->pending.find('\n')) != std::string::npos;) {
      std::string line = self->pending.substr(0, end);
      self->pending.erase(0, end + 1);
      size_t space = line.find(' ');
      Json payload = Json::parse(space == std::string::npos ? "null" : line.substr(space + 1), nullptr, false);
      if (auto script = Pet::eventScript(line.substr(0, space), payload.is_discarded() ? Json() : payload))
        self->view.run(*script);
    }
    return TRUE;
  }

  PetView& view;
  GIOChannel* channel = nullptr;
  std::string pending;
};

} // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto option = [&](const char* name) -> const char* {
    for (size_t i = 0; i + 1 < args.size(); ++i)
      if (args[i] == name) return args[i + 1].c_str();
    return nullptr;
  };
  if (std::find(args.begin(), args.end(), "--empty") == args.end() && !option("--page") && !option("--sprite")) {
    std::printf("bare_window shows the floors pet_bench measures (--empty, --page ID, --sprite FPS PICTURES); "
                "run pet_bench\n");
    return 0;
  }
  // As the program does: pages are painted on the CPU and composited.
  setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  gtk_init(&argc, &argv);
  fillGlobals();

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare window");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_widget_set_app_paintable(window, TRUE);
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
    gtk_widget_set_visual(window, visual);
  gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  gtk_window_stick(GTK_WINDOW(window));
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(window), TRUE);
  gtk_window_set_accept_focus(GTK_WINDOW(window), FALSE);
  gtk_window_set_focus_on_map(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), SIDE, SIDE);
  gtk_window_move(GTK_WINDOW(window), 1280 - SIDE - 24, 800 - SIDE - 24);

  // The page reaches the bridge script as in the pet; the empty page and the sprite never use it.
  PetView view(readFileText((WEB_DIR / "bridge.js").string()).value_or(""));
  view.finished = ready;
  std::unique_ptr<Commands> commands;
  if (const char* id = option("--page")) {
    auto pack = Pets::find(id);
    if (!pack) {
      std::fprintf(stderr, "no character %s\n", id);
      return 1;
    }
    Json page = pack->page();
    view.handle("pet", [page](const Json& body) -> Json {
      std::string name = body.is_object() && body.value("name", Json()).is_string() ? body["name"].get<std::string>() : "";
      if (name == "pet") return page;
      if (name == "strings") return strings();
      if (name == "sound") return soundConfig();
      return nullptr;
    });
    if (const char* pipe = option("--commands")) commands = std::make_unique<Commands>(pipe, view);
    view.load("quillo://app/pet.html");
  } else if (const char* fps = option("--sprite")) {
    std::vector<std::string> pictures;
    for (size_t i = 0; i < args.size(); ++i)
      if (args[i] == "--sprite") pictures.assign(args.begin() + static_cast<long>(i) + 2, args.end());
    std::string sheet = pictures.empty() ? "" : spriteSheet(pictures);
    if (sheet.empty() || std::atof(fps) <= 0) {
      std::fprintf(stderr, "a sprite needs a frame rate and pictures that can be read\n");
      return 1;
    }
    webkit_web_view_load_html(view.webView(), spritePage(std::atof(fps), sheet, pictures.size()).c_str(),
                              "quillo://app/sprite.html");
  } else {
    webkit_web_view_load_html(view.webView(), "<!doctype html><html style='background: transparent'></html>",
                              "about:blank");
  }
  gtk_container_add(GTK_CONTAINER(window), view.widget());
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
