#include "platform/desktop/IdleWatch.h"

#include <cstring>
#include <optional>
#include <utility>

#include <X11/Xlib.h>
#include <X11/extensions/sync.h>
#include <glib-unix.h>

#include "platform/Paths.h"

namespace {

// The server's counter of milliseconds since the last input event; none when it has no such counter.
XSyncCounter idleCounter(Display* display) {
  int count = 0;
  XSyncSystemCounter* counters = XSyncListSystemCounters(display, &count);
  XSyncCounter found = None;
  for (int i = 0; i < count; ++i)
    if (std::strcmp(counters[i].name, "IDLETIME") == 0) found = counters[i].counter;
  if (counters) XSyncFreeSystemCounterList(counters);
  return found;
}

double seconds(const XSyncValue& milliseconds) {
  return (static_cast<double>(XSyncValueHigh32(milliseconds)) * 4294967296.0 +
          static_cast<double>(XSyncValueLow32(milliseconds))) /
         1000.0;
}

} // namespace

std::unique_ptr<IdleWatch> IdleWatch::start(double seconds, std::function<void(double)> crossed) {
  auto name = Paths::env("DISPLAY");
  if (!name || name->empty()) return nullptr;
  std::unique_ptr<IdleWatch> watch(new IdleWatch());
  watch->display = XOpenDisplay(name->c_str());
  if (!watch->display) return nullptr;
  int errorBase = 0, major = 0, minor = 0;
  if (!XSyncQueryExtension(watch->display, &watch->eventBase, &errorBase) ||
      !XSyncInitialize(watch->display, &major, &minor))
    return nullptr;
  XSyncCounter counter = idleCounter(watch->display);
  if (counter == None) return nullptr;
  // Two alarms: one as the idle time reaches the mark, one as input brings it back below. A transition with
  // no step stays armed after it fires. The server arms a transition only from a value strictly on its
  // other side, and the first alarm may leave the counter exactly at the mark: the way back is watched a
  // millisecond below it, or it would never be armed again (input always takes the count to about zero).
  const int mark = static_cast<int>(seconds * 1000.0 + 0.5);
  const std::pair<XSyncTestType, int> alarms[2] = {{XSyncPositiveTransition, mark},
                                                   {XSyncNegativeTransition, mark - 1}};
  for (auto [test, milliseconds] : alarms) {
    XSyncAlarmAttributes attributes{};
    attributes.trigger.counter = counter;
    attributes.trigger.value_type = XSyncAbsolute;
    XSyncIntToValue(&attributes.trigger.wait_value, milliseconds);
    attributes.trigger.test_type = test;
    XSyncIntToValue(&attributes.delta, 0);
    attributes.events = True;
    XSyncCreateAlarm(watch->display,
                     XSyncCACounter | XSyncCAValueType | XSyncCATestType | XSyncCAValue | XSyncCADelta |
                         XSyncCAEvents,
                     &attributes);
  }
  XSync(watch->display, False);
  // Whatever came before the alarms were set is not a crossing the caller waits for.
  while (XPending(watch->display)) {
    XEvent event;
    XNextEvent(watch->display, &event);
  }
  watch->crossed = std::move(crossed);
  // The watch owns the source and removes it before it goes.
  watch->source = g_unix_fd_add(ConnectionNumber(watch->display), G_IO_IN, onInput, watch.get());
  return watch;
}

IdleWatch::~IdleWatch() {
  if (source) g_source_remove(source);
  // Closing the connection also ends its alarms on the server.
  if (display) XCloseDisplay(display);
}

gboolean IdleWatch::onInput(gint, GIOCondition condition, gpointer data) {
  auto* self = static_cast<IdleWatch*>(data);
  if (condition & (G_IO_HUP | G_IO_ERR)) {
    self->source = 0; // the server is gone; nothing more will come
    return G_SOURCE_REMOVE;
  }
  // Only the last alarm counts: it says where the idle time stands now.
  std::optional<double> idle;
  while (XPending(self->display)) {
    XEvent event;
    XNextEvent(self->display, &event);
    if (event.type == self->eventBase + XSyncAlarmNotify)
      idle = seconds(reinterpret_cast<XSyncAlarmNotifyEvent*>(&event)->counter_value);
  }
  if (idle) self->crossed(*idle);
  return G_SOURCE_CONTINUE;
}
