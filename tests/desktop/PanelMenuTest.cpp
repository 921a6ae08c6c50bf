// The status item in real panels: xfce4-panel's status tray, which shows the indicator's menu over
// D-Bus, and tint2's tray, which embeds the tray icon of the library's fall-back. The test clicks the
// icon with either button, looks at the menu that opens, chooses its first item with the keyboard and
// sees the pet hide and show; it finds the icon by its pixels on the panel and sees the badge there.
#include <atomic>
#include <fstream>
#include <regex>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include "ExportedMenu.h"
#include "Keys.h"
#include "PrivateDesktop.h"
#include "SessionBus.h"
#include "core/State.h"
#include "support/ClaudeLines.h"
#include "support/FilteredConnection.h"
#include "support/Patience.h"
#include "support/Process.h"
#include "support/TempHome.h"

namespace fs = std::filesystem;

namespace {

struct Box {
  int x = 0, y = 0, width = 0, height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
  int middleX() const { return x + width / 2; }
  int middleY() const { return y + height / 2; }
};

// The screen as the X server shows it, read on a connection of the test's own.
class Shown {
public:
  // Windows come and go while the test looks at them: an X error means no answer, not the end.
  explicit Shown(const std::string& display) : x(XOpenDisplay(display.c_str())) {
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~Shown() {
    if (x) XCloseDisplay(x);
  }
  Shown(const Shown&) = delete;
  Shown& operator=(const Shown&) = delete;

  // 0xRRGGBB per pixel of an area of the root window, row by row.
  std::vector<uint32_t> pixels(const Box& area) {
    std::vector<uint32_t> list;
    XImage* image = XGetImage(x, DefaultRootWindow(x), area.x, area.y, area.width, area.height, AllPlanes, ZPixmap);
    if (!image) return list;
    for (int row = 0; row < area.height; ++row)
      for (int column = 0; column < area.width; ++column)
        list.push_back(static_cast<uint32_t>(XGetPixel(image, column, row) & 0xffffff));
    XDestroyImage(image);
    return list;
  }

  // The smallest box around the pixels of `area` that differ from `ground` by more than `by` in a channel.
  Box differing(const Box& area, uint32_t ground, int by = 60) {
    auto list = pixels(area);
    int left = area.width, top = area.height, right = -1, bottom = -1;
    for (int row = 0; row < area.height && !list.empty(); ++row)
      for (int column = 0; column < area.width; ++column)
        if (distance(list[row * area.width + column], ground) > by) {
          left = std::min(left, column), right = std::max(right, column);
          top = std::min(top, row), bottom = std::max(bottom, row);
        }
    if (right < 0) return {};
    return {area.x + left, area.y + top, right - left + 1, bottom - top + 1};
  }

  // The share of the pixels of an area that stand well out from `ground`: by more than half the scale in
  // some channel.
  double standingOut(const Box& area, uint32_t ground) {
    auto list = pixels(area);
    if (list.empty()) return 0;
    long count = std::count_if(list.begin(), list.end(), [&](uint32_t p) { return distance(p, ground) > 128; });
    return static_cast<double>(count) / static_cast<double>(list.size());
  }

  // How many pixels of the area are of the badge's red.
  int red(const Box& area) {
    int count = 0;
    for (uint32_t p : pixels(area)) count += (p >> 16 & 0xff) > 170 && (p >> 8 & 0xff) < 90 && (p & 0xff) < 90;
    return count;
  }

  // The largest mapped override-redirect window (a menu) at least `height` high; empty when none is.
  Box menu(int height = 150) {
    Box found;
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &n)) return found;
    for (unsigned int i = 0; i < n; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(x, children[i], &a) && a.override_redirect && a.map_state == IsViewable &&
          a.height >= height && a.height > found.height)
        found = {a.x, a.y, a.width, a.height};
    }
    XFree(children);
    return found;
  }

  // Whether some client holds the keyboard, as an open menu does: taking it fails then.
  bool keyboardHeld() {
    int result = XGrabKeyboard(x, DefaultRootWindow(x), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (result == GrabSuccess) XUngrabKeyboard(x, CurrentTime);
    XSync(x, False);
    return result == AlreadyGrabbed || result == GrabFrozen;
  }

  // Whether a window of that title at least `width` wide is mapped and viewable, anywhere in the tree
  // (the pet's window, not the tray icon that bears the same title).
  bool showing(const std::string& title, int width, Window w = 0) {
    if (!w) w = DefaultRootWindow(x);
    char* name = nullptr;
    if (XFetchName(x, w, &name) && name) {
      bool match = title == name;
      XFree(name);
      XWindowAttributes a;
      if (match && XGetWindowAttributes(x, w, &a) && a.width >= width && a.map_state == IsViewable) return true;
    }
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    bool found = false;
    if (XQueryTree(x, w, &root, &parent, &children, &n)) {
      for (unsigned int i = 0; i < n && !found; ++i) found = showing(title, width, children[i]);
      XFree(children);
    }
    return found;
  }

  // Writes an area as a PNG file, for a person to look at.
  void save(const Box& area, const fs::path& file) {
    auto list = pixels(area);
    if (list.empty()) return;
    GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, area.width, area.height);
    guchar* data = gdk_pixbuf_get_pixels(picture);
    int stride = gdk_pixbuf_get_rowstride(picture);
    for (int row = 0; row < area.height; ++row)
      for (int column = 0; column < area.width; ++column) {
        uint32_t p = list[row * area.width + column];
        guchar* out = data + row * stride + column * 3;
        out[0] = p >> 16 & 0xff, out[1] = p >> 8 & 0xff, out[2] = p & 0xff;
      }
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    gdk_pixbuf_save(picture, file.c_str(), "png", nullptr, nullptr);
    g_object_unref(picture);
  }

  Display* x;

