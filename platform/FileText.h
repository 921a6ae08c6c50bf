#pragma once
// Whole-file reads of files that others write (agents' side files, the state file): only a regular
// file, and only up to a size its reader expects. A named pipe would block the main loop for ever, a
// link to /dev/zero never ends and a huge sparse file fills the memory; each of them reads as missing.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

// The bytes of the regular file at `path` (links followed to a regular file only); none when it is
// missing, something else (pipe, device, socket, folder), larger than `maxBytes`, or cannot be read.
std::optional<std::string> readFileText(const std::filesystem::path &path, std::size_t maxBytes);
// The same for files of any size: Quillo's own files and those it ships.
std::optional<std::string> readFileText(const std::filesystem::path &path);

// The end of a regular file that may be of any size (a log that only grows): its last `maxBytes` bytes,
// or all of it when it is smaller; `whole` when they start at its beginning.
struct FileTail {
  std::string bytes;
  bool whole = false;
};
// None when the file is missing, something else than a regular file, or cannot be read.
std::optional<FileTail> readFileTail(const std::filesystem::path &path, std::size_t maxBytes);
