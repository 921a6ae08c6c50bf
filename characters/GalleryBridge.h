#pragma once
// What the gallery page asks of the application and what it is answered, apart from any window: the
// listing of every character (installed first, then the catalog's others), the "gallery" bridge's
// messages and the install of a catalog character for "get". The window controller in shell/ adds the
// window and the web view around it. Main loop only.
#include <functional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

class GalleryBridge {
public:
  using Json = nlohmann::json;
  using Reply = std::function<void(Json)>;

  // Choose the character with this id; set by the pet controller.
  std::function<void(const std::string &)> select = [](const std::string &) {};
  // Let the user choose a pack file to import; set by the pet controller.
  std::function<void()> importPack = [] {};
  // A catalog character has just been installed; set by the pet controller.
  std::function<void()> installed = [] {};
  // Catalog ids shown as new since the window was opened.
  std::set<std::string> newThisTime;

  // Answers one message of the page: `reply` runs exactly once, at once for every message but "get",
  // whose reply waits for the install.
  void receive(const Json &body, Reply reply);
  // {"pets": [...], "offline": bool, "catalog": bool}; records the catalog as seen.
  Json listing();
  // Downloads and installs a catalog character, then selects it.
  void get(const std::string &id, Reply reply);

  // The text of "gallery.failed" with the reason put in.
  static std::string failure(const std::string &reason);
};
