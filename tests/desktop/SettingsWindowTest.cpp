// The real settings window on a private display: tabs, each tab's controls read back by widget lookups,
// switches and pickers that write the state file or call the pet's actions, Ctrl+W and reopening, and
// pictures of every tab in the light and the dark theme.
#include <map>
#include <set>

#include <cairomm/cairomm.h>

#include "PetFixture.h"
#include "bundle/Updates.h"
#include "core/Globals.h"
#include "core/Locale.h"
#include "platform/NotificationCenter.h"
#include "sessions/Chat.h"
#include "sessions/agents/AgentTable.h"
#include "settings/Login.h"
#include "settings/SettingsWindow.h"
#include "support/Patience.h"

using Json = nlohmann::json;

namespace {

const std::filesystem::path REAL_WEB = std::filesystem::path(QUILLO_SOURCE_DIR) / "web";

// Every call of the pet's actions, as [name, argument] pairs.
struct Calls {
  // Actions are recorded as JSON so that a whole sequence of calls can be checked against one
  // parsed literal.
  Json list = Json::array();
  // The handlers follow the order SettingsActions takes them in. A choice of the system language
  // records null, and actions without an argument also record null.
  SettingsActions actions() {
    auto note = [this](const char* name, Json value) { list.push_back({name, std::move(value)}); };
    return {
        [note](bool on) { note("setPetVisible", on); },
        [note](double scale) { note("setScale", scale); },
        [note](const std::optional<std::string>& code) { note("setLang", code ? Json(*code) : Json()); },
        [note](const std::map<std::string, bool>& sounds) { note("setSounds", sounds); },
        [note](double volume) { note("setVolume", volume); },
        [note](const std::string& kind) { note("previewSound", kind); },
        [note](const std::map<std::string, bool>& agents) { note("setAgents", agents); },
        [note] { note("openGallery", nullptr); },
        [note] { note("showWelcome", nullptr); },
    };
  }
};

// The first widget of type W named `name`, depth first.
template <class W = Gtk::Widget> W* find(Gtk::Widget* widget, const std::string& name) {
  // Depth first, matching only when both the type and the name fit. A widget with the right name
  // but the wrong type is searched into, not returned.
  if (!widget) return nullptr;
  if (auto* typed = dynamic_cast<W*>(widget); typed && widget->get_name() == name) return typed;
  auto* container = dynamic_cast<Gtk::Container*>(widget);
  if (!container) return nullptr;
  for (auto* child : container->get_children())
    if (auto* found = find<W>(child, name)) return found;
  return nullptr;
}

// Throws rather than returning null, so a missing widget fails with its name.
template <class W> W& widget(SettingsWindow& settings, const std::string& name) {
  auto* found = find<W>(settings.window.get(), name);
  if (!found) throw std::runtime_error("no widget " + name);
  return *found;
}

// Column 0 of each model row is the text the picker shows.
std::vector<std::string> items(Gtk::ComboBoxText& picker) {
  std::vector<std::string> texts;
  auto model = picker.get_model();
  for (auto row : model->children()) {
    Glib::ustring text;
    row.get_value(0, text);
    texts.push_back(text);
  }
  return texts;
}

// The visible texts of a page, top to bottom, as labels and buttons show them.
void texts(Gtk::Widget* widget, std::vector<std::string>& out) {
  // A hidden widget hides its whole subtree. Only labels add text, so a button counts through the
  // label inside it.
  if (!widget->get_visible()) return;
  if (auto* label = dynamic_cast<Gtk::Label*>(widget)) out.push_back(label->get_text());
  if (auto* container = dynamic_cast<Gtk::Container*>(widget))
    for (auto* child : container->get_children())
      texts(child, out);
}

} // namespace

