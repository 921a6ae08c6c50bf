#pragma once
// Removing a folder with everything in it, however deep. What Quillo unpacks from outside (packs, update
// archives) may hold a folder nested tens of thousands of levels: more than a path can name and more
// levels than a process may hold open, so a recursive removal gives up half-way and leaves it all behind.
// This one walks one level at a time through descriptors, names each entry relative to its folder, and
// keeps only the deepest few levels open. Links are removed, never followed, and it never leaves the
// file system it started on.
#include <filesystem>

// Removes the file, link or folder at `path`. True when nothing is left there (also when nothing was).
bool removeTree(const std::filesystem::path& path);
