#pragma once
// Key presses for windows of the test program, put into the display's event queue where the key presses
// from the X server arrive, so they go through GTK's whole handling of a key.
#include <gtkmm.h>

// The key pressed is the one that carries `keyval`, or `keyOf` when given (a symbol of another layout
// sent from the key of a Latin one).
inline void press(Gtk::Window &window, unsigned keyval, unsigned state, unsigned keyOf = 0) {
  GdkWindow *gdkWindow = window.get_window()->gobj();
  GdkDisplay *display = gdk_window_get_display(gdkWindow);
  GdkEvent *event = gdk_event_new(GDK_KEY_PRESS);
  event->key.window = GDK_WINDOW(g_object_ref(gdkWindow));
  event->key.time = GDK_CURRENT_TIME;
  event->key.keyval = keyval;
  event->key.state = state;
  GdkKeymapKey *keys = nullptr;
  int count = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyOf ? keyOf : keyval, &keys,
                                        &count) &&
      count)
    event->key.hardware_keycode = guint16(keys[0].keycode);
  g_free(keys);
  gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
  gdk_display_put_event(display, event);
  gdk_event_free(event);
}
