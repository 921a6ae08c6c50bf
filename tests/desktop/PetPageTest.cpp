// Loading the character page: what starts after the first load, and the developer hook after each.
#include "PetFixture.h"

#include "core/Globals.h"
#include "support/Patience.h"

namespace {

// Counts every match of part, overlapping ones too, since each search restarts one character past
// the last hit: "aaa" holds "aa" twice.
int count(const std::string &text, const std::string &part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

} // namespace

using PetPage = PetFixture;

// The web folder has no pet.html, so loading ends without the page ever becoming ready, and
// nothing may start.
TEST_F(PetPage, APageThatNeverLoadsStartsNothing) {
  TempHome empty; // a web folder without pet.html
  make();
  EXPECT_TRUE(runMainLoopUntil([&] { return !webkit_web_view_is_loading(pet->web->webView()); }, PATIENCE));
  settle();
  EXPECT_FALSE(pet->started);
}

TEST_F(PetPage, TheHookRunsAfterEveryLoad) {
  setenv("QUILLO_EVAL", home.write("hook.js", "return document.title || 'hook';").c_str(), 1);
  loaded();
  auto log = [] { return TempHome::read(DATA_DIR / "app.log"); };
  // The count must be exactly 1 and then exactly 2, so a hook that ran twice for one load would
  // fail here.
  EXPECT_TRUE(runMainLoopUntil([&] { return count(log(), "[eval] \"hook\"") == 1; }, PATIENCE)) << log();
  webkit_web_view_reload(pet->web->webView());
  EXPECT_TRUE(runMainLoopUntil([&] { return count(log(), "[eval] \"hook\"") == 2; }, PATIENCE)) << log();
  EXPECT_TRUE(pet->started);
  unsetenv("QUILLO_EVAL");
}

TEST_F(PetPage, ARightClickOpensNoContextMenu) {
  loaded();
  ASSERT_TRUE(runMainLoopUntil(
      [&] { return pet->window->get_window() && pet->window->get_window()->is_viewable(); }, PATIENCE));
  // Static, because the hook below is a capture-less lambda passed as a plain function pointer; it
  // counts emissions on any web view.
  static int asked = 0;
  guint signal = g_signal_lookup("context-menu", WEBKIT_TYPE_WEB_VIEW);
  // Returning TRUE keeps the hook installed for later emissions.
  gulong hook = g_signal_add_emission_hook(
      signal, 0,
      [](GSignalInvocationHint *, guint, const GValue *, gpointer) -> gboolean { return ++asked, TRUE; },
      nullptr, nullptr);
  GdkWindow *target = gtk_widget_get_window(pet->web->widget());
  GdkDevice *pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent *event = gdk_event_new(type);
    // The event holds a reference of its own to the window, which gdk_event_free drops again.
    event->button.window = GDK_WINDOW(g_object_ref(target));
    event->button.button = 3;
    event->button.x = event->button.y = 110;
    event->button.time = GDK_CURRENT_TIME;
    gdk_event_set_device(event, pointer);
    // A right button press and release at (110, 110), fed straight into GTK's event handling.
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  EXPECT_TRUE(runMainLoopUntil([] { return asked > 0; }, PATIENCE))
      << "a right click asks for a context menu";
  g_signal_remove_emission_hook(signal, hook);
  // The view answers that request as handled, so WebKit shows no menu of its own.
  WebKitContextMenu *menu = webkit_context_menu_new();
  gboolean handled = FALSE;
  // A fresh empty menu is emitted by hand; handled receives the handlers' answer.
  g_signal_emit_by_name(pet->web->webView(), "context-menu", menu, nullptr, nullptr, &handled);
  g_object_unref(menu);
  EXPECT_TRUE(handled);
}