private:
  static int distance(uint32_t a, uint32_t b) {
    int most = 0;
    for (int shift : {0, 8, 16})
      most = std::max(most, std::abs(static_cast<int>((a >> shift & 0xff) - (b >> shift & 0xff))));
    return most;
  }
};

// The whole menu that the program exports over the session bus, as a panel reads it; none when there is
// no answer.
std::optional<Exported> exportedMenu() {
  return Exported::fromLayout(busCall("app.brovi.quillo", "/org/ayatana/NotificationItem/quillo/Menu",
                                      "com.canonical.dbusmenu", "GetLayout", Exported::wholeLayout(),
                                      G_VARIANT_TYPE("(u(ia{sv}av))")));
}

// Hears the program tell panels that its exported menu changed (its layout, or what its items show): a
// panel fetches what changed from then on. Heard as the message comes in, while the test goes on.
class MenuChanges {
public:
  MenuChanges() : bus(sessionBusAddress(), hear, this) {
    if (!bus.get()) return;
    GVariant* added =
        bus.busCall("AddMatch", g_variant_new("(s)", "type='signal',interface='com.canonical.dbusmenu'"), nullptr);
    if (added) g_variant_unref(added);
  }

  std::atomic<bool> heard = false;

private:
  static GDBusMessage* hear(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer self) {
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_SIGNAL &&
        g_strcmp0(g_dbus_message_get_interface(message), "com.canonical.dbusmenu") == 0)
      static_cast<MenuChanges*>(self)->heard = true;
    return message;
  }

  FilteredConnection bus; // last: closed before what its filter uses goes
};

// Services the bus starts on demand (xfce4-panel's settings store) see this variable as well.
void activationEnvironment(const std::string& name, const std::string& value) {
  GVariantBuilder entries;
  g_variant_builder_init(&entries, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&entries, "{ss}", name.c_str(), value.c_str());
  GVariant* reply = busCall("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "UpdateActivationEnvironment", g_variant_new("(a{ss})", &entries), nullptr);
  if (reply) g_variant_unref(reply);
}

constexpr int PANEL = 32; // the panel's height, along the top of the screen

} // namespace

class PanelMenu : public ::testing::Test {
protected:
  // A returning user: no welcome window in front, so the pet sees a session as seen when nothing is.
  PanelMenu() : home(QUILLO_BUILD_WEB) { saveState({{"welcomed", "0"}}); }

