// Pack files offered for install: what the dialog says and offers, what each answer does, the refusals,
// and the temporary copy that never stays. The dialog is answered from a script; one test answers the
// real GTK dialog, another the real open panel.
#include <deque>

#include "PetFixture.h"
#include "characters/PackMaker.h"
#include "platform/Paths.h"
#include "shell/InstallOffer.h"
#include "support/PrivateTemp.h"

namespace fs = std::filesystem;

namespace {

// The alerts shown, answered in turn from `answers` (none: closed without a button).
struct Script {
  std::vector<Alert> shown;
  std::deque<std::optional<size_t>> answers;
  std::optional<size_t> operator()(const Alert &alert) {
    shown.push_back(alert);
    if (answers.empty()) return std::nullopt;
    auto answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

// The folders in the temporary folder: a refused or finished offer leaves none of its own behind.
std::vector<std::string> temporaries() {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(Paths::temporary(), error), end; !error && it != end; it.increment(error))
    names.push_back(it->path().filename());
  return names;
}

} // namespace

class InstallDialog : public PetFixture {
protected:
  void SetUp() override {
    saved = Pets::KEY;
    Pets::KEY = key.publicKey;
  }
  void TearDown() override { Pets::KEY = saved; }

  // A copy of the fixture's web folder that the test may add to; gives its folder.
  fs::path ownWeb() {
    fs::path web = home.root / "web";
    fs::copy(FIXTURE_WEB, web, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    setenv("QUILLO_WEB", web.c_str(), 1);
    fillGlobals();
    return web;
  }

  // A signed pack file made from the recipe.
  fs::path packFile(const PackRecipe &recipe, const KeyPair *signer = nullptr) {
    fs::path dir =
        writePack(home.root / "made" / (recipe.id + "-" + recipe.version), recipe, signer ? signer : &key);
    fs::path file = home.root / (recipe.name + ".quillo");
    Pack::zip(dir, file);
    return file;
  }
  // An installed copy of the recipe's pack, signed with the test key.
  void installed(const PackRecipe &recipe) { writePack(Pets::installedDir() / recipe.id, recipe, &key); }
  // Offers the file with the script answering; gives the alerts shown.
  std::vector<Alert> offer(const fs::path &file, std::deque<std::optional<size_t>> answers) {
    Script script{{}, std::move(answers)};
    pet->runAlert = [&script](const Alert &alert) { return script(alert); };
    pet->offerInstall(file);
    pet->runAlert = Alert::run;
    return script.shown;
  }
  std::optional<std::string> installedVersion(const std::string &id) {
    try {
      return Pack::manifest(Pets::installedDir() / id).version;
    } catch (const std::exception &) {
      return std::nullopt;
    }
  }
  std::optional<std::string> preset() {
    auto state = loadState();
    return state.contains("preset") ? std::optional<std::string>(state["preset"]) : std::nullopt;
  }
  std::string logged() { return TempHome::read(DATA_DIR / "app.log"); }

  KeyPair key;
  Pack::Key saved{};
};

TEST_F(InstallDialog, InstallUpdateOrUse) {
  StringTable t{{"import.title", "Install {name} {version}?"},
                {"import.updateTitle", "Update {name} to {version}?"},
                {"import.installed", "{name} {version} is here"},
                {"import.official", "Signed"},
                {"import.install", "Install"},
                {"import.update", "Update"},
                {"import.use", "Use"},
                {"import.cancel", "Cancel"}};
  home.write(ownWeb() / "locales/en.json", Pet::Json(t).dump());
  struct Case {
    const char *what;
    std::optional<std::string> before; // the installed version
    std::string version;               // the pack's
    std::optional<size_t> answer;
    std::string message, button;
    std::optional<std::string> after;
    bool selected;
  };
  const Case cases[] = {
      {"new", std::nullopt, "1.0", 0, "Install Alpha 1.0?", "Install", "1.0", true},
      {"newer", "1.0", "1.2", 0, "Update Alpha to 1.2?", "Update", "1.2", true},
      {"same", "1.2", "1.2", 0, "Alpha 1.2 is here", "Use", "1.2", true},
      {"older", "1.2", "1.1", 0, "Alpha 1.1 is here", "Use", "1.2", true},
      {"new, cancelled", std::nullopt, "1.0", 1, "Install Alpha 1.0?", "Install", std::nullopt, false},
      {"newer, closed", "1.0", "1.2", std::nullopt, "Update Alpha to 1.2?", "Update", "1.0", false},
  };
  make();
  for (auto &c : cases) {
    std::error_code ignored;
    fs::remove_all(Pets::installedDir(), ignored);
    saveState({{"preset", std::nullopt}});
    if (c.before) installed({.version = *c.before});
    auto before = temporaries();
    auto shown = offer(packFile({.version = c.version}), {c.answer});
    ASSERT_EQ(shown.size(), 1u) << c.what;
    EXPECT_EQ(shown[0].message, c.message) << c.what;
    EXPECT_EQ(shown[0].informative, "✓ Signed") << c.what;
    EXPECT_EQ(shown[0].buttons, (std::vector<std::string>{c.button, "Cancel"})) << c.what;
    EXPECT_EQ(installedVersion("alpha"), c.after) << c.what;
    EXPECT_EQ(preset(), c.selected ? std::optional<std::string>("alpha") : std::nullopt) << c.what;
    EXPECT_EQ(temporaries(), before) << c.what << ": the unpacked copy is gone";
  }
  EXPECT_NE(logged().find("[pets] installed alpha 1.2\n"), std::string::npos) << logged();
}

TEST_F(InstallDialog, TheCharacterPageGetsTheNewCharacterAsFresh) {
  loaded();
  offer(packFile({}), {0});
  auto last = events().back();
  EXPECT_EQ(last[0], "pet");
  EXPECT_EQ(last[1]["id"], "alpha");
  EXPECT_EQ(last[1]["fresh"], true);
  EXPECT_EQ(page("return await pet('pet');")["id"], "alpha");
}

TEST_F(InstallDialog, Refusals) {
  writePack(ownWeb() / "pets/beta", {.id = "beta", .version = "2.0", .name = "Beta"}); // built in
  KeyPair stranger;
  fs::path broken = home.write("Broken.quillo", "not a zip archive");
  struct Case {
    const char *what;
    fs::path file;
    std::string message;
    std::string log;
  };
  const Case cases[] = {
      {"signed with another key", packFile({.name = "Other"}, &stranger), "import.invalid",
       "[pets] refused Other.quillo: "},
      {"not an archive", broken, "import.invalid", "[pets] refused Broken.quillo: "},
      {"no file", home.root / "Missing.quillo", "import.invalid", "[pets] refused Missing.quillo: "},
      {"no newer than the built-in copy", packFile({.id = "beta", .version = "2.0", .name = "Beta"}),
       "import.invalid", "[pets] refused Beta.quillo: beta is built in, at version 2.0\n"},
      {"needs a newer application", packFile({.name = "Later", .extra = {{"minApp", "99"}}}),
       "import.needsApp", ""},
  };
  make();
  for (auto &c : cases) {
    auto before = temporaries();
    auto shown = offer(c.file, {0, 0});
    ASSERT_EQ(shown.size(), 1u) << c.what;
    EXPECT_EQ(shown[0], Alert{c.message}) << c.what << ": one plain alert";
    EXPECT_FALSE(installedVersion("alpha") || installedVersion("beta")) << c.what;
    EXPECT_FALSE(preset()) << c.what;
    EXPECT_EQ(temporaries(), before) << c.what;
    if (!c.log.empty()) {
      EXPECT_NE(logged().find(c.log), std::string::npos) << c.what << "\n" << logged();
    }
  }
}

TEST_F(InstallDialog, TextsOfTheRefusalsAndTheDialog) {
  StringTable t{{"import.needsApp", "{name} needs Quillo {version}; {name} waits"},
                {"import.title", "Plain"},
                {"import.official", "official"}};
  Pack::Manifest manifest;
  manifest.id = "alpha";
  manifest.version = "1.0";
  manifest.name = {{"en", "Alpha"}, {"de", "Alfa"}};
  manifest.minApp = "99";
  EXPECT_EQ(InstallOffer::tooNew(manifest, "1.4.2", t, "de")->message, "Alfa needs Quillo 99; Alfa waits");
  manifest.minApp = "1.4.2";
  EXPECT_FALSE(InstallOffer::tooNew(manifest, "1.4.2", t, "de"));

  auto offer = InstallOffer::make(manifest, "/unpacked", std::nullopt, t, "en");
  EXPECT_EQ(offer.alert.message, "Plain");
  EXPECT_EQ(offer.alert.informative, "✓ official");
  EXPECT_FALSE(offer.alert.picture) << "no preview: the application's icon";
  manifest.description = Pack::Texts{{"en", "A cat."}};
  manifest.preview = "preview.png";
  offer = InstallOffer::make(manifest, "/unpacked", std::nullopt, t, "en");
  EXPECT_EQ(offer.alert.informative, "A cat.\n\n✓ official");
  EXPECT_EQ(offer.alert.picture, fs::path("/unpacked/preview.png"));
  manifest.preview = "../../elsewhere.png";
  EXPECT_FALSE(InstallOffer::make(manifest, "/unpacked", std::nullopt, t, "en").alert.picture)
      << "a picture only from inside the pack";
  EXPECT_TRUE(offer.installs());
}

TEST_F(InstallDialog, AFailedInstallIsShownAndSelectsNothing) {
  home.write(Pets::installedDir(), "a file where the installed packs go");
  make();
  auto before = temporaries();
  auto shown = offer(packFile({}), {0, 0});
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].message.substr(0, 14), "import.failed") << "no table: the key, nothing to fill in";
  EXPECT_FALSE(preset());
  EXPECT_EQ(temporaries(), before);
  EXPECT_NE(logged().find("[pets] install alpha failed: "), std::string::npos) << logged();

