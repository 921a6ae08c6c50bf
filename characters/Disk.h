#pragma once
// Whole-file reads and atomic writes for the pack, library, catalog and scheme code.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace Disk {
// A file that could not be read, with the platform's description.
struct ReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The file's bytes; none when it cannot be read (missing, a folder, no permission). `error` receives the
// platform's description of the failure when given.
std::optional<std::string> read(const std::filesystem::path& file, std::string* error = nullptr);
// The file's bytes; throws a ReadError when it cannot be read.
std::string load(const std::filesystem::path& file);
// The absolute path with dot segments resolved and no trailing "/", worked out without the disk.
std::string standard(const std::filesystem::path& path);
// Writes through a temporary file beside the target and renames it into place; false on any failure.
bool writeAtomically(const std::filesystem::path& file, const std::string& bytes);
} // namespace Disk
