/*
 * Builds the settings window's content: a notebook of four scrolled pages whose widgets mirror the
 * model. Every widget that shows model data registers a show closure through `bind`. The closure
 * runs once at once, and again in each `refresh`, which the model's `changed` signal starts. While
 * `updating` is true, handlers fired by these programmatic changes do not write back. User edits
 * go out through `model.actions`, the model's setters, or directly to Chat, Updates or the state
 * file. The model then reloads and the view redraws from it.
 */
#include "settings/SettingsView.h"

#include <algorithm>
#include <cmath>

#include "characters/Pets.h"
#include "core/Globals.h"
#include "core/State.h"
#include "platform/desktop/AppIcon.h"
#include "shell/AgentIcons.h"
#include "sessions/Signals.h"
#include "sessions/agents/AgentTable.h"
#include "settings/Support.h"
#include "settings/WrapBox.h"
#include "bundle/Updates.h"
#include "sessions/Chat.h"

const std::vector<SettingsView::Tab> SettingsView::TABS{
    {"general", "settings.general", "preferences-system-symbolic"},
    {"sounds", "settings.sounds", "audio-volume-medium-symbolic"},
    {"sessions", "settings.sessions", "view-list-symbolic"},
    {"about", "settings.about", "help-about-symbolic"},
};

namespace {

// The callout size of explanatory lines, the accent colour of a found update, the orange warning sign.
const char* STYLE = R"(
.quillo-hint { font-size: 0.9em; }
.quillo-accent { color: @theme_selected_bg_color; }
.quillo-warning { color: #f57900; }
.quillo-compact button { padding-left: 8px; padding-right: 8px; }
)";

void addStyle() {
  static bool added = [] {
    auto css = Gtk::CssProvider::create();
    css->load_from_data(STYLE);
    Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), css,
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    return true;
  }();
  (void)added;
}

std::string percent(double scale) { return std::to_string(static_cast<int>(std::floor(scale * 100))) + "%"; }

} // namespace

SettingsView::SettingsView(SettingsModel& model) : Gtk::Box(Gtk::ORIENTATION_VERTICAL), model(model) {
  addStyle();
  set_name("settings");
  set_size_request(WIDTH, HEIGHT);
  set_border_width(18);
  // `updating` stays true through construction until the final `refresh` clears it. Switch, picker
  // and page signals raised while the pages are built and shown therefore reach neither the model
  // nor the actions.
  updating = true;
  Gtk::Widget* pages[] = {&general(), &soundsTab(), &sessions(), &about()};
  for (size_t i = 0; i < TABS.size(); ++i) {
    auto& label = make<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 5);
    label.pack_start(make<Gtk::Image>(TABS[i].icon, Gtk::ICON_SIZE_MENU), false, false);
    label.pack_start(text(TABS[i].label), false, false);
    label.show_all();
    // The content keeps its fixed size: a page taller than the window (a long translation, the chat
    // warning) scrolls rather than growing the window.
    auto& scroller = make<Gtk::ScrolledWindow>();
    scroller.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller.add(*pages[i]);
    tabs.append_page(scroller, label);
  }
  // Only a page the user chooses is recorded in `model.tab`; switches made by `bind` or by
  // `show_all` happen while `updating` is set.
  tabs.signal_switch_page().connect([this](Gtk::Widget*, guint index) {
    if (!updating && index < TABS.size()) this->model.tab.set(TABS[index].tag);
  });
  pack_start(tabs, true, true);
  // A tab name that matches no page leaves the current page as it is.
  bind([this] {
    for (size_t i = 0; i < TABS.size(); ++i)
      if (TABS[i].tag == this->model.tab()) tabs.set_current_page(static_cast<int>(i));
  });
  // The connection is kept so the destructor can cut it, and a model that outlives the view then
  // never calls into it.
  modelChanged = model.changed.connect([this] { refresh(); });
  // Pages that become visible make the notebook switch pages: that is not the user choosing a tab.
  show_all();
  refresh();
}

SettingsView::~SettingsView() { modelChanged.disconnect(); }