  home.write(ownWeb() / "locales/en.json", R"({"import.failed": "Could not install: {reason}"})");
  shown = offer(packFile({}), {0, 0});
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_TRUE(shown[1].message.starts_with("Could not install: ")) << shown[1].message;
  EXPECT_GT(shown[1].message.size(), 20u) << "with the reason";
}

TEST_F(InstallDialog, TheRealDialogIsAnsweredWithItsFirstButton) {
  make();
  std::string seen;
  // Answers the dialog once it shows: the default button is the first one.
  mainQueue().after(0.3, [&] {
    for (auto *window : Gtk::Window::list_toplevels()) {
      auto *dialog = dynamic_cast<Gtk::MessageDialog *>(window);
      if (!dialog || !dialog->get_visible()) continue;
      seen = dialog->property_text().get_value();
      gtk_window_activate_default(GTK_WINDOW(dialog->gobj()));
    }
  });
  auto answer = Alert::run({"Install Alpha?", "✓ Signed", {"Install", "Cancel"}});
  EXPECT_EQ(seen, "Install Alpha?");
  EXPECT_EQ(answer, 0u);
  mainQueue().after(0.3, [&] {
    for (auto *window : Gtk::Window::list_toplevels())
      if (auto *dialog = dynamic_cast<Gtk::MessageDialog *>(window); dialog && dialog->get_visible())
        dialog->response(Gtk::RESPONSE_DELETE_EVENT);
  });
  EXPECT_EQ(Alert::run({"Refused"}), std::nullopt) << "closed without a button";
}