// The config home points into the test's home, so the autostart entry lands there. The language,
// the update on offer and chat watching start the same in every test.
class SettingsWindowTest : public PetFixture {
protected:
  SettingsWindowTest() : PetFixture(REAL_WEB) {
    setenv("XDG_CONFIG_HOME", (home.root / "config").c_str(), 1);
    saveState({{"lang", "en"}});
    Updates::shared().available.reset();
    Chat::set(false);
  }
  ~SettingsWindowTest() override {
    unsetenv("XDG_CONFIG_HOME");
    if (settings && settings->window) settings->window->hide();
  }
  // The window is made once per test and then reused, so reopening shows the same window. With no
  // tab given it keeps the last one. A window that never maps still fails the test, but open
  // returns all the same.
  SettingsWindow& open(const std::optional<std::string>& tab = std::nullopt) {
    if (!settings) settings = std::make_unique<SettingsWindow>(calls.actions());
    settings->show(tab);
    EXPECT_TRUE(runMainLoopUntil([&] { return settings->window->get_mapped(); }, PATIENCE));
    return *settings;
  }
  template <class W> W& get(const std::string& name) { return widget<W>(*settings, name); }
  // Each tab's page is the widget named by its tag.
  std::vector<std::string> shown(const std::string& tab) {
    std::vector<std::string> out;
    texts(find(settings->window.get(), tab), out);
    return out;
  }
  // The window is referenced because gdk_event_free drops the event's reference to it. put_event
  // only queues the event, so it takes effect on a later turn of the main loop.
  static void pressKey(Gtk::Window& window, unsigned keyval, unsigned state) {
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
    event->key.keyval = keyval;
    event->key.state = state;
    GdkDisplay* display = gdk_window_get_display(event->key.window);
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    gdk_display_put_event(display, event);
    gdk_event_free(event);
  }
  // The window as it draws itself, written to the build tree's picture folder.
  std::filesystem::path picture(const std::string& name) {
    // settle lets layout and redraws finish. The window then draws itself into an image of its
    // allocated size, so the picture does not depend on what reached the screen.
    settle(0.3);
    auto& window = *settings->window;
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, window.get_allocated_width(),
                                               window.get_allocated_height());
    auto cr = Cairo::Context::create(surface);
    gtk_widget_draw(GTK_WIDGET(window.gobj()), cr->cobj());
    auto folder = std::filesystem::path(QUILLO_BUILD_DIR) / "tests/pictures";
    std::filesystem::create_directories(folder);
    auto file = folder / (name + ".png");
    surface->write_to_png(file.string());
    return file;
  }

  Calls calls;
  std::unique_ptr<SettingsWindow> settings;
};

TEST_F(SettingsWindowTest, OpensOnTheTabAskedForAndKeepsTheLastOne) {
  auto& s = open("sessions");
  EXPECT_EQ(s.view->tabs.get_current_page(), 2);
  EXPECT_EQ(s.window->get_title(), "Quillo Settings");
  EXPECT_FALSE(s.window->get_resizable());
  settle(0.5);
  EXPECT_EQ(s.window->get_allocated_width(), 540);
  EXPECT_EQ(s.window->get_allocated_height(), 570);
  std::vector<std::string> labels;
  for (int i = 0; i < s.view->tabs.get_n_pages(); ++i) {
    std::vector<std::string> words;
    texts(s.view->tabs.get_tab_label(*s.view->tabs.get_nth_page(i)), words);
    labels.insert(labels.end(), words.begin(), words.end());
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"General", "Sounds", "Sessions", "About"}));

  // The tab change goes into the model; after Ctrl+W hides the window, open without a tab must
  // show that tab again.
  s.view->tabs.set_current_page(1);
  EXPECT_EQ(s.model->tab(), "sounds") << "choosing a tab writes the model";
  pressKey(*s.window, GDK_KEY_w, GDK_CONTROL_MASK);
  EXPECT_TRUE(runMainLoopUntil([&] { return !s.window->get_visible(); }, PATIENCE)) << "Ctrl+W closes";
  auto* before = s.window.get();
  // Changed while the window is hidden, so the title on reopening shows the window reloads its
  // texts.
  saveState({{"lang", "de"}});
  open();
  EXPECT_EQ(s.window.get(), before) << "the same window comes back";
  EXPECT_EQ(s.view->tabs.get_current_page(), 1) << "on the tab last shown";
  EXPECT_EQ(s.window->get_title(), locale("de").at("settings.title")) << "re-titled by the reload";
  open("about");
  EXPECT_EQ(s.view->tabs.get_current_page(), 3);
  open("nothing-like-a-tab");
  EXPECT_EQ(s.view->tabs.get_current_page(), 3) << "an unknown tab leaves the view as it is";
}