void SettingsView::get_preferred_width_vfunc(int& minimum, int& natural) const {
  Gtk::Box::get_preferred_width_vfunc(minimum, natural);
  // GTK adds the border around what this answers.
  natural = std::max(minimum, WIDTH - 2 * static_cast<int>(get_border_width()));
}

// Shows run in the order they were bound. A label's text is therefore set before any later closure
// reads it, such as the accessible name that `names` copies.
void SettingsView::refresh() {
  updating = true;
  for (auto& show : shows)
    show();
  updating = false;
}

// Running `show` at once means a widget starts filled from the model, not only after the first
// change.
void SettingsView::bind(std::function<void()> show) {
  show();
  shows.push_back(std::move(show));
}

Gtk::Box& SettingsView::page(const std::string& tag) {
  auto& box = make<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  box.set_name(tag);
  box.set_margin_start(22);
  box.set_margin_end(22);
  box.set_margin_top(18);
  box.set_margin_bottom(18);
  box.set_valign(Gtk::ALIGN_START);
  box.set_halign(Gtk::ALIGN_FILL);
  return box;
}

// The label's name is its key, and its text is looked up again on every refresh, so a language
// change retitles it.
Gtk::Label& SettingsView::text(const std::string& key) {
  auto& label = make<Gtk::Label>();
  label.set_name(key);
  label.set_xalign(0);
  bind([this, &label, key] { label.set_text(model.s(key)); });
  return label;
}

Gtk::Label& SettingsView::hint(const std::string& key) {
  auto& label = text(key);
  label.set_line_wrap(true);
  label.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  // A small natural width lets the line take the page's width and wrap there, never widen the window.
  label.set_max_width_chars(1);
  label.set_hexpand(true);
  label.get_style_context()->add_class("dim-label");
  label.get_style_context()->add_class("quillo-hint");
  return label;
}

// The fixed 110-pixel label width lines up the controls of consecutive rows. `control`, when
// given, is the widget the label names when `content` only wraps it, as the volume box wraps its
// slider.
Gtk::Box& SettingsView::row(const std::string& labelKey, Gtk::Widget& content, Gtk::Widget* control) {
  auto& box = make<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  auto& label = text(labelKey);
  label.set_size_request(110, -1);
  box.pack_start(label, false, false);
  content.set_valign(Gtk::ALIGN_CENTER);
  box.pack_start(content, false, false);
  names(label, control ? *control : content);
  return box;
}

void SettingsView::names(Gtk::Label& label, Gtk::Widget& control) {
  // The link is the labelled-by relation; the name is what a screen reader says first (a switch has
  // none of its own, a picker would say its choice).
  label.set_mnemonic_widget(control);
  // This closure is bound after the label's own text closure, so it copies the text already
  // translated in the same refresh.
  bind([&label, &control] { control.get_accessible()->set_name(label.get_text()); });
}

Gtk::Separator& SettingsView::divider() { return make<Gtk::Separator>(Gtk::ORIENTATION_HORIZONTAL); }

// `on` feeds the switch on each refresh, and `toggled` receives only changes made while `updating`
// is false.
Gtk::Switch& SettingsView::switchOf(const std::string& name, std::function<bool()> on,
                                    std::function<void(bool)> toggled) {
  auto& control = make<Gtk::Switch>();
  control.set_name(name);
  control.set_valign(Gtk::ALIGN_CENTER);
  bind([&control, on] { control.set_active(on()); });
  control.property_active().signal_changed().connect([this, &control, toggled] {
    if (!updating) toggled(control.get_active());
  });
  return control;
}

Gtk::Switch& SettingsView::switchIn(const std::string& name, const std::string& key,
                                    const Published<Switches>& switches,
                                    std::function<void(const Switches&)> SettingsActions::*save) {
  // A key missing from the map counts as on. A toggle copies the whole map, sets one key and hands
  // the full map to the action that `save` points to. The switch's own value comes back only
  // through the model's next load.
  return switchOf(
      name,
      [&switches, key] {
        auto on = switches().find(key);
        return on == switches().end() || on->second;
      },
      [this, &switches, key, save](bool on) {
        auto changed = switches();
        changed[key] = on;
        (model.actions.*save)(changed);
      });
}

