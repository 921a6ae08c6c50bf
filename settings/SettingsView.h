#pragma once
// The settings window's content: four tabs (general, sounds, sessions, about) over the settings model.
// Every control shows a model field and is set again whenever the model notifies; controls that concern
// the pet call the model's actions, the others write straight to the setting's owner. Controls carry
// their text key (or a name of their own) as widget name.
#include <functional>
#include <string>
#include <vector>

#include <gtkmm.h>

#include "settings/SettingsModel.h"

class SettingsView : public Gtk::Box {
public:
  // The tabs' tags, labels and icons, in order.
  struct Tab {
    std::string tag, label, icon;
  };
  static const std::vector<Tab> TABS;
  static constexpr int WIDTH = 540, HEIGHT = 570;

  explicit SettingsView(SettingsModel& model);
  ~SettingsView() override;

  SettingsModel& model;
  Gtk::Notebook tabs;
  // The update button; the window makes it its default button while an update is known.
  Gtk::Button* updateButton = nullptr;

  // The pages of the four tabs.
  Gtk::Widget& general();
  Gtk::Widget& soundsTab();
  Gtk::Widget& sessions();
  Gtk::Widget& about();
  // An explanatory line: smaller, dimmed, wrapping over the page's width.
  Gtk::Label& hint(const std::string& key);
  // A label 110 wide and the content beside it; the label names `control`, else the content itself.
  Gtk::Box& row(const std::string& labelKey, Gtk::Widget& content, Gtk::Widget* control = nullptr);

  // Sets every control from the model again.
  void refresh();

protected:
  // The content keeps its width in every language: texts wrap rather than widen the window.
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;

private:
  template <class W, class... Args> W& make(Args&&... args) {
    return *Gtk::manage(new W(std::forward<Args>(args)...));
  }
  Gtk::Box& page(const std::string& tag);
  Gtk::Label& text(const std::string& key);
  Gtk::Separator& divider();
  // A switch: `on` reads the model, `toggled` gets the user's choice.
  Gtk::Switch& switchOf(const std::string& name, std::function<bool()> on, std::function<void(bool)> toggled);
  // The switch of `key` in a map of switches such as the sounds or the agents (a missing key is on);
  // `save` is the action that takes the map with the user's choice.
  using Switches = std::map<std::string, bool>;
  Gtk::Switch& switchIn(const std::string& name, const std::string& key, const Published<Switches>& switches,
                        std::function<void(const Switches&)> SettingsActions::*save);
  // A text on the left and the switch at the end of the line; the text (or `naming`, when the text is
  // more than a label) names the switch.
  Gtk::Box& toggle(Gtk::Widget& label, Gtk::Switch& control, Gtk::Label* naming = nullptr);
  // `label` names `control` for assistive technology: linked to it, its text the control's name.
  void names(Gtk::Label& label, Gtk::Widget& control);
  Gtk::Button& button(const std::string& key, std::function<void()> pressed);
  // Runs now and after every change of the model.
  void bind(std::function<void()> show);

  std::vector<std::function<void()>> shows;
  bool updating = false; // controls are being set from the model: their signals are not the user's
  bool volumeEdited = false;
  sigc::connection modelChanged;
};
