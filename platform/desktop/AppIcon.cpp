#include "platform/desktop/AppIcon.h"

#include <gtkmm.h>

#include "platform/Paths.h"

namespace AppIcon {

namespace {
const char* NAME = "quillo";
}

void install() {
  static bool done = [] {
    auto theme = Gtk::IconTheme::get_default();
    if (auto program = Paths::executable()) {
      // bin/quillo and share/icons lie side by side in every shape the program comes in; the path is not
      // taken through the web folder, which in a build tree is a link into the sources.
      auto icons = program->parent_path().parent_path() / "share/icons";
      theme->prepend_search_path(icons.string());
      // Found as an icon outside any theme too, should the desktop have no hicolor theme to find it in.
      theme->append_search_path((icons / "hicolor/scalable/apps").string());
    }
    Gtk::Window::set_default_icon_name(NAME);
    return true;
  }();
  (void)done;
}

std::optional<std::filesystem::path> file() {
  install();
  auto info = Gtk::IconTheme::get_default()->lookup_icon(NAME, 64, Gtk::ICON_LOOKUP_FORCE_SIZE);
  if (!info || info.get_filename().empty()) return std::nullopt;
  return std::filesystem::path(info.get_filename());
}

Glib::RefPtr<Gdk::Pixbuf> image(int size) {
  install();
  auto theme = Gtk::IconTheme::get_default();
  for (const char* name : {NAME, "application-x-executable"}) {
    try {
      if (theme->has_icon(name)) return theme->load_icon(name, size, Gtk::ICON_LOOKUP_FORCE_SIZE);
    } catch (const Glib::Error&) {
    }
  }
  return {};
}

} // namespace AppIcon