// `naming` is passed when `label` is no Label itself, as with the agent rows, where the label is a
// box of an icon and a name.
Gtk::Box& SettingsView::toggle(Gtk::Widget& label, Gtk::Switch& control, Gtk::Label* naming) {
  auto& box = make<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  if (!naming) naming = dynamic_cast<Gtk::Label*>(&label);
  if (naming) names(*naming, control);
  // The text takes the width and the switch sits at the end, so the switches of a page line up; a long
  // text wraps.
  label.set_hexpand(true);
  if (auto* words = dynamic_cast<Gtk::Label*>(&label)) words->set_line_wrap(true);
  box.pack_start(label, true, true);
  box.pack_end(control, false, false);
  return box;
}

// The button's text is looked up again on each refresh; `pressed` is connected once, as given.
Gtk::Button& SettingsView::button(const std::string& key, std::function<void()> pressed) {
  auto& control = make<Gtk::Button>();
  control.set_name(key);
  bind([this, &control, key] { control.set_label(model.s(key)); });
  control.signal_clicked().connect(std::move(pressed));
  return control;
}

Gtk::Widget& SettingsView::general() {
  auto& box = page("general");
  box.pack_start(toggle(text("settings.login"), switchOf(
                                                    "settings.login", [this] { return model.login(); },
                                                    [this](bool on) { model.setLogin(on); })),
                 false, false);
  auto& approve = hint("settings.loginApprove");
  auto& open = button("settings.loginOpen", [this] { model.openLoginItems(); });
  open.set_halign(Gtk::ALIGN_START);
  box.pack_start(approve, false, false);
  box.pack_start(open, false, false);
  // Both stay hidden unless the login item needs approval. `set_no_show_all` keeps the
  // constructor's `show_all` from overriding that.
  bind([this, &approve, &open] {
    approve.set_visible(model.loginNeedsApproval());
    open.set_visible(model.loginNeedsApproval());
  });
  approve.set_no_show_all(true);
  open.set_no_show_all(true);

  box.pack_start(toggle(text("menu.showPet"), switchOf(
                                                  "menu.showPet", [this] { return model.petVisible(); },
                                                  [this](bool on) { model.actions.setPetVisible(on); })),
                 false, false);
  box.pack_start(divider(), false, false);

  auto& size = make<Gtk::ComboBoxText>();
  size.set_name("menu.size");
  for (double scale : SCALES)
    size.append(percent(scale));
  // A scale equal to none of SCALES selects nothing, which leaves the picker as it was.
  bind([this, &size] {
    for (size_t i = 0; i < SCALES.size(); ++i)
      if (SCALES[i] == model.scale()) size.set_active(static_cast<int>(i));
  });
  size.signal_changed().connect([this, &size] {
    // The row number is -1 when nothing is selected, and such a change is ignored.
    int chosen = size.get_active_row_number();
    if (!updating && chosen >= 0) model.actions.setScale(SCALES[static_cast<size_t>(chosen)]);
  });
  box.pack_start(row("menu.size", size), false, false);

  auto& language = make<Gtk::ComboBoxText>();
  language.set_name("menu.language");
  // The whole list is rebuilt on each refresh because its first item is translated. The removals
  // and appends fire `changed` while `updating` is set, and the handler below ignores them.
  bind([this, &language] {
    // The first item follows the system; the others are the languages in their own words.
    language.remove_all();
    language.append(model.s("menu.languageSystem"));
    for (auto& code : LANGS) {
      auto table = locale(code);
      auto name = table.find("lang.name");
      language.append(name == table.end() ? code : name->second);
    }
    // Row 0 is the system item, so LANGS[i] sits at row i + 1. An empty or unlisted language
    // selects row 0.
    int selected = 0;
    for (size_t i = 0; i < LANGS.size(); ++i)
      if (LANGS[i] == model.lang()) selected = static_cast<int>(i) + 1;
    language.set_active(selected);
  });
  language.signal_changed().connect([this, &language] {
    int chosen = language.get_active_row_number();
    if (updating || chosen < 0) return;
    if (chosen == 0) {
      model.actions.setLang(std::nullopt);
    } else if (static_cast<size_t>(chosen) <= LANGS.size()) {
      model.actions.setLang(LANGS[static_cast<size_t>(chosen) - 1]);
    }
  });
  box.pack_start(row("menu.language", language), false, false);

  box.pack_start(row("menu.pet", button("menu.gallery", [this] { model.actions.openGallery(); })), false,
                 false);
  return box;
}