TEST_F(SettingsWindowTest, GeneralTab) {
  open();
  EXPECT_EQ(shown("general"), (std::vector<std::string>{"Start Quillo when you log in", "Show Pet", "Size",
                                                        "Language", "Character", "Open Gallery…"}));
  auto& login = get<Gtk::Switch>("settings.login");
  EXPECT_FALSE(login.get_active());
  // The login switch writes an autostart entry rather than calling an action, so it adds nothing
  // to calls.list.
  login.set_active(true);
  EXPECT_TRUE(Login::state().on) << "the switch writes the autostart entry";
  EXPECT_TRUE(login.get_active());
  login.set_active(false);
  EXPECT_FALSE(std::filesystem::exists(Login::entry()));

  get<Gtk::Switch>("menu.showPet").set_active(false);
  auto& size = get<Gtk::ComboBoxText>("menu.size");
  EXPECT_EQ(items(size), (std::vector<std::string>{"50%", "75%", "100%", "125%", "150%"}));
  EXPECT_EQ(size.get_active_row_number(), 2);
  // Row 3 is "125%", recorded as setScale 1.25.
  size.set_active(3);
  auto& language = get<Gtk::ComboBoxText>("menu.language");
  std::vector<std::string> names{"System Language"};
  for (auto& code : LANGS)
    names.push_back(locale(code).at("lang.name"));
  EXPECT_EQ(items(language), names);
  // Row 0 is the system language, so language rows sit one past their index in LANGS. For the same
  // reason, row 2 sends LANGS[1].
  EXPECT_EQ(language.get_active_row_number(),
            1 + int(std::find(LANGS.begin(), LANGS.end(), "en") - LANGS.begin()));
  language.set_active(0);
  language.set_active(2);
  get<Gtk::Button>("menu.gallery").clicked();
  EXPECT_EQ(calls.list, Json::parse(R"([["setPetVisible",false],["setScale",1.25],["setLang",null],
      ["setLang",")" + LANGS[1] + R"("],["openGallery",null]])"));
}

TEST_F(SettingsWindowTest, SoundsTab) {
  auto& s = open("sounds");
  settle(0.3);
  // One column of texts starting at the left, the switches and the play buttons in columns of their own.
  std::set<std::vector<int>> columns;
  // A set of each line's x positions ends up with one entry only if every line's label, switch and
  // button start at the same places.
  for (auto& kind : SOUND_KINDS) {
    std::vector<int> starts;
    for (Gtk::Widget* item : std::initializer_list<Gtk::Widget*>{
             &get<Gtk::Label>("sound." + kind), &get<Gtk::Switch>("sound." + kind), &get<Gtk::Button>("preview." + kind)}) {
      int x = 0, y = 0;
      item->translate_coordinates(*s.window, 0, 0, x, y);
      starts.push_back(x);
    }
    EXPECT_EQ(get<Gtk::Label>("sound." + kind).get_xalign(), 0) << kind;
    columns.insert(starts);
  }
  EXPECT_EQ(columns.size(), 1u) << "every line's text, switch and button stand at the same places";
  auto& done = get<Gtk::Switch>("sound.done");
  EXPECT_TRUE(done.get_active());
  done.set_active(false);
  get<Gtk::Button>("preview.drag").clicked();
  EXPECT_EQ(get<Gtk::Button>("preview.pet").get_tooltip_text(), "Play");
  auto& slider = get<Gtk::Scale>("settings.volume");
  EXPECT_DOUBLE_EQ(slider.get_value(), 0.8);
  // Keeps the first two recorded calls, so the count below shows what the slider adds.
  calls.list = Json::array({calls.list[0], calls.list[1]});
  for (double v : {0.6, 0.45, 0.3})
    slider.set_value(v); // a drag moves the model only
  EXPECT_DOUBLE_EQ(s.model->volume(), 0.3);
  EXPECT_EQ(calls.list.size(), 2u);
  // A button-1 release delivered straight to the slider sends the volume once and previews the
  // "done" sound. The window is referenced for the same reason as in pressKey.
  GdkEvent* release = gdk_event_new(GDK_BUTTON_RELEASE);
  release->button.window = GDK_WINDOW(g_object_ref(slider.get_window()->gobj()));
  release->button.button = 1;
  gtk_widget_event(GTK_WIDGET(slider.gobj()), release);
  gdk_event_free(release);
  EXPECT_EQ(calls.list, Json::parse(R"([["setSounds",{"work":true,"done":false,"drag":true,"pet":true}],
      ["previewSound","drag"],["setVolume",0.3],["previewSound","done"]])"));
}

