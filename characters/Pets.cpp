/*
 * Finds, checks, installs and prunes character packs kept in two folders. Built-in packs beside
 * the web files are trusted on their manifest alone, while downloaded packs in the user's data
 * folder must pass Pack::verify against the built-in key. Results for downloaded packs are cached
 * in checked by folder path, together with a stamp of file names, sizes and modification times, so
 * an unchanged folder is not hashed again. all and find merge both folders and keep the newest
 * version of each id. inspect unpacks and verifies an archive in a private temporary folder,
 * install moves the result into place, and prune removes downloaded packs that are no newer than
 * the built-in copy.
 */
#include "characters/Pets.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include <fcntl.h>
#include <glib.h>
#include <sodium.h>
#include <sys/stat.h>

#include "core/Globals.h"
#include "core/Log.h"
#include "core/State.h"
#include "platform/Paths.h"
#include "platform/RemoveTree.h"

namespace fs = std::filesystem;

namespace {

// Decodes standard base64 into the 32-byte key, which starts zeroed.
Pack::Key decodeKey(const std::string& base64) {
  Pack::Key key{};
  size_t length = 0;
  sodium_base642bin(key.data(), key.size(), base64.data(), base64.size(), nullptr, &length, nullptr,
                    sodium_base64_VARIANT_ORIGINAL);
  return key;
}

// Seconds as the shortest text that reads back as the same double, with ".0" for whole numbers.
std::string shortest(double seconds) {
  char buffer[64];
  // Fixed format without a precision gives the shortest digits that read back exactly. So 5.0
  // gives "5", which becomes "5.0", and 12.25 stays "12.25"; a conversion error leaves the text
  // empty before ".0" is added.
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
  std::string text(buffer, error == std::errc() ? end : buffer);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

// A sort key that orders names the way a file browser does: without regard to case, digit runs by value.
std::string nameKey(const std::string& name) {
  // Case folding first makes "Bob" and "bob" get equal keys; the filename collate key orders digit
  // runs by value, and the keys are then compared byte by byte.
  gchar* folded = g_utf8_casefold(name.c_str(), -1);
  gchar* key = g_utf8_collate_key_for_filename(folded, -1);
  std::string text(key);
  g_free(key);
  g_free(folded);
  return text;
}

// A failed stat of either path counts as different devices, so install takes the copying route.
bool sameDevice(const fs::path& a, const fs::path& b) {
  struct stat first {
  }, second{};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev;
}

// Puts `source` where `dest` is, both on one file system. The swap is atomic where the file system
// supports it; elsewhere the old copy is first moved aside.
void replace(const fs::path& source, const fs::path& dest) {
  std::error_code ignored;
  // RENAME_EXCHANGE swaps both names in one step, after which source names the old copy and is
  // removed.
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, dest.c_str(), RENAME_EXCHANGE) == 0) {
    removeTree(source);
    return;
  }
  // The fallback parks the old copy under a hidden unique name in the same folder. If the second
  // rename fails, the old copy is put back; if the first fails, nothing has moved.
  fs::path aside = dest.parent_path() / ("." + dest.filename().string() + "-" + Paths::uuid());
  fs::rename(dest, aside);
  try {
    fs::rename(source, dest);
  } catch (...) {
    fs::rename(aside, dest, ignored);
    throw;
  }
  removeTree(aside);
}

} // namespace

// checked maps a folder path to its stamp and verification result. A failed verification is cached
// as empty too, so a bad pack is neither verified nor logged again until its files change.
Pack::Key Pets::KEY = decodeKey(QUILLO_PACK_KEY);
std::map<std::string, std::pair<std::string, std::optional<Pack::Manifest>>> Pets::checked;

nlohmann::json PetPack::page() const {
  return {{"id", manifest.id},
          {"renderer", manifest.renderer},
          {"entry", manifest.entry},
          {"version", manifest.version},
          {"states", manifest.states.value_or(std::vector<std::string>{})}};
}

fs::path Pets::builtInDir() { return WEB_DIR / "pets"; }

fs::path Pets::installedDir() { return Paths::dataHome() / "Quillo" / "pets"; }

