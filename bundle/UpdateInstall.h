#pragma once
// Turning a downloaded bundle archive into the running bundle, so that a failure at any step leaves the
// old bundle whole: the archive is checked (size, then the Ed25519 signature of its bytes) before anything
// is unpacked, unpacked with the hardened extraction beside the bundle (same file system, so the swap is
// a rename), checked again (a "Quillo" folder with its program and a newer version), and only then swapped
// in. Runs on any thread; touches nothing but the files named.
#include <filesystem>
#include <stdexcept>
#include <string>

#include "bundle/UpdateFeed.h"
#include "characters/Pack.h"

namespace UpdateInstall {

struct Failed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The most an unpacked bundle may hold.
inline constexpr std::uint64_t UNPACKED_MAX = 1ull << 30;
inline constexpr std::size_t ENTRIES_MAX = 50000;

// Checks `archive` against the feed and the key, unpacks it next to `bundle` and checks what came out.
// Returns the new bundle folder, ready for `swap`; on failure nothing is left behind.
std::filesystem::path prepare(const std::filesystem::path& archive, const UpdateFeed& feed,
                              const Pack::Key& key, const std::filesystem::path& bundle,
                              const std::string& current);
// Puts the prepared folder in the bundle's place and removes the old bundle. The exchange is one rename
// where the file system can do it, else two; on failure the old bundle is back in its place.
void swap(const std::filesystem::path& prepared, const std::filesystem::path& bundle);
// Removes a prepared folder that will not be installed.
void discard(const std::filesystem::path& prepared);

} // namespace UpdateInstall
