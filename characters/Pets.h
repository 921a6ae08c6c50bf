#pragma once
// The character library: the packs built into the web folder and the packs the user installed. Main
// thread only (the verification cache is not synchronised).
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "characters/Pack.h"

// One usable character pack.
struct PetPack {
  Pack::Manifest manifest;
  std::filesystem::path dir;
  bool builtIn = false;

  const std::string& id() const { return manifest.id; }
  std::string name(const std::string& lang) const { return Pack::Manifest::text(manifest.name, lang); }
  // What the character page receives: "id", "renderer", "entry", "version" and "states".
  nlohmann::json page() const;
};

class Pets {
public:
  inline static const std::string DEFAULT = "typist";

  // The unpacked, checked archive of `inspect`: the caller removes `temp` when it is done.
  struct Inspected {
    Pack::Manifest manifest;
    std::filesystem::path dir;
    std::filesystem::path temp;
  };

  static std::filesystem::path builtInDir();   // WEB_DIR + "pets"
  static std::filesystem::path installedDir(); // $XDG_DATA_HOME/Quillo/pets

  // Every usable pack, one per id (the newer version wins, the built-in one on a tie), sorted by name.
  static std::vector<PetPack> all(const std::string& lang = "en");
  static std::optional<PetPack> find(const std::string& id);
  // The saved "preset", else "typist".
  static std::optional<PetPack> current();
  static std::string currentId();
  static std::string appVersion();

  // Unpacks an archive into a new temporary folder and verifies it; on failure the folder is gone.
  static Inspected inspect(const std::filesystem::path& zip);
  // Moves a checked pack folder into the installed folder under its id, replacing an older copy.
  static void install(const std::filesystem::path& dir, const Pack::Manifest& manifest);
  // Removes installed copies that are not newer than the built-in ones.
  static void prune();

private:
  // The key that verifies installed and imported packs: the build's pack key. Only the test build puts
  // another key here (tests/support/TestHooks.h).
  static Pack::Key KEY;
  friend struct TestHooks;

  static std::optional<Pack::Manifest> manifest(const std::filesystem::path& dir, bool builtIn);
  static std::string stamp(const std::filesystem::path& dir);
  // Folder path -> (stamp, result) of the last verification of an installed pack.
  static std::map<std::string, std::pair<std::string, std::optional<Pack::Manifest>>> checked;
};
