#pragma once
// Where things live on this machine: the real home folder, XDG data folder, temporary folder, the
// running program.
#include <filesystem>
#include <optional>
#include <string>

namespace Paths {
// The account's home folder (follows $HOME, so tests point HOME at a temporary folder).
std::filesystem::path home();
// Quillo's own folder of settings, window frames and the log: home + ".quillo" (QUILLO_HOME never moves
// it).
std::filesystem::path quilloDir();
// $XDG_DATA_HOME, else home + ".local/share".
std::filesystem::path dataHome();
// The system temporary folder.
std::filesystem::path temporary();
// The running program's own file (from /proc/self/exe).
std::optional<std::filesystem::path> executable();
// An environment variable, none when unset.
std::optional<std::string> env(const char* name);
// A fresh upper-case UUID.
std::string uuid();
} // namespace Paths
