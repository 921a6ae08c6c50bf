/*
 * Builds the settings window on the first show, with its model and view, and reuses it afterwards.
 * A later show reloads the model, switches tabs if asked and brings the window forward. The onLoad
 * hook retitles the window and makes the update button its default only while the model knows an
 * update.
 */
#include "settings/SettingsWindow.h"

#include "platform/desktop/Front.h"

SettingsWindow::SettingsWindow(SettingsActions actions) : actions(std::move(actions)) {}

void SettingsWindow::show(const std::optional<std::string>& tab) {
  if (window) {
    model->load();
    if (tab) model->tab.set(*tab);
    bringToFront(*window);
    return;
  }
  model = std::make_unique<SettingsModel>(actions);
  if (tab) model->tab.set(*tab);
  view = std::make_unique<SettingsView>(*model);
  window = std::make_unique<ClosableWindow>();
  window->set_resizable(false);
  window->set_type_hint(Gdk::WINDOW_TYPE_HINT_NORMAL);
  window->add(*view);
  window->set_title(model->s("settings.title"));
  // The window and the model live together in this object, so the closure may hold both plainly.
  model->onLoad = [this] {
    window->set_title(model->s("settings.title"));
    if (model->update()) {
      view->updateButton->grab_default();
    } else {
      window->unset_default();
    }
  };
  // Run once by hand so the default button matches the model from the start.
  model->onLoad();
  window->set_position(Gtk::WIN_POS_CENTER);
  window->setFrameAutosaveName("QuilloSettings");
  window->show();
  bringToFront(*window);
}