  // A desktop with openbox and the panel made by `start`.
  void open(const std::function<void()>& startPanel) {
    desktop = std::make_unique<PrivateDesktop>(true);
    ASSERT_TRUE(desktop->ready());
    screen = std::make_unique<Shown>(desktop->display);
    startPanel();
  }

  // xfce4-panel with nothing but its status tray, in the colour `ground`, along the top of the screen.
  void startXfce(uint32_t ground) {
    auto config = home.root / "config";
    char rgba[256];
    std::snprintf(rgba, sizeof rgba, R"(<value type="double" value="%.4f"/>
        <value type="double" value="%.4f"/>
        <value type="double" value="%.4f"/>)",
                  (ground >> 16 & 0xff) / 255.0, (ground >> 8 & 0xff) / 255.0, (ground & 0xff) / 255.0);
    home.write(config / "xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml",
               std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="background-style" type="uint" value="1"/>
      <property name="background-rgba" type="array">
        )") + rgba + R"(
        <value type="double" value="1"/>
      </property>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
)");
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    activationEnvironment("XDG_CONFIG_HOME", config);
    panel = std::make_unique<Process>(std::vector<std::string>{"xfce4-panel", "--disable-wm-check"});
    ASSERT_TRUE(PrivateDesktop::until([] { return onBus("org.kde.StatusNotifierWatcher"); }, PATIENCE))
        << "the status tray never took its place on the bus";
  }

  // tint2 with nothing but its tray, in the colour `ground`, along the top of the screen. No status tray
  // on the bus: the program falls back on a tray icon.
  void startTint2(uint32_t ground) {
    char colour[8];
    std::snprintf(colour, sizeof colour, "#%06x", ground);
    auto config = home.write("tint2rc", std::string("rounded = 0\nborder_width = 0\nbackground_color = ") + colour +
                                            R"( 100
border_color = #000000 0
panel_items = S
panel_size = 100% 32
panel_position = top center horizontal
panel_background_id = 1
systray_background_id = 0
systray_padding = 4 4 4
systray_icon_size = 24
)");
    panel = std::make_unique<Process>(std::vector<std::string>{"tint2", "-c", config.string()});
  }

  // Starts quillo (in a GTK theme of its own when one is given) and waits for its icon on the panel,
  // drawn over the panel's `ground` colour.
  Box startQuillo(uint32_t ground, const char* theme = nullptr) {
    if (theme) setenv("GTK_THEME", theme, 1);
    // Claude's log folder is there from the start (a session comes later): its files are followed at once.
    fs::create_directories(home.home() / ".claude/projects");
    // Its warnings too, with what it prints.
    quillo = std::make_unique<Process>(std::vector<std::string>{"sh", "-c", "exec \"$0\" 2>&1", QUILLO_BINARY});
    EXPECT_TRUE(quillo->waitFor("[lang] en")) << quillo->all();
    Box icon;
    // The icon stands still once the panel has laid it out.
    Box last;
    PrivateDesktop::until(
        [&] {
          icon = screen->differing({0, 2, 1280, PANEL - 4}, ground);
          bool still = !icon.empty() && icon.x == last.x && icon.width == last.width && icon.height >= 8;
          last = icon;
          return still;
        },
        PATIENCE);
    return icon;
  }

  // Clicks the icon with a button, waits for the menu and keeps a picture of it; empty when none opened.
  Box click(const Box& icon, int button, const std::string& picture) {
    xdotool(
        {"mousemove", std::to_string(icon.middleX()), std::to_string(icon.middleY()), "click", std::to_string(button)});
    Box menu;
    PrivateDesktop::until([&] { return !(menu = screen->menu()).empty(); }, PATIENCE);
    if (menu.empty()) return menu;
    // Drawn once it has stood still a moment.
    Box shown = {std::max(0, menu.x - 40), 0, std::min(1280 - std::max(0, menu.x - 40), menu.width + 80),
                 menu.y + menu.height + 10};
    std::vector<uint32_t> before;
    PrivateDesktop::until(
        [&] {
          auto now = screen->pixels(menu);
          bool same = now == before;
          before = now;
          return same;
        },
        PATIENCE);
    screen->save(shown, fs::path(QUILLO_BUILD_DIR) / "tests" / "panels" / (picture + ".png"));
    return menu;
  }

  // Chooses the first item of the open menu that has an action, with the keyboard, once the menu holds
  // it (keys pressed before go elsewhere): Down, and Return once a row shows selected.
  void chooseFirst(const Box& menu) {
    EXPECT_TRUE(PrivateDesktop::until([&] { return screen->keyboardHeld(); }, PATIENCE))
        << "the menu never took the keys";
    auto before = screen->pixels(menu);
    xdotool({"key", "Down"});
    EXPECT_TRUE(PrivateDesktop::until([&] { return screen->pixels(menu) != before; }, PATIENCE))
        << "no row was selected";
    xdotool({"key", "Return"});
    PrivateDesktop::until([&] { return screen->menu().empty(); }, PATIENCE);
  }

  bool petHidden() {
    auto state = loadState();
    return state.contains("petHidden") && state["petHidden"] == true;
  }

  // The session log of one Claude session in the test's home, in a project whose name has an underscore.
  fs::path log() const {
    return home.home() / ".claude/projects/-w-web-shop/11111111-1111-4111-8111-111111111111.jsonl";
  }
  const std::string PROMPT = std::regex_replace(ClaudeLines::PROMPT, std::regex("/w/app"), "/w/web_shop");
  static void append(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::app | std::ios::binary) << text;
  }

  // A menu opened by each button, whose first item hides the pet and then shows it again. Each click after
  // the first comes as soon as the program tells panels that its menu changed, as a user's may.
  void clickBothButtons(const Box& icon, const std::string& panel, bool exported) {
    struct Case {
      int button;
      bool hiddenAfter;
    };
    // The exported "Show Pet" as a panel reads it: the same item throughout, its check mark on while the
    // pet shows (a panel fetches a new item anew, and a click meanwhile opens nothing).
    int showPet = -1;
    auto exportedShowPet = [&](bool shown) {
      auto menu = exportedMenu();
      const Exported* item = menu ? menu->find("Show Pet") : nullptr;
      if (!item || item->toggleType != "checkmark" || item->toggleState != (shown ? 1 : 0)) return false;
      if (showPet < 0) showPet = item->id;
      EXPECT_EQ(item->id, showPet) << "a new item";
      return true;
    };
    if (exported) {
      EXPECT_TRUE(PrivateDesktop::until([&] { return exportedShowPet(true); }, PATIENCE));
    }
    MenuChanges changes;
    for (Case c : {Case{1, true}, Case{3, false}}) {
      std::string name = panel + (c.button == 1 ? "-left" : "-right");
      Box menu = click(icon, c.button, name);
      ASSERT_FALSE(menu.empty()) << name << ": no menu opened\n" << quillo->all();
      // Sessions, the text for no recent sessions, Show Pet, Switch Character, Size, Sound, Check for Updates, the
      // community, Settings and Quit: ten rows and three lines.
      EXPECT_GT(menu.height, 10 * 18) << name;
      EXPECT_LE(menu.y, PANEL + 10) << name << ": the menu opens by the panel";
      if (exported) {
        EXPECT_TRUE(exportedShowPet(c.hiddenAfter)) << name << ": the exported menu reads as before";
      }
      changes.heard = false;
      chooseFirst(menu);
      EXPECT_TRUE(PrivateDesktop::until([&] { return petHidden() == c.hiddenAfter; }, PATIENCE))
          << name << ": \"Show Pet\" was not chosen";
      EXPECT_TRUE(
          PrivateDesktop::until([&] { return screen->showing("Quillo", 100) != c.hiddenAfter; }, PATIENCE))
          << name;
      if (exported) {
        EXPECT_TRUE(PrivateDesktop::until([&] { return changes.heard.load(); }, PATIENCE))
            << name << ": panels were never told of the change";
      }
    }
    // The menu that a panel shows over the bus reads so from its next opening.
    if (exported) {
      EXPECT_TRUE(PrivateDesktop::until([&] { return exportedShowPet(true); }, PATIENCE))
          << "the exported menu still reads as before";
    }
  }

  // The badge shows on the panel while a session waits, and goes when it is answered; `whileWaiting`
  // runs while it waits.
  void badgeFollowsTheSession(const Box& icon, uint32_t ground, const std::string& name,
                              const std::function<void()>& whileWaiting = nullptr) {
    home.write(log(), PROMPT + "\n");
    EXPECT_EQ(screen->red(icon), 0);
    append(log(), ClaudeLines::QUESTION + "\n");
    Box around = {std::max(0, icon.x - 4), 0, icon.width + 8, PANEL};
    EXPECT_TRUE(PrivateDesktop::until([&] { return screen->red(around) > 10; }, PATIENCE)) << "no badge";
    EXPECT_FALSE(screen->differing(around, ground).empty());
    screen->save({0, 0, std::min(1280, icon.x + icon.width + 40), PANEL},
                 fs::path(QUILLO_BUILD_DIR) / "tests" / "panels" / (name + "-badge.png"));
    if (whileWaiting) whileWaiting();
    append(log(), ClaudeLines::RESULT + "\n" + ClaudeLines::STOP + "\n");
    EXPECT_TRUE(PrivateDesktop::until([&] { return screen->red(around) == 0; }, PATIENCE))
        << "the badge stays";
  }

  TempHome home;
  std::unique_ptr<PrivateDesktop> desktop;
  std::unique_ptr<Shown> screen;
  std::unique_ptr<Process> xfconf, panel, quillo;
};