TEST_F(InstallDialog, TheOpenPanelOffersTheChosenFile) {
  make();
  fs::path file = packFile({});
  Script script{{}, {1}};
  pet->runAlert = [&script](const Alert &alert) { return script(alert); };
  // Chooses the file in the panel once it shows, and confirms once the panel has taken the choice in.
  GtkWidget *panel = nullptr;
  std::vector<bool> shownFiles;
  Timer answer = mainQueue().every(0.2, [&] {
    if (!panel) {
      for (auto *window : Gtk::Window::list_toplevels()) {
        if (!GTK_IS_FILE_CHOOSER_DIALOG(window->gobj()) || !window->get_visible()) continue;
        panel = GTK_WIDGET(window->gobj());
        GtkFileFilter* filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(panel));
        for (const char* name : {"Cat.quillo", "Cat.QUILLO", "Cat.Quillo", "Cat.zip", "Cat.quillo.zip"}) {
          GtkFileFilterInfo info{GTK_FILE_FILTER_DISPLAY_NAME, nullptr, nullptr, name, nullptr};
          shownFiles.push_back(filter && gtk_file_filter_filter(filter, &info));
        }
        gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(panel), file.c_str());
      }
    } else if (gchar *chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(panel))) {
      g_free(chosen);
      gtk_dialog_response(GTK_DIALOG(panel), GTK_RESPONSE_ACCEPT);
    }
  });
  pet->choosePack();
  answer.cancel();
  EXPECT_EQ(shownFiles, (std::vector<bool>{true, true, true, false, false}))
      << "the panel shows pack files only, in any case";
  ASSERT_EQ(script.shown.size(), 1u);
  EXPECT_EQ(script.shown[0].message, "import.title");
  pet->runAlert = Alert::run;
}