Gtk::Widget& SettingsView::soundsTab() {
  auto& box = page("sounds");
  // One line per kind, 300 wide: the texts in one column at the left, the switches and the play buttons
  // each in a column of their own at the right.
  auto& lines = make<Gtk::Grid>();
  lines.set_name("soundLines");
  lines.set_size_request(300, -1);
  lines.set_halign(Gtk::ALIGN_START);
  lines.set_row_spacing(12);
  lines.set_column_spacing(12);
  int line = 0;
  for (auto& kind : SOUND_KINDS) {
    auto& label = text("sound." + kind);
    label.set_hexpand(true);
    auto& control = switchIn("sound." + kind, kind, model.sounds, &SettingsActions::setSounds);
    // Here the label and switch sit in separate cells rather than in a `toggle`, so the label is
    // tied to its switch explicitly.
    names(label, control);
    auto& play = make<Gtk::Button>();
    play.set_name("preview." + kind);
    auto& inside = make<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
    inside.pack_start(make<Gtk::Image>("media-playback-start-symbolic", Gtk::ICON_SIZE_BUTTON), false, false);
    auto& words = make<Gtk::Label>();
    inside.pack_start(words, false, false);
    play.add(inside);
    play.set_valign(Gtk::ALIGN_CENTER);
    bind([this, &play, &words] {
      words.set_text(model.s("settings.preview"));
      play.set_tooltip_text(model.s("settings.preview"));
    });
    play.signal_clicked().connect([this, kind] { model.actions.previewSound(kind); });
    lines.attach(label, 0, line);
    lines.attach(control, 1, line);
    lines.attach(play, 2, line);
    ++line;
  }
  box.pack_start(lines, false, false);
  box.pack_start(divider(), false, false);

  auto& volume = make<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  auto& low = make<Gtk::Image>("audio-volume-low-symbolic", Gtk::ICON_SIZE_MENU);
  auto& high = make<Gtk::Image>("audio-volume-high-symbolic", Gtk::ICON_SIZE_MENU);
  low.get_style_context()->add_class("dim-label");
  high.get_style_context()->add_class("dim-label");
  // The range is 0 to 1, with steps of 0.01 and pages of 0.1, and it starts at the model's default
  // of 0.8.
  auto& slider = make<Gtk::Scale>(Gtk::Adjustment::create(0.8, 0, 1, 0.01, 0.1), Gtk::ORIENTATION_HORIZONTAL);
  slider.set_name("settings.volume");
  slider.set_draw_value(false);
  slider.set_size_request(180, -1);
  volume.pack_start(low, false, false);
  volume.pack_start(slider, false, false);
  volume.pack_start(high, false, false);
  bind([this, &slider] { slider.set_value(model.volume()); });
  // Dragging moves only the model; the pet hears the volume, and a sample of it, when the slider is let go.
  slider.signal_value_changed().connect([this, &slider] {
    if (updating) return;
    volumeEdited = true;
    // Setting the model fires a refresh that sets the slider back to the same value. That happens
    // with `updating` true, so it does not loop.
    model.volume.set(slider.get_value());
  });
  auto released = [this](GdkEvent*) {
    // `std::exchange` reads and clears the flag together. Only the first release after an edit
    // applies the volume and plays a sample, and releases without an edit do nothing.
    if (std::exchange(volumeEdited, false)) {
      model.actions.setVolume(model.volume());
      model.actions.previewSound("done");
    }
    // Answering false lets GTK go on handling the release itself.
    return false;
  };
  slider.signal_button_release_event().connect(
      [released](GdkEventButton* e) { return released(reinterpret_cast<GdkEvent*>(e)); });
  // The key release covers volume changes made with the keyboard.
  slider.signal_key_release_event().connect(
      [released](GdkEventKey* e) { return released(reinterpret_cast<GdkEvent*>(e)); });
  box.pack_start(row("settings.volume", volume, &slider), false, false);
  box.pack_start(hint("settings.soundsHint"), false, false);
  return box;
}

