#pragma once
// The shared globals and constants. `fillGlobals` sets the runtime ones once at start, in this order:
// DATA_DIR, STATE_FILE, WEB_DIR, then the fixed values, then LANGS.
#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

struct Color {
  double red = 0, green = 0, blue = 0, alpha = 1;
  // A label colour: drawn as given on a light theme and as its light counterpart on a dark one.
  bool followsTheme = false;
};

extern std::filesystem::path DATA_DIR;   // real home + ".quillo"; QUILLO_HOME never moves it
extern std::filesystem::path STATE_FILE; // DATA_DIR + "state.json"
extern std::filesystem::path WEB_DIR;    // QUILLO_WEB, else <prefix>/share/quillo/app beside the program
extern std::vector<std::string> LANGS;   // available string tables, sorted

inline constexpr double SIZE = 220; // side of the pet window at scale 1
inline constexpr std::array<double, 5> SCALES{0.5, 0.75, 1.0, 1.25, 1.5};
inline const std::string STATE_CHANGED = "QuilloStateChanged";
inline const std::array<std::string, 4> SOUND_KINDS{"work", "done", "drag", "pet"};
inline constexpr std::array<int, 5> RANGES{15, 30, 60, 240, 720};
inline constexpr int MENU_SESSIONS = 5;
inline constexpr int MORE_SESSIONS = 20;
inline constexpr int MORE_WAITING = 10;

inline const Color LABEL_COLOR{0, 0, 0, 0.85, true};
inline const Color SECONDARY_LABEL_COLOR{0, 0, 0, 0.5, true};
inline const Color TERTIARY_LABEL_COLOR{0, 0, 0, 0.26, true};

extern const std::map<std::string, Color> STATUS_COLOR;

// Fills DATA_DIR, STATE_FILE, WEB_DIR and LANGS from the environment. Called once by `main`; tests call
// it again after changing HOME or QUILLO_WEB.
void fillGlobals();

// The available language codes of a web folder: "locales/*.json" without the suffix, sorted.
std::vector<std::string> availableLangs(const std::filesystem::path& web);
