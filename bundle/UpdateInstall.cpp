/*
 * Turns a downloaded archive into an installed bundle in three steps. prepare checks the file's
 * size and then its Ed25519 detached signature over the whole file. It unpacks into a fresh hidden
 * staging folder beside the bundle and checks the unpacked Quillo folder's program and its
 * version, which must match the feed and be newer than the current one. It returns staging/Quillo.
 * swap exchanges that folder with the bundle and removes the staging folder; discard removes the
 * staging folder of an update that won't be installed. Both rely on the prepared path's parent
 * being the staging folder that prepare made.
 */
#include "bundle/UpdateInstall.h"

#include <cstdio>
#include <fstream>

#include <fcntl.h>
#include <glib.h>
#include <sodium.h>
#include <sys/stat.h>

#include "bundle/Bundle.h"
#include "characters/Archive.h"
#include "platform/FileText.h"
#include "platform/Paths.h"
#include "platform/RemoveTree.h"

namespace fs = std::filesystem;

namespace UpdateInstall {

namespace {

std::string readAll(const fs::path& file) {
  auto bytes = readFileText(file);
  // A read that returns nothing becomes Failed, so verify never works on a partial archive.
  if (!bytes) throw Failed("couldn't read the downloaded update");
  return *bytes;
}

void verify(const fs::path& archive, const UpdateFeed& feed, const Pack::Key& key) {
  std::error_code error;
  auto size = fs::file_size(archive, error);
  // The size is compared first, so a file of the wrong length is never read into memory or checked
  // against the signature.
  if (error || size != feed.size)
    throw Failed("the update has " + (error ? std::string("no") : std::to_string(size)) + " bytes, not " +
                 std::to_string(feed.size));
  unsigned char signature[crypto_sign_BYTES];
  size_t length = 0;
  // Spaces and newlines in the base64 are skipped. The decoded signature must be exactly
  // crypto_sign_BYTES (64) long.
  if (sodium_base642bin(signature, sizeof signature, feed.ed25519.data(), feed.ed25519.size(), " \n", &length,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      length != sizeof signature)
    throw Failed("the update's signature is not a signature");
  // The signature covers every byte of the file, so the whole archive is read into memory at once.
  std::string bytes = readAll(archive);
  if (crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(bytes.data()),
                                  bytes.size(), key.data()) != 0)
    throw Failed("the update's signature does not match");
}

// Whatever an archive held, however deep.
void removeQuietly(const fs::path& path) { removeTree(path); }

} // namespace

fs::path prepare(const fs::path& archive, const UpdateFeed& feed, const Pack::Key& key,
                 const fs::path& bundle, const std::string& current) {
  // sodium_init returns 0 or 1 on success (1 when already initialised), so calling it for every
  // update is harmless.
  if (sodium_init() < 0) throw Failed("no signature checks on this system");
  verify(archive, feed, key);

  // A private folder beside the bundle: a rename into its place never crosses file systems.
  fs::path staging = bundle.parent_path() / ("." + bundle.filename().string() + "-update-" + Paths::uuid());
  std::error_code error;
  // create_directory answers false for a folder that already exists, so a leftover folder of the
  // same name is never reused.
  if (!fs::create_directory(staging, error) || error)
    throw Failed("couldn't make " + staging.string() + ": " + error.message());
  fs::permissions(staging, fs::perms::owner_all, error);
  try {
    // At most UNPACKED_MAX (1 GiB) and ENTRIES_MAX (50000) entries may come out.
    Archive::unpack(archive, staging, Archive::Format::TarGz, {UNPACKED_MAX, ENTRIES_MAX, true});
    fs::path unpacked = staging / "Quillo";
    struct stat info {};
    // lstat, not stat, so a symlink in the program's place is refused. The program must be a
    // regular file that its owner may execute.
    if (::lstat((unpacked / Bundle::PROGRAM).c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        !(info.st_mode & S_IXUSR))
      throw Failed("the update holds no Quillo/bin/quillo");
    auto version = Bundle::version(unpacked);
    if (!version) throw Failed("the update holds no version");
    if (*version != feed.version)
      throw Failed("the update holds version " + *version + ", not " + feed.version);
    if (!Pack::older(current, *version))
      throw Failed("the update's version " + *version + " is not newer than " + current);
    return unpacked;
  } catch (const Pack::Problem& problem) {
    removeQuietly(staging);
    throw Failed(problem.description);
  } catch (...) {
    removeQuietly(staging);
    throw;
  }
}

void swap(const fs::path& prepared, const fs::path& bundle) {
  fs::path staging = prepared.parent_path();
  // RENAME_EXCHANGE swaps the two folders in one step. Afterwards the old bundle sits at the
  // prepared path inside the staging folder.
  if (::renameat2(AT_FDCWD, prepared.c_str(), AT_FDCWD, bundle.c_str(), RENAME_EXCHANGE) != 0) {
    // No atomic exchange here: the old bundle steps aside first and comes back when the new one can't go in.
    fs::path aside = staging / "old";
    // If even the first rename fails, the bundle has not moved and only the unused update is
    // removed.
    if (std::rename(bundle.c_str(), aside.c_str()) != 0) {
      std::string reason = g_strerror(errno);
      removeQuietly(staging);
      throw Failed("couldn't replace " + bundle.string() + ": " + reason);
    }
    if (std::rename(prepared.c_str(), bundle.c_str()) != 0) {
      std::string reason = g_strerror(errno);
      // The old bundle is moved back before the staging folder, which held it, is removed.
      std::rename(aside.c_str(), bundle.c_str());
      removeQuietly(staging);
      throw Failed("couldn't replace " + bundle.string() + ": " + reason);
    }
  }
  // The staging folder now holds the old bundle; the running program keeps its open files.
  removeQuietly(staging);
}

// The parent is the whole staging folder, so the prepared bundle and anything else unpacked go
// together.
void discard(const fs::path& prepared) { removeQuietly(prepared.parent_path()); }

} // namespace UpdateInstall