TEST_F(SettingsWindowTest, SessionsTab) {
  // Grok is saved as off before the window opens, and the switch starts that way.
  saveState({{"agents", Json::object({{"grok", false}})}});
  auto& s = open("sessions");
  auto& range = get<Gtk::ComboBoxText>("settings.range.picker");
  EXPECT_EQ(items(range), (std::vector<std::string>{"15 min", "30 min", "1 h", "4 h", "12 h"}));
  // Row 1 is 30 minutes; row 3, 4 hours, is stored as 240 minutes in both the state file and the
  // model.
  EXPECT_EQ(range.get_active_row_number(), 1);
  range.set_active(3);
  EXPECT_EQ(loadState()["listMinutes"], 240);
  EXPECT_EQ(s.model->minutes(), 240);
  std::vector<std::string> names;
  for (auto& id : AgentTable::ids())
    names.push_back(get<Gtk::Label>("agent.name." + id).get_text());
  EXPECT_EQ(names,
            (std::vector<std::string>{"Claude Code", "Codex · ChatGPT", "GitHub Copilot", "Grok Build"}));
  EXPECT_FALSE(get<Gtk::Switch>("agent.grok").get_active());
  // One switch sends every agent's choice in one call, with grok still off from the saved state.
  get<Gtk::Switch>("agent.codex").set_active(false);
  EXPECT_EQ(calls.list,
            Json::parse(R"([["setAgents",{"claude":true,"codex":false,"copilot":true,"grok":false}]])"));

  auto& warning = get<Gtk::Box>("chatWarning");
  EXPECT_FALSE(warning.get_visible()) << "no warning while chat watching is off";
  get<Gtk::Switch>("settings.chat").set_active(true);
  EXPECT_TRUE(Chat::on());
  // Switching on asks the session for accessibility; whether and when the session grants it is the
  // desktop's to say, so the warning is checked against the answer the window's model was given.
  bool allowed = settings->model->chatAllowed();
  EXPECT_EQ(get<Gtk::Label>("settings.chatNeedsAccess").is_visible(), !allowed) << "on without access: the warning";
  EXPECT_EQ(get<Gtk::Button>("settings.chatOpenAccess").is_visible(), !allowed) << "and its button";
  picture("settings-sessions-warning");
  // Chat is turned off outside the window, and the warning follows.
  Chat::set(false);
  EXPECT_FALSE(warning.get_visible());
  EXPECT_FALSE(get<Gtk::Button>("settings.chatOpenAccess").is_visible());
}

TEST_F(SettingsWindowTest, AboutTab) {
  open("about");
  EXPECT_EQ(get<Gtk::Label>("product").get_text(), "Quillo");
  // The application's own icon, found beside the program (here the build tree's share/icons).
  auto shown = get<Gtk::Image>("appIcon").get_pixbuf();
  auto icon = Gdk::Pixbuf::create_from_file(QUILLO_SOURCE_DIR "/data/quillo.svg", 64, 64);
  ASSERT_TRUE(shown);
  // Compares pixel bytes, so the shown icon must be the application's SVG rendered at 64 × 64.
  EXPECT_EQ(std::vector<guint8>(shown->get_pixels(), shown->get_pixels() + shown->get_byte_length()),
            std::vector<guint8>(icon->get_pixels(), icon->get_pixels() + icon->get_byte_length()));
  auto& update = get<Gtk::Button>("update");
  EXPECT_EQ(update.get_label(), "Check for Updates…");
  EXPECT_EQ(get<Gtk::Label>("updateStatus").get_text(), "Never checked for updates");
  EXPECT_FALSE(update.has_default());
  // Posting the notification is what makes the About tab read the update on offer again.
  Updates::shared().available = "2.0";
  NotificationCenter::shared().post(UPDATES_CHANGED);
  EXPECT_EQ(update.get_label(), "Install 2.0");
  EXPECT_TRUE(update.has_default()) << "Return presses it";
  EXPECT_EQ(get<Gtk::Label>("updateStatus").get_text(), "Version 2.0 is available.");
  EXPECT_TRUE(get<Gtk::Label>("updateStatus").get_style_context()->has_class("quillo-accent"));
  get<Gtk::Switch>("updates.auto").set_active(true);
  EXPECT_TRUE(Updates::shared().automatic());
  EXPECT_TRUE(get<Gtk::Switch>("updates.auto").get_active());
  // Updates::shared is shared by the whole process, so automatic updates and the offered version
  // are put back for later tests.
  Updates::shared().automatic(false);
  get<Gtk::Button>("settings.welcome").clicked();
  EXPECT_EQ(calls.list, Json::parse(R"([["showWelcome",null]])"));
  saveState({{"lang", "fr"}});
  EXPECT_EQ(get<Gtk::Label>("product").get_text(), "Quillo") << "the product name in every language";
  Updates::shared().available.reset();
}

