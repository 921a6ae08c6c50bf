#include "shell/Alert.h"

#include <gtkmm.h>

#include "platform/desktop/AppIcon.h"
#include "platform/desktop/Front.h"

namespace {

constexpr int PICTURE_SIZE = 64;
// The largest picture a pack may show, a side; its decoded pixels take at most 64 MiB. A larger one (a
// 20000 × 20000 image packs into a few kilobytes) is never decoded.
constexpr int PICTURE_SIDE_MAX = 4096;

// A button label as GTK reads it: underscores mark mnemonics, so a literal one is doubled.
std::string literal(const std::string& text) {
  std::string escaped;
  for (char c : text) escaped += c == '_' ? std::string("__") : std::string(1, c);
  return escaped;
}

Glib::RefPtr<Gdk::Pixbuf> image(const std::optional<std::filesystem::path>& file) {
  int width = 0, height = 0;
  // The size comes from the file's header, read without decoding the picture.
  if (file && gdk_pixbuf_get_file_info(file->c_str(), &width, &height) && width > 0 && height > 0 &&
      width <= PICTURE_SIDE_MAX && height <= PICTURE_SIDE_MAX) {
    try {
      return Gdk::Pixbuf::create_from_file(file->string(), PICTURE_SIZE, PICTURE_SIZE, true);
    } catch (const Glib::Error&) {
    }
  }
  return AppIcon::image(PICTURE_SIZE);
}

} // namespace

std::optional<size_t> Alert::run(const Alert& alert) { return ask(alert).button; }

Alert::Answer Alert::ask(const Alert& alert) {
  bool plain = alert.buttons.empty();
  Gtk::MessageDialog dialog(alert.message, false, Gtk::MESSAGE_OTHER, plain ? Gtk::BUTTONS_OK : Gtk::BUTTONS_NONE,
                            true);
  dialog.set_title("Quillo");
  dialog.set_icon_name("quillo");
  dialog.set_keep_above(true);
  dialog.set_position(Gtk::WIN_POS_CENTER);
  if (!alert.informative.empty()) dialog.set_secondary_text(alert.informative);
  // Its texts can be selected and copied (an address, a path, an error's description).
  for (auto* child : dialog.get_message_area()->get_children())
    if (auto* label = dynamic_cast<Gtk::Label*>(child)) {
      label->set_selectable(true);
      label->set_can_focus(false); // the default button keeps the focus, and nothing starts selected
    }
  // The default button goes last, at the right, where GTK dialogs keep it; its answer is its index.
  for (size_t i = alert.buttons.size(); i-- > 0;) dialog.add_button(literal(alert.buttons[i]), static_cast<int>(i));
  dialog.set_default_response(plain ? Gtk::RESPONSE_OK : 0);

  if (auto pixbuf = image(alert.picture)) {
    // The picture stands left of the texts, where a message dialog keeps its image.
    if (auto* row = dynamic_cast<Gtk::Box*>(dialog.get_message_area()->get_parent())) {
      auto* shown = Gtk::manage(new Gtk::Image(pixbuf));
      shown->set_valign(Gtk::ALIGN_START);
      shown->show();
      row->pack_start(*shown, false, false);
      row->reorder_child(*shown, 0);
    }
  }

  Gtk::CheckButton suppression(alert.suppression);
  if (!alert.suppression.empty()) {
    suppression.set_use_underline(false);
    suppression.show();
    dialog.get_message_area()->pack_end(suppression, false, false);
  }

  bringToFront(dialog);
  int answer = dialog.run();
  Answer result{std::nullopt, !alert.suppression.empty() && suppression.get_active()};
  if (plain) {
    if (answer == Gtk::RESPONSE_OK) result.button = 0;
  } else if (answer >= 0 && static_cast<size_t>(answer) < alert.buttons.size()) {
    result.button = static_cast<size_t>(answer);
  }
  return result;
}
