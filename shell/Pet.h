#pragma once
// The pet controller: owns the pet window and its web view, the session tracker, the hover responder,
// the gallery and welcome controllers, the settings window and the status item, and connects them.
//
// Its operations are spread over files along their concerns:
//   Pet.cpp           construction, callbacks, the relay of tracker messages, the launch step, page loads
//   PetBridge.cpp     the page's messages and the events sent to it, choosing a character, settings actions
//   PetPlacement.cpp  the window's first frame, settling on screen, dragging and the click on the pet
//   PetMenu.cpp       the status item's icon and menu
//   PetSessions.cpp   the session items and the waiting list (built by SessionItems)
//   PetInstall.cpp    pack files opened, dropped or chosen (the offer decided by InstallOffer)
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtkmm.h>
#include <nlohmann/json.hpp>

#include "bundle/Updates.h"
#include "characters/CharacterUpdates.h"
#include "characters/Pets.h"
#include "core/Locale.h"
#include "platform/MainQueue.h"
#include "platform/desktop/Geometry.h"
#include "platform/desktop/StatusIndicator.h"
#include "sessions/Jump.h"
#include "settings/SettingsWindow.h"
#include "settings/Support.h"
#include "shell/Alert.h"
#include "shell/Gallery.h"
#include "shell/Hover.h"
#include "shell/MenuItem.h"
#include "shell/Move.h"
#include "shell/PetFrame.h"
#include "shell/PetOutline.h"
#include "shell/PetView.h"
#include "shell/SessionItems.h"
#include "shell/Welcome.h"

class Pet : public std::enable_shared_from_this<Pet> {
public:
  using Json = nlohmann::json;

  // Builds everything, loads the character page and shows the window unless the pet is hidden.
  static std::shared_ptr<Pet> create();
  ~Pet();
  Pet(const Pet&) = delete;
  Pet& operator=(const Pet&) = delete;

  // --- Start-up (Pet.cpp) ---------------------------------------------------------------------------
  // What the launch step does for a value of QUILLO_OPEN (none: the variable is not set).
  struct Launch {
    enum Kind { Default, Nothing, Gallery, Welcome, UpdateNow, Settings } kind;
    std::optional<std::string> tab; // for Settings
    bool operator==(const Launch&) const = default;
  };
  static Launch launchFor(const std::optional<std::string>& open);
  void launched();
  // False exactly when the state holds "petHidden": true.
  static bool petVisible();
  // The count of a tracker message of kind "waiting"; none for other messages.
  static std::optional<long long> waitingCount(const Json& message);
  // The status item's label after a tracker message; none leaves it as it is.
  static std::optional<std::string> statusTitle(const Json& message);
  void relay(const Json& message);
  void activated(const RunningApp& app);
  void didFinishLoad();
  // Shows the window without taking the focus from the application in front.
  void orderFront();

  // --- The page (PetBridge.cpp) ---------------------------------------------------------------------
  // One message of the page to its reply (null for none).
  Json receive(const Json& body);
  // The script that hands an event to the page; none when the payload cannot be written as JSON.
  static std::optional<std::string> eventScript(const std::string& name, const Json& payload);
  void emit(const std::string& name, const Json& payload = nullptr);
  void select(const PetPack& pack, bool fresh = false);
  SettingsWindow& settings();
  void setPetVisible(bool visible);
  void setScale(double scale);
  void setLang(const std::optional<std::string>& code);
  void setSounds(const std::map<std::string, bool>& sounds);
  void setVolume(double volume);
  void previewSound(const std::string& kind);
  void setAgents(const std::map<std::string, bool>& agents);
  // The agents whose switch is off.
  static std::set<std::string> switchedOff(const std::map<std::string, bool>& agents);

  // --- Placement (PetPlacement.cpp) -----------------------------------------------------------------
  static Rect startFrame(double side);
  static double screenTop();
  // The window's frame in placement coordinates, and setting it.
  Rect frame() const;
  void setFrame(const Rect& frame);
  void settle();
  // How long settling takes to glide the window into place.
  static constexpr double GLIDE_SECONDS = 0.2;
  void dragStart();
  void dragEnd();

