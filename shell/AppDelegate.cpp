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
  g_unix_signal_add(SIGTERM, quit, nullptr);
  g_unix_signal_add(SIGINT, quit, nullptr);
  return app->run(argc, argv);
}
