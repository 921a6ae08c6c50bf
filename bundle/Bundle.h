#pragma once
// The bundle: the self-contained folder "Quillo" that the bundle archive unpacks to, holding `bin/quillo`
// and `share/quillo/app`. The running program's bundle is the folder above its `bin/` (an installed prefix
// or a build tree has the same shape, but only a folder that `make bundle` made carries VERSION_FILE, and
// only such a folder is ever moved or replaced).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Bundle {

// The program inside a bundle folder.
inline const std::filesystem::path PROGRAM = "bin/quillo";
// The bundle's version, one line; written by `make bundle`.
inline const std::filesystem::path VERSION_FILE = "share/quillo/version";

// The running program's bundle folder; none when the program's own file cannot be found.
std::optional<std::filesystem::path> folder();
// A folder made by `make bundle`: it holds its program and its version file.
bool isBundle(const std::filesystem::path& folder);
// The version a bundle folder states; none without a readable, non-empty version file.
std::optional<std::string> version(const std::filesystem::path& folder);
// Whether a place lies in a trash folder (the home trash or a volume's ".Trash"/".Trash-UID").
bool inTrash(const std::filesystem::path& place);

// Starts a program with standard output and standard error sent to the null device; a failure to start
// is ignored. With `wait`, returns once the program has ended.
void run(const std::string& path, const std::vector<std::string>& arguments, bool wait);
// Starts a shell that waits for this process to end and then starts the bundle's program from `app`,
// then asks the application to quit. The new program does not inherit this start's one-time requests
// (QUILLO_OPEN, QUILLO_MOVE_TO).
void relaunch(const std::filesystem::path& app);
// The relaunch shell's script for this process id: it sees the bundle folder as $0.
std::string relaunchScript(long pid);

} // namespace Bundle
