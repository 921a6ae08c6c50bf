#pragma once
// The desktop chat watcher. The Claude desktop app's chat writes no session log, so while the user has
// switched chat watching on and accessibility is on, the watcher looks once a second through the app's
// accessibility tree for a "Stop response" button on a chat page: while one shows, the chat is
// answering. Each change goes to `onAnswering`, which the pet controller turns into the tracker's chat
// pseudo-session.
//
// Walking a whole page is slow, so the watcher learns the box, an ancestor of the chat's text field,
// that holds the Stop button: how many levels above the field it is ("chatStopLevel" in the state file).
// Between full passes over whole pages (every 20 seconds, and always while no level is known) a quick
// pass searches only inside that box, and sends first, in one round trip, every read the pass before
// led to (`firstReads`); the answers are always the pass's own.
//
// Threads: the loop and every pass run on `queue()`, a serial queue of their own; the members marked
// "watcher" are touched only there. Pass results, callbacks, log lines and state-file writes are handed
// to the main loop. The members marked "main" are touched only on the main loop. No locks.
//   Chat.cpp      the switch, start, the loop and the report of each pass (main loop)
//   ChatLook.cpp  one pass and the searches through the tree (watcher)
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/Accessibility.h"
#include "platform/Clock.h"
#include "platform/MainQueue.h"
#include "platform/SerialQueue.h"

// Posted with no object when watching is switched or accessibility is switched on or off.
inline const std::string CHAT_CHANGED = "QuilloChatChanged";

class Chat {
public:
  Chat() = delete;
  // From a starting element down to the Stop button, both included.
  using Path = std::vector<Element>;

  // --- Constants ------------------------------------------------------------------------------------
  // The Claude desktop app's identifier.
  static inline const std::string claude = "com.anthropic.claudefordesktop";
  // The names it shows up under on Linux (its accessible application name, its process name and its
  // window classes), compared without regard to case.
  static const std::vector<std::string> claudeNames;
  // The host of the Claude chat web service, as the app's pages give it (a build setting).
  static const std::string chatHost;
  // Path prefixes of chat pages.
  static inline const std::vector<std::string> chatPages{"/chat/", "/cowork/"};
  // Accepted Stop button labels, trimmed and lower-cased.
  static inline const std::set<std::string> stopLabels{"stop response"};
  // Where a button carries its label, in the order they are read.
  static inline const std::vector<std::string> labelAttributes{Accessible::DESCRIPTION, Accessible::TITLE,
                                                               Accessible::HELP};
  static constexpr double timeout = 0.5;    // seconds one accessibility read may take
  static constexpr double fullEvery = 20;   // seconds between full passes
  static constexpr int windowBudget = 8;    // windows of the app looked through by one pass
  static constexpr int areaDepth = 25;      // levels below a window searched for web areas
  static constexpr int areaBudget = 2000;   // elements visited for them by one pass, all windows together
  static constexpr int searchDepth = 40;    // levels searched for the Stop button and the text field
  static constexpr int searchBudget = 8000; // elements visited by one such search

  // --- The switch and the watch (main) ----------------------------------------------------------------
  // Whether watching is switched on: the state file's "chatWatch" at first use, else false.
  static bool on();
  // Whether accessibility is on, so applications expose their content. From any thread.
  static bool allowed();
  // Switches watching on or off; switching on asks for accessibility when it is off.
  static void set(bool on);
  static void openAccessibilitySettings();
  // Reads the settings and starts the watch loop; once, after the pet page has loaded.
  static void start();

  static inline std::function<void(bool)> onAnswering = [](bool) {};
  // Watching was switched off while the chat was answering.
  static inline std::function<void()> onOff = [] {};

  // --- Reports of passes (main) ---------------------------------------------------------------------
  static void report(bool answering, double milliseconds, bool full);
  static inline bool answering = false;
  static inline std::optional<Instant> since; // the last answering change; now at first use
  static inline std::vector<std::pair<double, bool>>
      costs;                                       // (milliseconds, full) per pass since the last timing line
  static inline std::optional<Instant> lastReport; // the last timing line; now at first use
  static inline double reportEvery = 300;          // seconds between timing lines

  // --- The loop and its passes (watcher) --------------------------------------------------------------
  // The watcher's serial queue, labelled with the application's id and ".chat".
  static SerialQueue& queue();
  // The loop's start: the level and the switch handed over.
  static void watch(std::optional<int> level, bool looking);
  // One turn of the loop: notes a change of the trust, then passes when trusted and looking.
  static void turn();
  // One pass; its result goes to `report` on the main loop.
  static void look();
  // The web areas of one window, spending `budget` (shared by the windows of a pass).
  static std::vector<Element> webAreas(const Element& window, int& budget);
  // Whether a web area shows a page of the chat.
  static bool chatPage(const Element& element);
  // The Stop button below `element`, spending `budget` (shared by the whole search).
  static std::optional<Path> find(const Element& element, int& budget, int depth = 0);
  // The Stop button below `root` within the search's levels and budget, as `find` gives it.
  static std::optional<Path> search(const Element& root);
  // The page's message field: the last text field or area in tree order; null when there is none.
  static Element textField(const Element& page);
  // Learns the Stop button's box from a page and the path a full pass found.
  static void learn(const Element& page, const Path& path);
  // What a quick pass reads first of what the pass before found below `app`.
  static std::vector<Accessibility::FirstRead> firstReads(const Element& app);
  // A label as compared with `stopLabels`: blanks and other spaces trimmed at both ends, lower case.
  static std::string label(const std::string& text);

  static inline bool looking = false;
  static inline std::optional<int> level; // levels from the text field up to the box
  static inline bool wasAllowed = false;
  static inline Instant lastFull = Instant::min();
  static inline std::vector<std::pair<Element, std::vector<Element>>> windowPages; // web areas per window
  static inline std::vector<std::pair<Element, Element>> boxes; // chat page and its box (null: none)
  static inline std::vector<std::pair<Element, Path>> stops;    // box and the way down to its Stop button
  static inline bool toldNoField = false;

  // Switched off, the loop rests (watcher) and the main loop looks at the permission instead, with what is
  // known without asking (`Accessibility::trustKnown`), on its own once-a-second wake-up; it hands the
  // watcher a turn only when it must ask or the permission changed.
  static inline bool resting = false; // watcher
  static void offLook();
  static inline std::optional<bool> offSeen; // main: the permission as the main loop last saw it

private:
  static void loop();
  static inline std::optional<bool> switched; // `on` once read
  static inline std::optional<Timer> offTimer; // main
};