Gtk::Widget& SettingsView::sessions() {
  auto& box = page("sessions");
  auto& rangeLabel = text("settings.range");
  box.pack_start(rangeLabel, false, false);
  auto& range = make<Gtk::ComboBoxText>();
  range.set_name("settings.range.picker");
  range.set_halign(Gtk::ALIGN_START);
  names(rangeLabel, range);
  // The picker is rebuilt on each refresh because its labels are translated spans. A `minutes`
  // value not in RANGES leaves nothing selected.
  bind([this, &range] {
    range.remove_all();
    for (int minutes : RANGES)
      range.append(model.span(minutes));
    for (size_t i = 0; i < RANGES.size(); ++i)
      if (RANGES[i] == model.minutes()) range.set_active(static_cast<int>(i));
  });
  range.signal_changed().connect([this, &range] {
    int chosen = range.get_active_row_number();
    // This writes "listMinutes" directly, as `setMinutes` does.
    if (!updating && chosen >= 0) saveState({{"listMinutes", RANGES[static_cast<size_t>(chosen)]}});
  });
  box.pack_start(range, false, false);
  box.pack_start(hint("settings.rangeHint"), false, false);
  box.pack_start(divider(), false, false);

  box.pack_start(text("settings.agents"), false, false);
  for (auto& agent : AgentTable::all()) {
    // The id is copied so the closures below can keep it after the loop moves on.
    std::string id = agent.id;
    auto& label = make<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
    auto& icon = make<Gtk::Image>();
    icon.set_name("agent.icon." + id);
    icon.set_size_request(14, 14);
    // Black art follows the text colour, which is known only once the icon is styled in its window (an
    // icon without a parent has GTK's initial white): drawn again whenever its style or scale changes.
    auto draw = [&icon, id] {
      bool dark = AgentIcons::dark(icon.get_style_context());
      int scale = icon.get_scale_factor();
      auto image = AgentIcons::icon(id, 14, dark, scale);
      // An agent without art gets a dot in LABEL_COLOR, so every row keeps a 14-pixel mark.
      if (!image) image = AgentIcons::dot(14, LABEL_COLOR, dark, scale);
      icon.set(Gdk::Cairo::create_surface_from_pixbuf(image, scale));
    };
    icon.signal_style_updated().connect(draw);
    icon.property_scale_factor().signal_changed().connect(draw);
    label.pack_start(icon, false, false);
    auto& name = make<Gtk::Label>(agent.product);
    name.set_name("agent.name." + id);
    label.pack_start(name, false, false);
    // `&name` is passed as the naming label because `label` is a box; the switch is then announced
    // by the product name.
    box.pack_start(toggle(label, switchIn("agent." + id, id, model.agents, &SettingsActions::setAgents), &name),
                   false, false);
  }
  box.pack_start(hint("settings.agentsHint"), false, false);
  box.pack_start(divider(), false, false);

  box.pack_start(toggle(text("settings.chat"), switchOf(
                                                   "settings.chat", [this] { return model.chatOn(); },
                                                   [](bool on) { Chat::set(on); })),
                 false, false);
  box.pack_start(hint("settings.chatHint"), false, false);
  auto& warning = make<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  warning.set_name("chatWarning");
  auto& sign = make<Gtk::Image>("dialog-warning-symbolic", Gtk::ICON_SIZE_MENU);
  sign.get_style_context()->add_class("quillo-warning");
  warning.pack_start(sign, false, false);
  auto& needs = text("settings.chatNeedsAccess");
  needs.set_line_wrap(true);
  needs.set_max_width_chars(1);
  needs.set_hexpand(true);
  warning.pack_start(needs, true, true);
  // The row is shown and hidden as a whole; its own items are always on.
  sign.show();
  needs.show();
  auto& access = button("settings.chatOpenAccess", [] { Chat::openAccessibilitySettings(); });
  access.set_halign(Gtk::ALIGN_START);
  box.pack_start(warning, false, false);
  box.pack_start(access, false, false);
  warning.set_no_show_all(true);
  access.set_no_show_all(true);
  bind([this, &warning, &access] {
    // The warning and its button appear only when chat watching is on and its access is not
    // granted.
    bool shown = model.chatOn() && !model.chatAllowed();
    warning.set_visible(shown);
    access.set_visible(shown);
  });
  return box;
}