  // --- Status item and menu (PetMenu.cpp) -----------------------------------------------------------
  // The status glyph as an image file with a badge of the sessions waiting: a light face with a dark rim,
  // or a dark face with a light rim on a panel known to be light.
  static std::filesystem::path icon(long long waiting, std::optional<bool> panelDark);
  std::vector<MenuItem> menuItems();
  MenuItem switchItem(const std::string& title);
  std::vector<MenuItem> soundItems(const StringTable& t);
  void showMenu();
  // Looks at the next turn of the main loop whether the status item's menu would read differently now,
  // and changes it when it would (once the panel has closed it, when it is open).
  void menuNeedsUpdate();

  // --- Sessions (PetSessions.cpp) -------------------------------------------------------------------
  // The builder of session items for one menu: the table, the time now, the menu font, and the actions
  // that bring a session forward and acknowledge sessions on this controller.
  SessionItems sessionItemsFor(const StringTable& t);
  std::vector<Signals::Info> recentSessions();
  // The sessions section of the status menu.
  std::vector<MenuItem> sessionsMenu(const StringTable& t);
  // Pops up the sessions that need the user at the pointer.
  void showWaitingList(const std::vector<Signals::Info>& list);
  // Brings a session forward and acknowledges it.
  void jump(const Signals::Info& info);

  // --- Pack files (PetInstall.cpp) ------------------------------------------------------------------
  // A file whose extension is "quillo" in any case.
  static bool isPackFile(const std::filesystem::path& file);
  // Unpacks and checks a pack file, offers to install, update or use it, and selects it.
  void offerInstall(const std::filesystem::path& file);
  // The open panel for a pack file.
  void choosePack();
  Json dropped();
  // Shows an alert modally and gives the index of the button chosen; tests answer from a script.
  std::function<std::optional<size_t>(const Alert&)> runAlert = Alert::run;

  // --- Fields ---------------------------------------------------------------------------------------
  std::unique_ptr<Gtk::Window> window;
  std::unique_ptr<PetView> web;
  std::unique_ptr<PetOutline> outline; // how the window paints and which of its pixels count
  Signals signals;
  Hover hover;
  Gallery gallery;
  Welcome welcome;
  std::unique_ptr<SettingsWindow> settingsWindow; // built on first use of settings()
  StatusIndicator status;
  std::optional<Timer> dragTimer;        // while a drag runs
  bool started = false;                  // the tracker and the chat watcher run
  Point dragFrom;                        // the window's origin when the drag began
  std::unique_ptr<Gtk::Menu> statusMenu; // what the status item shows, one menu changed in place
  std::unique_ptr<Gtk::Menu> popUpMenu;  // the last menu popped up for the page or the waiting list
  std::string statusShown;               // what the status item's menu shows (MenuItem::shown)

private:
  Pet();
  void setUp();
  // Moves and sizes the window; `x11` is in root coordinates.
  void place(const Rect& x11);
  // A frame the window manager reported for the window, in root coordinates.
  void configured(const Rect& x11);
  // Looks now and then whether the window manager has answered, while the pet's frame waits for it.
  void watchAnswer();
  void glideTo(const Rect& to);
  void savePlace();

  // Changes the status menu in place when it would read differently.
  void updateMenu();
  // Once a second: looks for what changes the menu with the clock alone, and has the menu changed then.
  void menuTick();
  // Shows the status glyph for the count and the panel.
  void showIcon();

  PetFrame placed;                 // the pet's frame in root coordinates, as asked for and answered
  Timer answerWait;                // while the pet's frame waits for the window manager's answer
  std::optional<Timer> glideTimer; // while settling glides
  bool menuPending = false;
  Timer menuCheck;        // looks once a second whether time alone changed what the status menu shows
  std::string menuClock;  // what of the menu moves with the clock alone, as it was last seen
  long long waitingShown = 0; // the count of the status glyph's badge
  std::vector<int> observers;
};

// The one pet controller of the desktop application; the only strong reference to it.
extern std::shared_ptr<Pet> pet;
