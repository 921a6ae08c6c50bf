// With no browser, mail program or file manager set up, the buttons that hand something to one say so:
// one log line, and an alert naming what could not be opened, to copy.
#include "PetFixture.h"
#include "core/Globals.h"
#include "settings/SettingsWindow.h"
#include "settings/Support.h"
#include "shell/MenuItem.h"
#include "support/Patience.h"

namespace {

const std::filesystem::path REAL_WEB = std::filesystem::path(QUILLO_SOURCE_DIR) / "web";

Gtk::Button* button(Gtk::Widget* widget, const std::string& name) {
  if (auto* found = dynamic_cast<Gtk::Button*>(widget); found && widget->get_name() == name) return found;
  if (auto* container = dynamic_cast<Gtk::Container*>(widget))
    for (auto* child : container->get_children())
      if (auto* found = button(child, name)) return found;
  return nullptr;
}

const MenuItem& item(const std::vector<MenuItem>& items, const std::string& title) {
  for (auto& item : items)
    if (item.title == title) return item;
  throw std::runtime_error("no item " + title);
}

} // namespace

class NothingToOpenWith : public PetFixture {
protected:
  NothingToOpenWith() : PetFixture(REAL_WEB) {
    saveState({{"lang", "en"}});
    // Every message dialog that shows is read and closed.
    answering = Glib::signal_timeout().connect(
        [this] {
          for (auto* window : Gtk::Window::list_toplevels()) {
            auto* dialog = dynamic_cast<Gtk::MessageDialog*>(window);
            if (!dialog || !dialog->get_visible()) continue;
            told.push_back({dialog->property_text().get_value(), dialog->property_secondary_text().get_value()});
            dialog->response(Gtk::RESPONSE_OK);
          }
          return true;
        },
        100);
  }
  ~NothingToOpenWith() override { answering.disconnect(); }
  // GLib reads where programs and their defaults are listed once per process, so before anything looks:
  // the data folders hold the system's file types, icons and themes but no programs, and there are no
  // defaults.
  static void SetUpTestSuite() {
    static struct Nowhere {
      Nowhere() {
        char pattern[] = "/tmp/quillo-nowhere-XXXXXX";
        folder = g_mkdtemp(pattern);
        for (auto kept : {"mime", "icons", "themes", "glib-2.0"})
          std::filesystem::create_directory_symlink(std::filesystem::path("/usr/share") / kept, folder / kept);
      }
      ~Nowhere() { std::filesystem::remove_all(folder); }
      std::filesystem::path folder;
    } nowhere;
    for (auto name : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"})
      setenv(name, nowhere.folder.c_str(), 1);
    PetFixture::SetUpTestSuite();
  }

  // What each dialog said: its message and its informative text.
  std::vector<std::pair<std::string, std::string>> told;
  sigc::connection answering;
};

TEST_F(NothingToOpenWith, EachButtonSaysWhatItCouldNotOpen) {
  make();
  SettingsWindow settings({[](bool) {}, [](double) {}, [](const std::optional<std::string>&) {},
                           [](const std::map<std::string, bool>&) {}, [](double) {}, [](const std::string&) {},
                           [](const std::map<std::string, bool>&) {}, [] {}, [] {}});
  settings.show("about");
  auto press = [&](const std::string& name) { return [&settings, name] { button(settings.window.get(), name)->clicked(); }; };
  const std::string browser = "No web browser could open this address:";
  struct Case {
    std::string what;
    std::function<void()> press;
    std::string message, shown;
  } cases[] = {
      {"Join the Community…", [&] { item(pet->menuItems(), "Join the Community…").run(); }, browser,
       Support::discord},
      {"Website", press("settings.site"), browser, Support::site},
      {"Send Feedback…", press("settings.feedback"),
       "No mail program could write your feedback. You can send it to:", Support::email},
      {"Show Log", press("settings.showLog"), "No file manager could show the log. You'll find it here:",
       (DATA_DIR / "app.log").string()},
  };
  for (auto& c : cases) {
    std::filesystem::remove(DATA_DIR / "app.log");
    told.clear();
    c.press();
    ASSERT_TRUE(runMainLoopUntil([&] { return !told.empty(); }, PATIENCE)) << c.what;
    EXPECT_EQ(told, (std::vector<std::pair<std::string, std::string>>{{c.message, c.shown}})) << c.what;
    std::string logged = TempHome::read(DATA_DIR / "app.log");
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << c.what << ": " << logged;
    EXPECT_NE(logged.find(" [support] couldn't open " + c.shown + ": "), std::string::npos) << logged;
  }
  settings.window->hide();
}
