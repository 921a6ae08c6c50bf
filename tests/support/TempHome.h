#pragma once
// A temporary home folder for one test: HOME, XDG_DATA_HOME and QUILLO_HOME point into it, QUILLO_WEB at
// a web folder inside it (or one given), and the globals are refilled. Everything is removed afterwards.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <glib.h>

#include "core/Globals.h"
#include "platform/FileText.h"

class TempHome {
public:
  explicit TempHome(const std::filesystem::path& web = {}) {
    char pattern[] = "/tmp/quillo-test-XXXXXX";
    root = g_mkdtemp(pattern);
    std::filesystem::create_directories(root / "home");
    set("HOME", root / "home");
    set("XDG_DATA_HOME", root / "home" / ".local" / "share");
    set("QUILLO_HOME", root / "home");
    webDir = web.empty() ? root / "web" : web;
    std::filesystem::create_directories(webDir / "locales");
    set("QUILLO_WEB", webDir);
    fillGlobals();
  }
  ~TempHome() {
    std::error_code error;
    std::filesystem::remove_all(root, error);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  std::filesystem::path home() const { return root / "home"; }
  std::filesystem::path web() const { return webDir; }

  // Writes `text` to `path` (relative paths are taken below the root), making folders on the way.
  std::filesystem::path write(const std::filesystem::path& path, const std::string& text) const {
    auto full = path.is_absolute() ? path : root / path;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream(full, std::ios::binary) << text;
    return full;
  }

  static std::string read(const std::filesystem::path& path) {
    return readFileText(path).value_or("");
  }

  std::filesystem::path root;

private:
  static void set(const char* name, const std::filesystem::path& value) { setenv(name, value.c_str(), 1); }
  std::filesystem::path webDir;
};