Gtk::Widget& SettingsView::about() {
  auto& box = page("about");
  auto& head = make<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 14);
  auto& icon = make<Gtk::Image>();
  icon.set_name("appIcon");
  // Without an image the size request still reserves the 64-pixel square, so the names do not
  // shift.
  if (auto image = AppIcon::image(64)) icon.set(image);
  icon.set_size_request(64, 64);
  head.pack_start(icon, false, false);
  auto& names = make<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  names.set_valign(Gtk::ALIGN_CENTER);
  auto& product = make<Gtk::Label>();
  product.set_name("product");
  product.set_markup("<span size='x-large' weight='bold'>Quillo</span>");
  product.set_xalign(0);
  names.pack_start(product, false, false);
  auto& version = make<Gtk::Label>();
  version.set_name("settings.version");
  version.set_xalign(0);
  version.get_style_context()->add_class("dim-label");
  bind([this, &version] { version.set_text(model.s("settings.version", {{"v", Pets::appVersion()}})); });
  names.pack_start(version, false, false);
  head.pack_start(names, false, false);
  box.pack_start(head, false, false);

  auto& updates = make<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  updates.pack_start(toggle(text("updates.auto"), switchOf(
                                                      "updates.auto", [this] { return model.autoUpdate(); },
                                                      [this](bool on) { model.setAutoUpdate(on); })),
                     true, true);
  auto& check = make<Gtk::Button>();
  check.set_name("update");
  check.set_can_default(true);
  updateButton = &check;
  bind([this, &check] {
    // Once an update is known the button offers to install that version; otherwise it offers a
    // check.
    check.set_label(model.update() ? model.s("updates.install", {{"v", *model.update()}})
                                   : model.s("menu.checkUpdates"));
  });
  // A click calls `check` whichever label is shown.
  check.signal_clicked().connect([] { Updates::shared().check(); });
  updates.pack_end(check, false, false);
  box.pack_start(updates, false, false);

  auto& status = make<Gtk::Label>();
  status.set_name("updateStatus");
  status.set_xalign(0);
  status.get_style_context()->add_class("quillo-hint");
  bind([this, &status] {
    auto style = status.get_style_context();
    // The classes are swapped each time, so exactly one of the accent and dimmed styles applies to
    // the status line.
    if (model.update()) {
      status.set_text(model.s("updates.found", {{"v", *model.update()}}));
      style->remove_class("dim-label");
      style->add_class("quillo-accent");
    } else {
      status.set_text(model.checked());
      style->remove_class("quillo-accent");
      style->add_class("dim-label");
    }
  });
  box.pack_start(status, false, false);

  // The four buttons go on as many lines as their texts need.
  auto& links = make<WrapBox>(8);
  links.set_name("links");
  links.get_style_context()->add_class("quillo-compact");
  links.add(button("settings.site", [] { Support::openLink(Support::site); }));
  links.add(button("settings.feedback", [] { Support::report(); }));
  links.add(button("settings.showLog", [] { Support::showLog(); }));
  links.add(button("settings.welcome", [this] { model.actions.showWelcome(); }));
  box.pack_start(links, false, false);
  box.pack_start(divider(), false, false);
  // Both closing notes use `hint`, so they wrap at the page width instead of widening the window.
  box.pack_start(hint("settings.privacy"), false, false);
  box.pack_start(hint("settings.trademarks"), false, false);
  return box;
}