// xfce4-panel's status tray, dark: the menu it shows over the bus, its check items, and a session's row.
TEST_F(PanelMenu, OpensInXfcePanelsStatusTray) {
  const uint32_t ground = 0x1a1a1a;
  open([&] { startXfce(ground); });
  if (HasFatalFailure()) return;
  Box icon = startQuillo(ground);
  ASSERT_FALSE(icon.empty()) << "no icon on the panel\n" << quillo->all();
  EXPECT_LE(icon.height, PANEL);
  clickBothButtons(icon, "xfce", true);

  // Every size is a check item, on or off, and exactly one is on.
  auto menu = exportedMenu();
  ASSERT_TRUE(menu);
  std::function<const Exported*(const Exported&)> sizes = [&](const Exported& item) -> const Exported* {
    for (auto& child : item.children) {
      if (child.label == "100%") return &item;
      if (auto* found = sizes(child)) return found;
    }
    return nullptr;
  };
  const Exported* size = sizes(*menu);
  ASSERT_TRUE(size);
  int on = 0;
  for (auto& item : size->children) {
    EXPECT_EQ(item.toggleType, "checkmark") << item.label;
    on += item.toggleState == 1;
  }
  EXPECT_EQ(on, 1);

  badgeFollowsTheSession(icon, ground, "xfce", [&] {
    // The waiting session's row reaches the panel on one line, its underscore kept, with Claude's icon.
    const std::string row = "web__shop\u2003Claude\u2003";
    std::optional<Exported> now;
    const Exported* item = nullptr;
    EXPECT_TRUE(PrivateDesktop::until(
        [&] {
          now = exportedMenu();
          return (item = now ? now->find(row) : nullptr) != nullptr;
        },
        PATIENCE))
        << "no row for the session in the exported menu";
    if (!item) return;
    EXPECT_EQ(item->label.find('\t'), std::string::npos) << item->label;
    EXPECT_GT(item->label.size(), row.size()) << "the status follows";
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(item->icon.data()), item->icon.size(), nullptr);
    gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* picture = gdk_pixbuf_loader_get_pixbuf(loader);
    EXPECT_TRUE(picture) << "no icon with the row";
    if (picture) {
      int width = gdk_pixbuf_get_width(picture), height = gdk_pixbuf_get_height(picture);
      int stride = gdk_pixbuf_get_rowstride(picture), channels = gdk_pixbuf_get_n_channels(picture);
      int claude = 0;
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          const guchar* p = gdk_pixbuf_get_pixels(picture) + y * stride + x * channels;
          claude += std::abs(p[0] - 0xd9) < 8 && std::abs(p[1] - 0x77) < 8 && std::abs(p[2] - 0x57) < 8 &&
                    (channels < 4 || p[3] > 200);
        }
      EXPECT_GE(width, 12);
      EXPECT_GT(claude, width * height / 4) << "the icon is Claude's";
    }
    g_object_unref(loader);
    // What the panel shows of it, for a person to look at.
    EXPECT_FALSE(click(icon, 1, "xfce-session").empty());
    xdotool({"key", "Escape"});
    PrivateDesktop::until([&] { return screen->menu().empty(); }, PATIENCE);
  });
}

