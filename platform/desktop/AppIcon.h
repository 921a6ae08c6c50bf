#pragma once
// The application's icon, "quillo", found the same way in a build tree, a bundle and an install: beside
// the program, in its folder's share/icons (where `make install`, `make bundle` and the build put it),
// ahead of the desktop's own icon folders. Every window takes it as its icon.
#include <filesystem>
#include <optional>

#include <gdkmm/pixbuf.h>

namespace AppIcon {
// Adds the program's icon folders to the icon theme and makes the icon every window's default. Once;
// later calls do nothing.
void install();
// The icon file the theme finds; none when there is none.
std::optional<std::filesystem::path> file();
// The icon, `size` pixels square; a generic application icon when there is none.
Glib::RefPtr<Gdk::Pixbuf> image(int size);
} // namespace AppIcon
