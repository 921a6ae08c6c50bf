// Pack files offered for install: what the dialog says and offers, what each answer does, the refusals,
// and the temporary copy that never stays. The dialog is answered from a script; one test answers the
// real GTK dialog, another the real open panel.
#include <deque>
#include <fstream>

#include <gio/gio.h>

#include "PetFixture.h"
#include "characters/PackMaker.h"
#include "platform/Paths.h"
#include "shell/InstallOffer.h"
#include "support/PrivateTemp.h"
#include "support/TestHooks.h"

namespace fs = std::filesystem;

namespace {

// The alerts shown, answered in turn from `answers` (none: closed without a button).
struct Script {
  // Every alert is recorded, even one answered with "closed".
  std::vector<Alert> shown;
  std::deque<std::optional<size_t>> answers;
  std::optional<size_t> operator()(const Alert &alert) {
    shown.push_back(alert);
    // With no answers left, each further alert counts as closed without a button.
    if (answers.empty()) return std::nullopt;
    auto answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

// The folders in the temporary folder: a refused or finished offer leaves none of its own behind.
std::vector<std::string> temporaries() {
  // The error_code overloads give an empty or partial list, never an exception, when the temporary
  // folder is missing or unreadable.
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(Paths::temporary(), error), end; !error && it != end; it.increment(error))
    names.push_back(it->path().filename());
  return names;
}

// The PNG file of a black-and-white picture `side` pixels square, all black: a few dozen kilobytes
// that a decoder would spread over side × side × 3 bytes.
std::string blackPng(std::uint32_t side) {
  // PNG stores every length and size as a four-byte big-endian number.
  auto be32 = [](std::uint32_t n) {
    return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                       static_cast<char>(n)};
  };
  // The bitwise CRC-32 each PNG chunk carries, starting from all ones and inverted at the end; `0
  // - (crc & 1)` is all ones only when the low bit is set, so the polynomial is XORed in only
  // then.
  auto crc32 = [](const std::string& bytes) {
    std::uint32_t crc = 0xffffffff;
    for (unsigned char byte : bytes) {
      crc ^= byte;
      for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320 & (0 - (crc & 1)));
    }
    return crc ^ 0xffffffff;
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    // A chunk is the data's length (type excluded), the four-letter type, the data, and the CRC of
    // type and data together.
    return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(crc32(type + data));
  };
  // Every row: filter byte 0, then one bit per pixel, all zero.
  GZlibCompressor* zlib = g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_ZLIB, 9);
  GOutputStream* memory = g_memory_output_stream_new_resizable();
  GOutputStream* out = g_converter_output_stream_new(memory, G_CONVERTER(zlib));
  // One filter byte plus ⌈side/8⌉ bytes per row: for side 20000 that is 1 + 2500 = 2501 bytes,
  // about 50 MB over all rows before compression.
  const std::string row(1 + (side + 7) / 8, '\0');
  for (std::uint32_t y = 0; y < side; ++y) g_output_stream_write_all(out, row.data(), row.size(), nullptr, nullptr, nullptr);
  // Closing flushes the compressor's last output into the memory stream, so its data is read only
  // afterwards.
  g_output_stream_close(out, nullptr, nullptr);
  std::string idat(static_cast<const char*>(g_memory_output_stream_get_data(G_MEMORY_OUTPUT_STREAM(memory))),
                   g_memory_output_stream_get_data_size(G_MEMORY_OUTPUT_STREAM(memory)));
  g_object_unref(out);
  g_object_unref(memory);
  g_object_unref(zlib);
  // IHDR holds width and height, then bit depth 1, colour type 0 (greyscale), and zero for
  // compression, filter and interlace.
  std::string header = be32(side) + be32(side) + std::string{1, 0, 0, 0, 0}; // depth 1, grey
  // The PNG signature is eight bytes including an embedded NUL, hence the explicit length.
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", idat) + chunk("IEND", "");
}

// The largest amount of memory the process has held since the last `forgetPeak`, in kilobytes.
long peakKilobytes() {
  // The line reads like "VmHWM:   12345 kB"; `stol` skips the spaces and stops at " kB". With no
  // such line the result is 0.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return 0;
}
// Writing to clear_refs resets the peak that VmHWM reports, so the next reading starts from the
// current size.
void forgetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The pictures a dialog shows, wherever they sit in it.
void pictures(Gtk::Widget& widget, std::vector<Glib::RefPtr<Gdk::Pixbuf>>& found) {
  // Records an image only if it holds a pixbuf, then descends into every container's children, so
  // nested boxes are searched too.
  if (auto* image = dynamic_cast<Gtk::Image*>(&widget); image && image->get_pixbuf()) found.push_back(image->get_pixbuf());
  if (auto* container = dynamic_cast<Gtk::Container*>(&widget))
    for (auto* child : container->get_children()) pictures(*child, found);
}

