#pragma once
// The welcome window: greets the user at the first start and can be opened again from the settings
// window. It shows the page "welcome.html" in an undecorated window that the page fills, with its own
// drag area and close button, and answers the page's messages to the handler "welcome". The window is
// built at each opening and torn down at each close; closing records "welcomed".
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/MainQueue.h"
#include "platform/desktop/ClosableWindow.h"
#include "shell/PetView.h"

class Welcome {
public:
  using Json = nlohmann::json;
  static constexpr int WIDTH = 680, HEIGHT = 760;

  Welcome();
  ~Welcome();
  Welcome(const Welcome&) = delete;
  Welcome& operator=(const Welcome&) = delete;

  // Opens the gallery; the pet controller sets it.
  std::function<void()> openGallery = [] {};

  // True while the state file has no "welcomed" key.
  static bool due();
  void show();
  // Re-titles the open window and has the page ask again for what it shows.
  void refresh();
  // Tells the open page which character is current.
  void current(const std::string& id);
  // One message of the page to its reply.
  Json receive(const Json& body);
  // What the page shows: the agents found, the character, and the switches.
  Json info();
  // Starts moving the window with the pointer while the left button stays down.
  void drag();
  // The window is closing: record "welcomed" and tear it down.
  void windowWillClose();

  std::unique_ptr<ClosableWindow> window;
  std::unique_ptr<PetView> web;
  std::optional<Timer> dragTimer;

private:
  int observer = 0;
  sigc::connection hidden;
};
