#pragma once
// The desktop application: one instance per user session. Starting Quillo again while it runs shows
// the pet (the reopen); pack files given on the command line or opened with Quillo go to the install
// dialog of the running instance.
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include <gtkmm.h>

class Pet;

class AppDelegate {
public:
  std::weak_ptr<Pet> pet;

  // Once, when the application has started: the updater, the character-update check, the launch step.
  void applicationDidFinishLaunching();
  void open(const std::vector<std::filesystem::path>& files);
  // Shows the pet again and forgets that it was hidden. Always false: nothing else is done.
  bool applicationShouldHandleReopen();

  // Runs the application until it quits: creates the pet controller when the application starts
  // (then calls `started`), logs "quit" when it ends. Returns the exit status.
  static int run(int argc, char** argv, const std::function<void()>& started);

private:
  bool launched = false;
};

extern Glib::RefPtr<Gtk::Application> app;
extern std::unique_ptr<AppDelegate> delegate;
