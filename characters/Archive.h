#pragma once
// Unpacking archives that come from outside: character packs (zip) and program bundles (tar.gz). Both go
// through one hardened extraction (characters/PackArchive.cpp): every entry lands below the target folder,
// and absolute or climbing names, links, special files, repeated names and too much data end the
// unpacking with a Pack::Problem naming the entry.
#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace Archive {

enum class Format { Zip, TarGz };

struct Limits {
  std::uint64_t unpackedMax; // bytes of file data
  std::size_t entriesMax;
  // Keeps the owner-execute bit of regular files (as 0755): a program bundle carries programs, a pack never.
  bool executables = false;
};

// Unpacks `file` into `dir` (created when missing).
void unpack(const std::filesystem::path& file, const std::filesystem::path& dir, Format format,
            const Limits& limits);

} // namespace Archive