// tint2's tray, light: it embeds the program's own tray icon, which pops the menu up itself.
TEST_F(PanelMenu, OpensInTint2sTray) {
  const uint32_t ground = 0xe8e8e8;
  open([&] { startTint2(ground); });
  if (HasFatalFailure()) return;
  Box icon = startQuillo(ground);
  ASSERT_FALSE(icon.empty()) << "no icon in the tray\n" << quillo->all();
  EXPECT_FALSE(onBus("org.kde.StatusNotifierWatcher"));
  clickBothButtons(icon, "tint2", false);
  badgeFollowsTheSession(icon, ground, "tint2", [&] {
    // The tray icon's own menu shows the session's row in its columns, for a person to look at.
    EXPECT_FALSE(click(icon, 1, "tint2-session").empty());
    xdotool({"key", "Escape"});
    PrivateDesktop::until([&] { return screen->menu().empty(); }, PATIENCE);
  });
  // Nothing went wrong on the way, as GTK sees it.
  quillo->waitFor("\x01", 0.2); // what it has printed so far
  EXPECT_EQ(quillo->all().find("CRITICAL"), std::string::npos) << quillo->all();
}

// The icon on a black and on a white panel, whatever the program's own theme (each panel with the theme
// that reads least on it, a light one on the black panel): it stands out from the panel, in the screen's
// own pixels.
struct PanelCase {
  const char* panel; // "xfce" or "tint2"
  uint32_t ground;
  const char* theme; // the program's GTK theme
};

