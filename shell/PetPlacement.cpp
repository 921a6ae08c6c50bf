// Where the pet window shows, how it stays on screen, and how the page drags it.
#include <cmath>

#include "core/Globals.h"
#include "core/State.h"
#include "platform/Clock.h"
#include "platform/desktop/Screens.h"
#include "shell/Pet.h"
#include "shell/Placement.h"

namespace {

Flip flip(const std::vector<Monitor>& monitors) { return {monitors.empty() ? Rect{} : monitors.front().frame}; }

std::vector<Screen> screens() {
  auto monitors = Screens::all();
  Flip f = flip(monitors);
  std::vector<Screen> list;
  for (auto& monitor : monitors) list.push_back({f.toPlacement(monitor.frame), f.toPlacement(monitor.workarea)});
  return list;
}

} // namespace

Rect Pet::startFrame(double side) { return Placement::startFrame(side, loadState(), screens()); }

double Pet::screenTop() { return Placement::screenTop(screens()); }

Rect Pet::frame() const { return flip(Screens::all()).toPlacement(placed.frame()); }

void Pet::setFrame(const Rect& frame) { place(flip(Screens::all()).toX11(frame)); }

void Pet::place(const Rect& x11) {
  // The window goes to whole pixels: that is the frame asked for, and the one the window manager reports.
  Rect whole{std::round(x11.x), std::round(x11.y), std::round(x11.width), std::round(x11.height)};
  placed.ask(whole, Clock::now());
  watchAnswer();
  window->move(static_cast<int>(whole.x), static_cast<int>(whole.y));
  window->resize(static_cast<int>(whole.width), static_cast<int>(whole.height));
}

void Pet::configured(const Rect& x11) {
  if (placed.reported(x11, Clock::now())) savePlace();
  watchAnswer();
}

// While the pet's frame waits for the window manager's answer, a few looks within its patience end the wait
// soon after it has gone quiet.
void Pet::watchAnswer() {
  if (!placed.waiting()) {
    answerWait.cancel();
  } else if (!answerWait.active()) {
    answerWait = mainQueue().every(PetFrame::PATIENCE / 5, [weak = weak_from_this()] {
      auto self = weak.lock();
      if (!self) return;
      if (self->placed.waited(Clock::now())) self->savePlace();
      self->watchAnswer();
    });
  }
}

void Pet::settle() {
  auto list = screens();
  Rect now = frame();
  auto screen = Placement::screenOf(now, list);
  if (list.empty()) return;
  glideTo(Placement::settled(now, (screen ? *screen : list.front()).visible));
}

// Moves the window to `to` in small steps over GLIDE_SECONDS, then saves where it came to rest: once the
// window manager has answered, since it may keep the window elsewhere (one grown past a screen edge stays on
// the screen).
void Pet::glideTo(const Rect& to) {
  glideTimer.reset();
  Rect from = frame();
  if (from == to) {
    if (placed.saveWhenAnswered()) savePlace();
    return;
  }
  int steps = std::max(1, static_cast<int>(std::lround(GLIDE_SECONDS * 60)));
  glideTimer = mainQueue().every(1.0 / 60, [weak = weak_from_this(), from, to, steps, step = 0]() mutable {
    auto self = weak.lock();
    if (!self) return;
    double t = static_cast<double>(++step) / steps;
    double eased = 1 - (1 - t) * (1 - t) * (1 - t);
    auto along = [&](double a, double b) { return step >= steps ? b : std::round(a + (b - a) * eased); };
    self->setFrame({along(from.x, to.x), along(from.y, to.y), to.width, to.height});
    if (step < steps) return;
    self->glideTimer.reset();
    if (self->placed.saveWhenAnswered()) self->savePlace();
  });
}

void Pet::savePlace() {
  auto list = screens();
  if (list.empty()) return;
  auto [x, y] = Placement::saved(frame(), Placement::screenTop(list));
  saveState({{"x", x}, {"y", y}});
}

// The drag runs in root coordinates: the pointer and the window's top-left corner move alike, and the
// page is told how far the pointer went, x to the right and y downwards.
void Pet::dragStart() {
  glideTimer.reset();
  placed.keepUnsaved();
  Point grab = Screens::pointer().value_or(Point{});
  Point offset{grab.x - placed.frame().x, grab.y - placed.frame().y};
  Rect origin = frame();
  dragFrom = {origin.x, origin.y};
  dragTimer.reset();
  dragTimer = mainQueue().every(1.0 / 60, [weak = weak_from_this(), offset, last = grab]() mutable {
    auto self = weak.lock();
    if (!self) return;
    Point m = Screens::pointer().value_or(last);
    Rect now = self->placed.frame();
    self->place({m.x - offset.x, m.y - offset.y, now.width, now.height});
    self->emit("drag", {{"x", m.x - last.x}, {"y", m.y - last.y}});
    last = m;
  });
}

void Pet::dragEnd() {
  if (!dragTimer) return;
  dragTimer.reset();
  Rect now = frame();
  std::vector<Signals::Info> need;
  for (auto& row : signals.list())
    if (row.needsYou()) need.push_back(row);
  if (!Placement::isClick(dragFrom, {now.x, now.y}) || need.empty()) {
    settle();
  } else if (need.size() == 1) {
    Jump::go(need.front());
    signals.acknowledge({need.front().file});
  } else {
    mainQueue().async([weak = weak_from_this(), need] {
      if (auto self = weak.lock()) self->showWaitingList(need);
    });
  }
}
