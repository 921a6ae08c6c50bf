#include "shell/AppDelegate.h"

#include <glib-unix.h>

#include "core/Log.h"
#include "core/State.h"
#include "platform/desktop/AppIcon.h"
#include "platform/desktop/WnckApps.h"
#include "shell/Pet.h"
#include "shell/UpdateWindows.h"

Glib::RefPtr<Gtk::Application> app;
std::unique_ptr<AppDelegate> delegate;

namespace {

// What a start sees when the instance that held the application's name ended as it was asked: it ended
// without answering, or was gone when the question arrived.
bool ownerVanished(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
}

// Registers the application on the session bus, where it becomes the running instance or finds the one
// that runs, and asks that one for its actions. An instance that ends meanwhile (killed, or quitting to
// start again from a new place) still holds the name for a moment: the question then fails, and the
// start tries again a few times, by when the bus has the name back. So it runs itself or hands its
// request to whichever instance took the name. Other errors end the start as GLib's own registration
// does. Gives the exit status when the start ends here, else -1.
int registerInstance(GApplication* application) {
  constexpr int ATTEMPTS = 5;
  for (int attempt = 1;; ++attempt) {
    GError* error = nullptr;
    if (g_application_register(application, nullptr, &error)) return -1;
    bool again = attempt < ATTEMPTS && ownerVanished(error);
    if (again) {
      log("[start] the running Quillo went away as it was asked (" + outsideText(error->message) +
          "): trying again");
    } else {
      g_printerr("Failed to register: %s\n", error->message);
    }
    g_error_free(error);
    if (!again) return 1;
    g_usleep(100000 * attempt); // the bus lets go of the name as it sees the connection close
  }
}

} // namespace

void AppDelegate::applicationDidFinishLaunching() {
  UpdateWindows::install();
  Updates::shared();
  CharacterUpdates::automatic = [] { return Updates::shared().automatic(); };
  CharacterUpdates::start();
  if (auto controller = pet.lock()) controller->launched();
}

void AppDelegate::open(const std::vector<std::filesystem::path> &files) {
  for (auto &file : files) {
    auto controller = pet.lock();
    if (controller && Pet::isPackFile(file)) controller->offerInstall(file);
  }
}

bool AppDelegate::applicationShouldHandleReopen() {
  saveState({{"petHidden", std::nullopt}});
  if (auto controller = pet.lock()) controller->orderFront();
  return false;
}

int AppDelegate::run(int argc, char **argv, const std::function<void()> &started) {
  app = Gtk::Application::create("app.brovi.quillo", Gio::APPLICATION_HANDLES_OPEN);
  delegate = std::make_unique<AppDelegate>();
  // Only the first instance starts up; a later one hands its request over and ends.
  app->signal_startup().connect([started] {
    app->hold(); // runs without windows of its own until asked to quit
    AppIcon::install();
    RunningApps::install(wnckApps());
    ::pet = Pet::create();
    delegate->pet = ::pet;
    started();
  });
  auto launch = [] {
    if (std::exchange(delegate->launched, true)) return false;
    delegate->applicationDidFinishLaunching();
    return true;
  };
  app->signal_activate().connect([launch] {
    if (!launch()) delegate->applicationShouldHandleReopen();
  });
  app->signal_open().connect([launch](const Gio::Application::type_vec_files &files, const Glib::ustring &) {
    launch();
    std::vector<std::filesystem::path> paths;
    for (auto &file : files)
      if (auto path = file->get_path(); !path.empty()) paths.emplace_back(path);
    delegate->open(paths);
  });
  app->signal_shutdown().connect([] {
    log("quit");
    ::pet.reset(); // its windows go while GTK still runs
  });
  auto quit = [](gpointer) -> gboolean {
    app->quit();
    return G_SOURCE_CONTINUE;
  };
  // GLib registers right after this signal; registered here first, a start whose running instance
  // vanished as it was asked tries again.
  app->signal_handle_local_options().connect(
      [](const Glib::RefPtr<Glib::VariantDict>&) { return registerInstance(G_APPLICATION(app->gobj())); },
      false);
  g_unix_signal_add(SIGTERM, quit, nullptr);
  g_unix_signal_add(SIGINT, quit, nullptr);
  return app->run(argc, argv);
}