void PrintTo(const PanelCase& c, std::ostream* out) {
  *out << c.panel << (c.ground ? " white" : " black") << ", " << c.theme;
}

class PanelIcon : public PanelMenu, public ::testing::WithParamInterface<PanelCase> {};

TEST_P(PanelIcon, StandsOutFromThePanel) {
  auto [kind, ground, theme] = GetParam();
  std::string name = std::string(kind) + (ground ? "-white" : "-black");
  open([&] { kind == std::string("xfce") ? startXfce(ground) : startTint2(ground); });
  if (HasFatalFailure()) return;
  Box icon = startQuillo(ground, theme);
  ASSERT_FALSE(icon.empty()) << name << ": no icon\n" << quillo->all();
  EXPECT_GE(icon.height, 10) << name;
  // A tray icon takes the shade of the panel around it a moment after it is embedded. Where the panel
  // tells nothing of its colour, the icon's outline stands out as well as its face.
  double share = 0;
  bool standsOut =
      PrivateDesktop::until([&] { return (share = screen->standingOut(icon, ground)) >= 0.25; }, PATIENCE);
  screen->save({0, 0, std::min(1280, icon.x + icon.width + 40), PANEL},
               fs::path(QUILLO_BUILD_DIR) / "tests" / "panels" / (name + "-icon.png"));
  EXPECT_TRUE(standsOut) << name << ": " << share * 100 << " % of the icon stands out";
}

INSTANTIATE_TEST_SUITE_P(BlackAndWhite, PanelIcon,
                         ::testing::Values(PanelCase{"xfce", 0x000000, "Adwaita"},
                                           PanelCase{"xfce", 0xffffff, "Adwaita:dark"},
                                           PanelCase{"tint2", 0x000000, "Adwaita"},
                                           PanelCase{"tint2", 0xffffff, "Adwaita:dark"}),
                         [](const ::testing::TestParamInfo<PanelCase>& info) {
                           return std::string(info.param.panel) + (info.param.ground ? "White" : "Black");
                         });