TEST_F(SettingsWindowTest, PicturesOfEveryTabInBothThemes) {
  auto* gtkSettings = gtk_settings_get_default();
  for (bool dark : {false, true}) {
    // The theme preference is set before opening, and it is reset after the loop because the
    // default GTK settings outlive the test.
    g_object_set(gtkSettings, "gtk-application-prefer-dark-theme", dark, nullptr);
    auto& s = open();
    for (auto& tab : SettingsView::TABS) {
      s.model->tab.set(tab.tag);
      auto file = picture("settings-" + tab.tag + (dark ? "-dark" : "-light"));
      // More than 1000 bytes shows the picture is not empty.
      EXPECT_GT(std::filesystem::file_size(file), 1000u) << file;
    }
  }
  g_object_set(gtkSettings, "gtk-application-prefer-dark-theme", FALSE, nullptr);
}

TEST_F(SettingsWindowTest, AgentIconsStandOutFromTheFirstShow) {
  // Opened straight on the sessions tab, every agent's icon differs from the page around it in the
  // window's pixels as they reach the screen; black art turns white on the dark theme, never on the light.
  auto* gtkSettings = gtk_settings_get_default();
  for (bool dark : {false, true}) {
    g_object_set(gtkSettings, "gtk-application-prefer-dark-theme", dark, nullptr);
    auto& s = open("sessions");
    // Some colour channel differs by more than a third of its range.
    auto differs = [](const guint8* a, const guint8* b) {
      return std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])}) > 85;
    };
    // How many of each icon's pixels stand out from the page beside it, on the screen as it is now.
    std::map<std::string, int> standing;
    Glib::RefPtr<Gdk::Pixbuf> shot;
    // Reads the window's pixels back from the screen, unlike picture. It returns false while any
    // icon has no place in the window yet, and true once every icon stands out on more than a
    // tenth of its area. The page colour is sampled 3 pixels left of each icon, at half its
    // height.
    auto look = [&] {
      shot = Gdk::Pixbuf::create(s.window->get_window(), 0, 0, s.window->get_allocated_width(),
                                 s.window->get_allocated_height());
      auto pixel = [&](int x, int y) {
        return shot->get_pixels() + y * shot->get_rowstride() + x * shot->get_n_channels();
      };
      bool all = true;
      for (auto& id : AgentTable::ids()) {
        auto& icon = get<Gtk::Image>("agent.icon." + id);
        int x = 0, y = 0;
        if (!icon.translate_coordinates(*s.window, 0, 0, x, y)) return false;
        int w = icon.get_allocated_width(), h = icon.get_allocated_height();
        const guint8* page = pixel(x - 3, y + h / 2);
        standing[id] = 0;
        for (int row = y; row < y + h; ++row)
          for (int column = x; column < x + w; ++column)
            standing[id] += differs(pixel(column, row), page);
        all = all && standing[id] > w * h / 10;
      }
      return all;
    };
    // The loop's result is ignored; the counts from its last look are checked below.
    runMainLoopUntil(look, PATIENCE); // the window reaches the screen a moment after it opens
    auto folder = std::filesystem::path(QUILLO_BUILD_DIR) / "tests/pictures";
    std::filesystem::create_directories(folder);
    shot->save((folder / (std::string("settings-icons-") + (dark ? "dark" : "light") + ".png")).string(),
               "png");
    for (auto& id : AgentTable::ids()) {
      auto& icon = get<Gtk::Image>("agent.icon." + id);
      EXPECT_GT(standing[id], icon.get_allocated_width() * icon.get_allocated_height() / 10)
          << id << (dark ? " on the dark theme" : " on the light theme");
    }
    // The window is dropped after each theme, so the next open builds it fresh and checks its very
    // first show.
    s.window->hide();
    settings.reset();
  }
  g_object_set(gtkSettings, "gtk-application-prefer-dark-theme", FALSE, nullptr);
}

