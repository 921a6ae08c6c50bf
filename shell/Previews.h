#pragma once
// `quillo --previews [ids…]`: draws each built-in character alone through the character-player page
// and writes the picture as "preview.png" into the character's own folder. One line per pack on standard
// output ("<id> -> <file> <n> bytes" or "<id> failed: <why>"), then "done".
#include <deque>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtkmm.h>

#include "characters/Pets.h"
#include "platform/MainQueue.h"
#include "shell/PageView.h"

class Previews {
public:
  inline static constexpr int SIDE = 180;
  // The page's time to draw the character after it has loaded.
  inline static constexpr double DRAW = 2.5;
  // How long a pack's page may take from the start of its load to its end before the pack is given up;
  // the same bound again covers the wait for the load to start (the first one starts the web process).
  inline static double patience = 60;

  // Renders the built-in packs among `ids` (all of them when empty) and gives the exit status: 0 when
  // done, 1 without a display.
  static int run(const std::vector<std::string> &ids, std::ostream &out);

  Previews(const std::vector<std::string> &ids, std::ostream &out);
  // Goes through the queue; `finished` runs after "done".
  void start(std::function<void()> finished);

private:
  void next();
  void loading(int attempt);
  // Gives the pack on screen up when its page is still loading after `patience`.
  void giveUpLater();
  void loaded(int attempt);
  void snap(int attempt);
  void give(const std::string &why);

  std::deque<PetPack> queue;
  std::ostream &out;
  std::unique_ptr<Gtk::Window> window;
  std::unique_ptr<PageView> web;
  std::function<void()> finished;
  // Which load the page's callbacks belong to; a callback of an earlier pack finds another number.
  int attempt = 0;
  enum class Phase { Loading, Drawing, Snapping } phase = Phase::Loading;
  Timer wait;
};
