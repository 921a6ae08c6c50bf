#include "core/Globals.h"

#include <algorithm>

#include "platform/Paths.h"

std::filesystem::path DATA_DIR;
std::filesystem::path STATE_FILE;
std::filesystem::path WEB_DIR;
std::vector<std::string> LANGS;

// Fixed sRGB values of the desktop's usual red, orange and green.
const std::map<std::string, Color> STATUS_COLOR{
    {"approval", {1.0, 0.23, 0.19, 1.0, false}},
    {"waiting", {1.0, 0.58, 0.0, 1.0, false}},
    {"working", {0.20, 0.78, 0.35, 1.0, false}},
    {"done", SECONDARY_LABEL_COLOR},
    {"quiet", TERTIARY_LABEL_COLOR},
};

namespace {

std::filesystem::path installedWebDir() {
  // The program sits in <prefix>/bin; its pages in <prefix>/share/quillo/app (a build tree has the same
  // shape). Without a known location of the program there is nothing to run.
  auto exe = Paths::executable();
  if (!exe) {
    fprintf(stderr, "quillo: cannot find its own program file\n");
    std::exit(1);
  }
  return exe->parent_path().parent_path() / "share" / "quillo" / "app";
}

} // namespace

std::vector<std::string> availableLangs(const std::filesystem::path& web) {
  std::vector<std::string> codes;
  std::error_code error;
  for (std::filesystem::directory_iterator it(web / "locales", error), end; !error && it != end;
       it.increment(error)) {
    std::string name = it->path().filename().string();
    if (name.ends_with(".json")) codes.push_back(name.substr(0, name.size() - 5));
  }
  std::sort(codes.begin(), codes.end());
  return codes;
}

void fillGlobals() {
  DATA_DIR = Paths::quilloDir();
  STATE_FILE = DATA_DIR / "state.json";
  if (auto web = Paths::env("QUILLO_WEB")) {
    // A relative path is taken relative to the current folder; an empty one names the current folder.
    std::error_code error;
    WEB_DIR = std::filesystem::absolute(web->empty() ? std::filesystem::path(".") : std::filesystem::path(*web), error);
  } else {
    WEB_DIR = installedWebDir();
  }
  LANGS = availableLangs(WEB_DIR);
}