namespace {

// Every switch, picker and slider below `widget`.
void controls(Gtk::Widget* widget, std::vector<Gtk::Widget*>& out) {
  // Pickers match as Gtk::ComboBox, which Gtk::ComboBoxText derives from. The search also goes
  // inside each match.
  if (dynamic_cast<Gtk::Switch*>(widget) || dynamic_cast<Gtk::ComboBox*>(widget) || dynamic_cast<Gtk::Scale*>(widget))
    out.push_back(widget);
  if (auto* container = dynamic_cast<Gtk::Container*>(widget))
    for (auto* child : container->get_children())
      controls(child, out);
}

std::string accessibleName(Gtk::Widget& widget) {
  const char* name = atk_object_get_name(widget.get_accessible()->gobj());
  return name ? name : "";
}

// The names of the accessibles a control's accessible is labelled by.
std::vector<std::string> labelledBy(Gtk::Widget& widget) {
  std::vector<std::string> names;
  AtkRelationSet* relations = atk_object_ref_relation_set(widget.get_accessible()->gobj());
  if (AtkRelation* relation = atk_relation_set_get_relation_by_type(relations, ATK_RELATION_LABELLED_BY)) {
    GPtrArray* targets = atk_relation_get_target(relation);
    for (guint i = 0; i < targets->len; ++i)
      names.emplace_back(atk_object_get_name(ATK_OBJECT(g_ptr_array_index(targets, i))));
  }
  g_object_unref(relations);
  return names;
}

} // namespace

TEST_F(SettingsWindowTest, EveryControlIsNamedByItsLabel) {
  auto& s = open();
  std::vector<Gtk::Widget*> all;
  controls(s.window.get(), all);
  // Each control's accessible is labelled by exactly one accessible, whose name matches its own,
  // which means the label's text.
  EXPECT_EQ(all.size(), 16u) << "12 switches, 3 pickers, 1 slider";
  for (auto* control : all) {
    std::string name = accessibleName(*control);
    EXPECT_FALSE(name.empty()) << control->get_name();
    EXPECT_EQ(labelledBy(*control), std::vector<std::string>{name}) << control->get_name();
  }
  // "Start Quillo when you log in, toggle button, checked", in the language shown.
  auto& login = get<Gtk::Switch>("settings.login");
  login.set_active(true);
  AtkObject* accessible = login.get_accessible()->gobj();
  EXPECT_EQ(accessibleName(login), "Start Quillo when you log in");
  EXPECT_EQ(atk_object_get_role(accessible), ATK_ROLE_TOGGLE_BUTTON);
  AtkStateSet* states = atk_object_ref_state_set(accessible);
  EXPECT_TRUE(atk_state_set_contains_state(states, ATK_STATE_CHECKED));
  g_object_unref(states);
  // After the language changes, the accessible names follow the German texts. The login switch is
  // turned off at the end so its autostart entry goes away.
  saveState({{"lang", "de"}});
  EXPECT_EQ(accessibleName(login), locale("de").at("settings.login"));
  EXPECT_EQ(accessibleName(get<Gtk::Scale>("settings.volume")), locale("de").at("settings.volume"));
  login.set_active(false);
}

TEST_F(SettingsWindowTest, TheSameSizeInEveryLanguage) {
  // Built in each language, and switched to each language while open: the window stays 540 × 570 on the
  // screen, whatever the longest text of any tab.
  for (bool built : {true, false}) {
    // The first pass builds the window anew for each language. The second switches the language
    // under one open window and takes no pictures.
    for (auto& code : LANGS) {
      saveState({{"lang", code}});
      if (built) settings.reset();
      auto& s = open("about");
      settle(0.5);
      auto frame = s.window->get_window();
      // The size is read from the GdkWindow, the window as placed on the screen.
      EXPECT_EQ((std::vector<int>{frame->get_width(), frame->get_height()}), (std::vector<int>{540, 570}))
          << code << (built ? " built" : " switched");
      if (built) picture("settings-about-" + code);
    }
  }
}