// What the real dialog showed, once, before it was cancelled.
struct Shown {
  // The dialog's main text and its secondary text, in that order.
  std::string message, informative;
  std::vector<Glib::RefPtr<Gdk::Pixbuf>> pictures;
};

} // namespace

class InstallDialog : public PetFixture {
protected:
  // Each test signs packs with its own `key`; TearDown puts the previous key back.
  void SetUp() override {
    saved = TestHooks::packKey();
    TestHooks::packKey() = key.publicKey;
  }
  void TearDown() override { TestHooks::packKey() = saved; }

  // A copy of the fixture's web folder that the test may add to; gives its folder.
  fs::path ownWeb() {
    // `overwrite_existing` lets a test call this after the folder already exists, as
    // AFailedInstallIsShownAndSelectsNothing does.
    fs::path web = home.root / "web";
    fs::copy(FIXTURE_WEB, web, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    setenv("QUILLO_WEB", web.c_str(), 1);
    fillGlobals();
    return web;
  }

  // A signed pack file made from the recipe.
  fs::path packFile(const PackRecipe &recipe, const KeyPair *signer = nullptr) {
    // The folder is per id and version, but the file is named only after `recipe.name`, so packs
    // with the same name reuse one path such as Alpha.quillo.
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
    // `script` lives on this frame and the lambda holds it by reference, so `runAlert` is put back
    // before returning; otherwise a later alert would use a dead object.
    Script script{{}, std::move(answers)};
    pet->runAlert = [&script](const Alert &alert) { return script(alert); };
    pet->offerInstall(file);
    pet->runAlert = Alert::run;
    return script.shown;
  }
  // Any failure to read the manifest, including a missing folder, counts as not installed.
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
  // The table is written into the web copy before `make()`, so these texts replace the keys in the
  // alerts.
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
  // Answer 0 is the first button, 1 is Cancel, and none closes without a button; the same or an
  // older version offers only "Use", and the installed 1.2 stays.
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
    // Each case starts with nothing installed and no character selected.
    fs::remove_all(Pets::installedDir(), ignored);
    saveState({{"preset", std::nullopt}});
    if (c.before) installed({.version = *c.before});
    // Snapshot taken before the offer, so the temporaries the offer itself makes must be gone
    // afterwards.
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
  // Only the "newer" case installs 1.2, so this line comes from it.
  EXPECT_NE(logged().find("[pets] installed alpha 1.2\n"), std::string::npos) << logged();
}

TEST_F(InstallDialog, TheCharacterPageGetsTheNewCharacterAsFresh) {
  loaded();
  // An empty recipe gives the pack "alpha", answered with its first button.
  offer(packFile({}), {0});
  auto last = events().back();
  EXPECT_EQ(last[0], "pet");
  EXPECT_EQ(last[1]["id"], "alpha");
  EXPECT_EQ(last[1]["fresh"], true);
  EXPECT_EQ(page("return await pet('pet');")["id"], "alpha");
}

TEST_F(InstallDialog, Refusals) {
  // A built-in "beta" at 2.0 in the web copy, so a pack of the same version is refused.
  writePack(ownWeb() / "pets/beta", {.id = "beta", .version = "2.0", .name = "Beta"}); // built in
  KeyPair stranger;
  fs::path broken = home.write("Broken.quillo", "not a zip archive");
  struct Case {
    const char *what;
    fs::path file;
    std::string message;
    std::string log;
  };
  // Each case is offered with two answers ready, so a second alert would be recorded and fail the
  // single-alert check; "needsApp" has no log line to look for.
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
    // Equal to an Alert holding only the message: no buttons, informative text or picture.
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
  // The German name fills both {name} places and the pack's minApp fills {version}.
  EXPECT_EQ(InstallOffer::tooNew(manifest, "1.4.2", t, "de")->message, "Alfa needs Quillo 99; Alfa waits");
  manifest.minApp = "1.4.2";
  // A minApp equal to the running version is not too new.
  EXPECT_FALSE(InstallOffer::tooNew(manifest, "1.4.2", t, "de"));

  auto offer = InstallOffer::make(manifest, "/unpacked", std::nullopt, t, "en");
  EXPECT_EQ(offer.alert.message, "Plain");
  EXPECT_EQ(offer.alert.informative, "✓ official");
  EXPECT_FALSE(offer.alert.picture) << "no preview: the application's icon";
  manifest.description = Pack::Texts{{"en", "A cat."}};
  manifest.preview = "preview.png";
  offer = InstallOffer::make(manifest, "/unpacked", std::nullopt, t, "en");
  // The description comes first, then a blank line and the signed mark.
  EXPECT_EQ(offer.alert.informative, "A cat.\n\n✓ official");
  EXPECT_EQ(offer.alert.picture, fs::path("/unpacked/preview.png"));
  // A preview path that leads out of the unpacked folder gives no picture.
  manifest.preview = "../../elsewhere.png";
  EXPECT_FALSE(InstallOffer::make(manifest, "/unpacked", std::nullopt, t, "en").alert.picture)
      << "a picture only from inside the pack";
  EXPECT_TRUE(offer.installs());
}

TEST_F(InstallDialog, AFailedInstallIsShownAndSelectsNothing) {
  // A plain file where the installed-packs folder should be makes the install fail after the first
  // answer, so a second alert reports it.
  home.write(Pets::installedDir(), "a file where the installed packs go");
  make();
  auto before = temporaries();
  auto shown = offer(packFile({}), {0, 0});
  ASSERT_EQ(shown.size(), 2u);
  // Fourteen characters taken from the 13-character key "import.failed" match only if the message
  // is the key and nothing more.
  EXPECT_EQ(shown[1].message.substr(0, 14), "import.failed") << "no table: the key, nothing to fill in";
  EXPECT_FALSE(preset());
  EXPECT_EQ(temporaries(), before);
  EXPECT_NE(logged().find("[pets] install alpha failed: "), std::string::npos) << logged();

  // Written after `make()`; the next expectation needs this text on the very next offer.
  home.write(ownWeb() / "locales/en.json", R"({"import.failed": "Could not install: {reason}"})");
  shown = offer(packFile({}), {0, 0});
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_TRUE(shown[1].message.starts_with("Could not install: ")) << shown[1].message;
  // "Could not install: " is 19 characters, so more than 20 means at least two characters of
  // reason.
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
      // Activating the default presses the first button, which gives answer 0.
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
  // One answer, 1, presses Cancel in the install dialog, so nothing is installed.
  Script script{{}, {1}};
  pet->runAlert = [&script](const Alert &alert) { return script(alert); };
  // Chooses the file in the panel once it shows, and confirms once the panel has taken the choice in.
  GtkWidget *panel = nullptr;
  std::vector<bool> shownFiles;
  // The first tick that finds the panel tests its filter and selects the file; a later tick
  // confirms only once the panel reports the selection, since selecting does not take effect at
  // once.
  Timer answer = mainQueue().every(0.2, [&] {
    if (!panel) {
      for (auto *window : Gtk::Window::list_toplevels()) {
        if (!GTK_IS_FILE_CHOOSER_DIALOG(window->gobj()) || !window->get_visible()) continue;
        panel = GTK_WIDGET(window->gobj());
        GtkFileFilter* filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(panel));
        for (const char* name : {"Cat.quillo", "Cat.QUILLO", "Cat.Quillo", "Cat.zip", "Cat.quillo.zip"}) {
          // Only the display name is filled in, and the mask says so; the filter decides on that
          // name alone.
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
  // Returns only after the panel is answered and the offer has run, so the timer is cancelled
  // afterwards.
  pet->choosePack();
  answer.cancel();
  EXPECT_EQ(shownFiles, (std::vector<bool>{true, true, true, false, false}))
      << "the panel shows pack files only, in any case";
  ASSERT_EQ(script.shown.size(), 1u);
  // With no table, the message is the key itself.
  EXPECT_EQ(script.shown[0].message, "import.title");
  pet->runAlert = Alert::run;
}

// A validly signed pack may still carry texts of megabytes and a picture that decodes to gigabytes: the
// dialog shows a few hundred characters of each text, and a picture only when its header promises a
// sensible size, so it opens at once and the memory stays small.
TEST_F(InstallDialog, HugeTextsAndPictureBombsOpenAtOnceInLittleMemory) {
  make();
  // 100 × 100 RGB without alpha, filled with pure red (RGBA 0xff0000ff), then saved as PNG bytes.
  auto red = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, false, 8, 100, 100);
  red->fill(0xff0000ff);
  gchar* buffer = nullptr;
  gsize size = 0;
  red->save_to_buffer(buffer, size, "png");
  const std::string redPng(buffer, size);
  g_free(buffer);
  struct Case {
    const char* what;
    std::string picture;
    bool shown;
  };
  // A 20000 × 20000 RGB decode would take 20000 × 20000 × 3 = 1.2 GB.
  const Case cases[] = {{"a small red picture", redPng, true}, {"a 20000 × 20000 picture", blackPng(20000), false}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    PackRecipe recipe;
    recipe.files["preview.png"] = c.picture;
    // A name of 1 MiB and a description of 20 MiB.
    recipe.extra = {{"preview", "preview.png"},
                    {"name", {{"en", std::string(1 << 20, 'N')}}},
                    {"description", {{"en", std::string(20 << 20, 'd')}}}};
    fs::path file = packFile(recipe);

    std::optional<Shown> shown;
    // Records only the first visible dialog, then closes it without a button, so the offer
    // installs nothing.
    Timer answer = mainQueue().every(0.1, [&] {
      for (auto* window : Gtk::Window::list_toplevels()) {
        auto* dialog = dynamic_cast<Gtk::MessageDialog*>(window);
        if (!dialog || !dialog->get_visible() || shown) continue;
        shown = Shown{dialog->property_text().get_value(), dialog->property_secondary_text().get_value(), {}};
        pictures(*dialog, shown->pictures);
        dialog->response(Gtk::RESPONSE_DELETE_EVENT);
      }
    });
    pet->runAlert = Alert::run;
    // The peak is reset just before the offer, so `grown` measures the offer alone.
    forgetPeak();
    long before = peakKilobytes();
    pet->offerInstall(file);
    long grown = peakKilobytes() - before;
    answer.cancel();

    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->message, "import.title") << "no table: the key";
    // The 20 MiB description is cut to 600 characters, the ellipsis being the 600th.
    EXPECT_EQ(shown->informative, std::string(599, 'd') + "…\n\n✓ import.official");
    bool red = false;
    for (auto& picture : shown->pictures) {
      const guint8* pixel = picture->get_pixels() + (picture->get_height() / 2) * picture->get_rowstride() +
                            (picture->get_width() / 2) * picture->get_n_channels();
      // The centre pixel must be pure red in a picture at most 64 pixels wide, so only a
      // scaled-down copy of the 100-pixel preview counts.
      red = red || (picture->get_width() <= 64 && pixel[0] == 255 && pixel[1] == 0 && pixel[2] == 0);
    }
    EXPECT_EQ(red, c.shown);
    // The pack itself (a 21 MB manifest, unpacked and checked) takes some; a decoded bomb would take 1.2 GB.
    EXPECT_LT(grown, 300 * 1024) << "kilobytes";
    EXPECT_FALSE(installedVersion("alpha")) << "cancelled";
  }
}

TEST_F(InstallDialog, LongTextsAreShortenedWithAnEllipsis) {
  // Two bytes but one character, so the cases below show that the limit counts characters, not
  // bytes.
  const std::string e = "\xc3\xa9"; // é, two bytes
  struct Case {
    std::string text;
    size_t characters;
    std::string shown;
  };
  // The ellipsis takes one of the allowed characters: "longer" at 5 keeps four letters plus "…",
  // and four é at 3 keep two plus "…"; three é fit exactly, and empty stays empty.
  const Case cases[] = {
      {"short", 5, "short"},
      {"longer", 5, "long…"},
      {e + e + e, 3, e + e + e},
      {e + e + e + e, 3, e + e + "…"},
      {"", 3, ""},
  };
  for (auto& c : cases) EXPECT_EQ(InstallOffer::shortened(c.text, c.characters), c.shown) << c.text;

  Pack::Manifest manifest;
  manifest.version = std::string(1000, '9');
  manifest.name = {{"en", std::string(1000, 'N')}};
  manifest.description = Pack::Texts{{"en", std::string(1000, 'd')}};
  StringTable t{{"import.title", "{name} {version}"}, {"import.official", "official"}};
  auto offer = InstallOffer::make(manifest, "/unpacked", std::nullopt, t, "en");
  // The name and the version are each cut to 200 characters, 199 of text plus the ellipsis.
  EXPECT_EQ(offer.alert.message, std::string(199, 'N') + "… " + std::string(199, '9') + "…");
  EXPECT_EQ(offer.alert.informative, std::string(599, 'd') + "…\n\n✓ official");
}