std::string Pets::appVersion() {
  std::string version = QUILLO_VERSION;
  // An empty build version reads as "0".
  return version.empty() ? "0" : version;
}

std::string Pets::stamp(const fs::path& dir) {
  std::vector<std::string> files;
  // A listing failure, such as a link or an unreadable folder, gives the stamp "".
  try {
    files = Pack::files(dir);
  } catch (const std::exception&) {
    return "";
  }
  std::vector<std::string> pieces;
  for (auto& path : files) {
    struct stat info {};
    bool known = ::stat((dir / path).c_str(), &info) == 0;
    long long size = known ? static_cast<long long>(info.st_size) : -1;
    double modified = known ? static_cast<double>(info.st_mtim.tv_sec) + info.st_mtim.tv_nsec / 1e9 : 0.0;
    // A piece reads like "index.html 512 1700000000.5"; a file that can't be stat'ed shows size -1
    // and time 0.0.
    pieces.push_back(path + " " + std::to_string(size) + " " + shortest(modified));
  }
  std::sort(pieces.begin(), pieces.end());
  std::string text;
  for (auto& piece : pieces) text += (text.empty() ? "" : "|") + piece;
  return text;
}

std::optional<Pack::Manifest> Pets::manifest(const fs::path& dir, bool builtIn) {
  // Built-in packs are checked only structurally, are never cached, and any failure just hides
  // them.
  if (builtIn) {
    try {
      return Pack::manifest(dir);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  std::error_code error;
  // A folder without a manifest is skipped quietly, with no log and no cache entry.
  if (!fs::exists(dir / Pack::MANIFEST, error)) return std::nullopt;

  std::string now = stamp(dir);
  // Same stamp as the cached one: the earlier result is reused without hashing.
  if (auto it = checked.find(dir.string()); it != checked.end() && it->second.first == now)
    return it->second.second;
  std::optional<Pack::Manifest> result;
  try {
    result = Pack::verify(dir, KEY);
  } catch (const std::exception& problem) {
    log("[characters] " + outsideText(dir.filename().string()) + " isn't as it was signed (" +
        outsideText(problem.what()) + "); not used");
  }
  checked[dir.string()] = {now, result};
  return result;
}

std::vector<PetPack> Pets::all(const std::string& lang) {
  std::vector<PetPack> kept;
  std::map<std::string, size_t> index;
  // Built-in packs are read first. A later pack with an id already kept replaces it only when
  // strictly newer, so a download with the built-in version loses; unreadable folders are skipped.
  for (auto [folder, builtIn] : {std::pair{builtInDir(), true}, std::pair{installedDir(), false}}) {
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      auto found = manifest(it->path(), builtIn);
      if (!found) continue;
      PetPack pack{*found, it->path(), builtIn};
      if (auto at = index.find(pack.id()); at == index.end()) {
        index[pack.id()] = kept.size();
        kept.push_back(std::move(pack));
      } else if (Pack::older(kept[at->second].manifest.version, pack.manifest.version)) {
        kept[at->second] = std::move(pack);
      }
    }
  }
  std::vector<std::pair<std::string, PetPack>> keyed;
  for (auto& pack : kept) keyed.emplace_back(nameKey(pack.name(lang)), std::move(pack));
  // stable_sort keeps first-found order for packs whose name keys are equal.
  std::stable_sort(keyed.begin(), keyed.end(), [](auto& a, auto& b) { return a.first < b.first; });
  std::vector<PetPack> sorted;
  for (auto& [key, pack] : keyed) sorted.push_back(std::move(pack));
  return sorted;
}

std::optional<PetPack> Pets::find(const std::string& id) {
  // No manifest can carry another id, so one that is not a pack id (say with "/" or "..") is never looked
  // up on disk.
  if (!Pack::validId(id)) return std::nullopt;
  std::optional<PetPack> kept;
  for (auto [folder, builtIn] : {std::pair{builtInDir(), true}, std::pair{installedDir(), false}}) {
    auto found = manifest(folder / id, builtIn);
    // The folder name must equal the manifest's id, so a pack copied under another name is not
    // found.
    if (!found || found->id != id) continue;
    if (!kept || Pack::older(kept->manifest.version, found->version))
      kept = PetPack{*found, folder / id, builtIn};
  }
  return kept;
}

std::optional<PetPack> Pets::current() {
  Json state = loadState();
  auto preset = state.find("preset");
  // A missing or non-string "preset" becomes "", which validId refuses, so DEFAULT is looked up;
  // if that is missing too, the result is empty.
  std::string id = preset != state.end() && preset->is_string() ? preset->get<std::string>() : "";
  if (auto pack = find(id)) return pack;
  return find(DEFAULT);
}

std::string Pets::currentId() {
  auto pack = current();
  // Gives DEFAULT even when no pack for it exists.
  return pack ? pack->id() : DEFAULT;
}

Pets::Inspected Pets::inspect(const fs::path& zip) {
  fs::path temp = Paths::temporary() / ("quillo-" + Paths::uuid());
  fs::path dir = temp / "pack";
  // A private folder, made here and nowhere else, so nobody can slip files into it between the checks.
  if (::mkdir(temp.c_str(), 0700) != 0)
    throw fs::filesystem_error("couldn't make a temporary folder", temp,
                               std::error_code(errno, std::generic_category()));
  try {
    // Unpacking and verification errors both remove the whole temporary folder before passing on.
    Pack::unzip(zip, dir);
    Pack::Manifest manifest = Pack::verify(dir, KEY);
    std::optional<Pack::Manifest> builtIn;
    // A built-in pack that is missing or unreadable just skips the version comparison.
    try {
      builtIn = Pack::manifest(builtInDir() / manifest.id);
    } catch (const std::exception&) {
    }
    // Only an archive strictly newer than the built-in copy is accepted.
    if (builtIn && !Pack::older(builtIn->version, manifest.version))
      throw Pack::Problem(manifest.id + " is built in, at version " + builtIn->version);
    // On success the temporary folder stays; the returned temp is the folder to remove once the
    // pack is installed or dropped.
    return {manifest, dir, temp};
  } catch (...) {
    removeTree(temp);
    throw;
  }
}

void Pets::install(const fs::path& dir, const Pack::Manifest& manifest) {
  fs::create_directories(installedDir());
  fs::path dest = installedDir() / manifest.id;
  // A pack unpacked on another file system (a RAM-backed /tmp) is first copied beside its destination, so
  // the last step is always a rename within one file system.
  fs::path source = dir;
  // When the devices match, dir itself is renamed into place and no longer exists there
  // afterwards.
  if (!sameDevice(dir, installedDir())) {
    source = installedDir() / ("." + manifest.id + "-" + Paths::uuid());
    try {
      fs::copy(dir, source, fs::copy_options::recursive);
    } catch (...) {
      removeTree(source);
      throw;
    }
  }
  try {
    std::error_code missing;
    // symlink_status makes even a dangling link at the destination count as present, so it goes
    // through replace.
    if (fs::symlink_status(dest, missing).type() != fs::file_type::not_found) {
      replace(source, dest);
    } else {
      fs::rename(source, dest);
    }
  } catch (...) {
    // Only the copy made here is removed on failure, never the caller's folder.
    if (source != dir) removeTree(source);
    throw;
  }
}

void Pets::prune() {
  struct Removal {
    fs::path dir;
    std::string id, installed, builtIn;
  };
  // Removals are gathered first and done after the listing, so removing folders doesn't disturb
  // the directory iteration.
  std::vector<Removal> removals;
  std::error_code error;
  for (fs::directory_iterator it(installedDir(), error), end; !error && it != end; it.increment(error)) {
    try {
      Pack::Manifest installed = Pack::manifest(it->path());
      Pack::Manifest builtIn = Pack::manifest(builtInDir() / installed.id);
      // A download is removed when the built-in copy has the same or a newer version; a pack whose
      // manifests can't be read is left alone.
      if (!Pack::older(builtIn.version, installed.version))
        removals.push_back({it->path(), installed.id, installed.version, builtIn.version});
    } catch (const std::exception&) {
    }
  }
  for (auto& removal : removals) {
    removeTree(removal.dir);
    log("[characters] removed the downloaded " + removal.id + " " + outsideText(removal.installed) +
        ": the app has " + removal.builtIn);
  }
}
