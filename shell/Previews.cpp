/*
 * Renders previews one pack at a time through a single page view, tracked by the phases Loading,
 * Drawing and Snapping. `next` increases `attempt`, and every callback checks its own number
 * against `attempt`, so events from a pack already given up are ignored. `give` and the picture
 * callback both end in `next`. `run` spins the main context until `next` finds the queue empty.
 */
#include "shell/Previews.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iostream>

namespace fs = std::filesystem;

int Previews::run(const std::vector<std::string> &ids, std::ostream &out) {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::cerr << "quillo: --previews draws the characters in a window and needs a display.\n";
    return 1;
  }
  // GTK was started through the C API, so gtkmm's wrappers must be set up separately before any
  // Gtk:: object is made.
  Gtk::Main::init_gtkmm_internals();
  Previews previews(ids, out);
  bool done = false;
  previews.start([&] { done = true; });
  while (!done)
    g_main_context_iteration(nullptr, TRUE);
  return 0;
}

Previews::Previews(const std::vector<std::string> &ids, std::ostream &out) : out(out) {
  for (auto &pack : Pets::all("en")) {
    bool wanted = ids.empty() || std::find(ids.begin(), ids.end(), pack.id()) != ids.end();
    if (pack.builtIn && wanted) queue.push_back(pack);
  }
  web = std::make_unique<PageView>();
  web->clearBackground();
  // Each callback reads `attempt` when it fires, and the handlers it calls compare that value with
  // their own checks.
  web->started = [this] { loading(attempt); };
  web->finished = [this] { loaded(attempt); };
  web->failed = [this](const std::string &why) {
    if (!queue.empty() && phase == Phase::Loading) give(why);
  };

  window = std::make_unique<Gtk::Window>(Gtk::WINDOW_TOPLEVEL);
  window->set_decorated(false);
  window->set_app_paintable(true);
  // An RGBA visual, when available, lets the transparent page appear without a backdrop.
  if (auto visual = window->get_screen()->get_rgba_visual())
    gtk_widget_set_visual(GTK_WIDGET(window->gobj()), visual->gobj());
  window->set_keep_above(true);
  window->set_skip_taskbar_hint(true);
  window->set_default_size(SIDE, SIDE);
  window->set_resizable(false);
  window->move(40, 40);
  gtk_widget_set_size_request(web->widget(), SIDE, SIDE);
  gtk_container_add(GTK_CONTAINER(window->gobj()), web->widget());
  window->show_all();
}

void Previews::start(std::function<void()> done) {
  finished = std::move(done);
  next();
}

void Previews::next() {
  // The timer of the previous pack is cancelled, and the increment of `attempt` below turns any of
  // its late callbacks into no-ops.
  wait.cancel();
  phase = Phase::Loading;
  ++attempt;
  if (queue.empty()) {
    out << "done" << std::endl;
    finished();
    return;
  }
  giveUpLater();
  web->load("quillo://app/pet-player.html?pet=" + queue.front().id() + "&card=1");
}

void Previews::loading(int current) {
  // The countdown is restarted when the load actually begins, so the time spent waiting for it to
  // start and the load itself each get `patience`.
  if (!queue.empty() && current == attempt && phase == Phase::Loading) giveUpLater();
}

void Previews::giveUpLater() {
  int current = attempt;
  // The timer remembers its attempt, and it gives the pack up only if that same pack is still
  // loading.
  wait = mainQueue().every(patience, [this, current] {
    if (current == attempt && phase == Phase::Loading)
      give("the page didn't load in " + std::to_string(int(patience)) + " s");
  });
}

void Previews::loaded(int current) {
  if (queue.empty() || current != attempt || phase == Phase::Snapping) return;
  if (phase == Phase::Drawing) {
    // The page went somewhere else while the character was being drawn: the picture would show that.
    give("the page loaded more than once");
    return;
  }
  phase = Phase::Drawing;
  // The picture is taken after `DRAW` seconds, so the character has time to draw; a second load
  // during this time gives the pack up instead.
  wait = mainQueue().every(DRAW, [this, current] { snap(current); });
}

void Previews::snap(int current) {
  wait.cancel();
  if (current != attempt || queue.empty() || phase != Phase::Drawing) return;
  phase = Phase::Snapping;
  PetPack pack = queue.front();
  // The pack is popped before the picture arrives, so the state checks in `loaded` and `failed`
  // now see the next pack or an empty queue.
  queue.pop_front();
  web->picture([this, pack, current](std::optional<std::string> png, const std::string &error) {
    if (current != attempt) return;
    if (!png) {
      out << pack.id() << " failed: " << error << std::endl;
    } else {
      fs::path file = pack.dir / "preview.png";
      std::ofstream stream(file, std::ios::binary | std::ios::trunc);
      if (stream) stream.write(png->data(), std::streamsize(png->size()));
      // The flush catches write errors that the buffered write alone would not report.
      if (stream && stream.flush()) {
        out << pack.id() << " -> " << file.string() << " " << png->size() << " bytes" << std::endl;
      } else {
        out << pack.id() << " failed: couldn't write " << file.string() << ": " << std::strerror(errno)
            << std::endl;
      }
    }
    next();
  });
}

void Previews::give(const std::string &why) {
  // Callers reach this only while a pack is still at the front.
  out << queue.front().id() << " failed: " << why << std::endl;
  queue.pop_front();
  next();
}
