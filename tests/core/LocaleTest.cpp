/*
 * Tests language tables and choice: `availableLangs` lists a locales folder, `chooseLang` picks
 * one for a preferred tag, `preferredLanguages` reads the language variables, and `locale`,
 * `strings` and `currentLang` join the saved "lang" with the tables. `TablesAndOverlay` calls
 * `fillGlobals` after writing the tables, before the readers run. The last test traces how
 * `fillGlobals` derives `WEB_DIR` from `QUILLO_WEB` and the working directory, and where
 * `DATA_DIR` and `STATE_FILE` fall under the home.
 */
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/Globals.h"
#include "core/Locale.h"
#include "core/State.h"
#include "support/TempHome.h"

TEST(Locale, LangsAreTheSortedJsonTables) {
  TempHome home;
  home.write(home.web() / "locales/en.json", "{}");
  home.write(home.web() / "locales/de.json", "{}");
  home.write(home.web() / "locales/notes.txt", "");
  // Only ".json" files count, named without their extension and sorted, so "de" precedes "en" and
  // "notes.txt" is left out.
  EXPECT_EQ(availableLangs(home.web()), (std::vector<std::string>{"de", "en"}));
  // A locales folder that does not exist gives an empty list rather than an error.
  EXPECT_TRUE(availableLangs(home.root / "nowhere").empty());
}

TEST(Locale, SystemLanguageChoice) {
  struct Case {
    std::vector<std::string> langs;
    std::string preferred;
    std::string expected;
  };
  // With no prefix match ("fr-CA") or no preferred tag at all, the choice falls back to "en". "DE"
  // still finds "de", so the preferred tag's case does not matter while a file's case does.
  const Case cases[] = {
      {{"de", "en", "pt", "pt-br"}, "pt-BR", "pt"}, // pt sorts first and matches by prefix
      {{"de", "en"}, "en-GB", "en"},
      {{"de", "en"}, "fr-CA", "en"},
      {{"en", "zh"}, "zh-Hans-CN", "zh"},
      {{"en", "pt-BR"}, "pt-BR", "en"}, // upper-case file names never match
      {{"de", "en"}, "", "en"},         // no preferred language at all
      {{"de", "en"}, "DE", "de"},
  };
  for (auto& c : cases) EXPECT_EQ(chooseLang(c.langs, c.preferred), c.expected) << c.preferred;
}

TEST(Locale, PreferredLanguagesReadTheEnvironment) {
  // The language variables as the test program set them, put back however the test ends, so the
  // tests after it still run in English.
  struct Saved {
    // The optional tells an unset variable from one set to an empty value, so the destructor can
    // unset it instead of setting it empty.
    std::vector<std::pair<std::string, std::optional<std::string>>> values;
    Saved() {
      for (auto name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = getenv(name);
        values.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      }
    }
    ~Saved() {
      for (auto& [name, value] : values)
        value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
    }
  } saved;
  // `LANGUAGE` holds a colon-separated list; its first entry "pt_BR.UTF-8" comes back as "pt-BR",
  // with the encoding dropped and the underscore turned into a hyphen.
  setenv("LANGUAGE", "pt_BR.UTF-8:de", 1);
  auto tags = preferredLanguages();
  ASSERT_FALSE(tags.empty());
  EXPECT_EQ(tags.front(), "pt-BR");
  // "C", with the other three variables unset, yields no preferred language at all.
  setenv("LANGUAGE", "C", 1);
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  unsetenv("LANG");
  EXPECT_TRUE(preferredLanguages().empty());
}

TEST(Locale, TablesAndOverlay) {
  TempHome home;
  home.write(home.web() / "locales/en.json", R"({"a":"A","b":"B","lang.name":"English"})");
  home.write(home.web() / "locales/de.json", R"({"b":"Be"})");
  home.write(home.web() / "locales/fr.json", R"({"b":"Bé","n":1})");
  home.write(home.web() / "locales/it.json", R"(["b"])");
  fillGlobals();

  // fr.json has one number among its texts, it.json is an array, and xx has no file: each gives an
  // empty table.
  EXPECT_TRUE(locale("fr").empty()) << "one value that is no text empties the table";
  EXPECT_TRUE(locale("it").empty());
  EXPECT_TRUE(locale("xx").empty());

  saveState({{"lang", Json("de")}});
  EXPECT_EQ(currentLang(), "de");
  // The German table overlays English, so keys missing from de.json ("a", "lang.name") keep their
  // English text.
  EXPECT_EQ(strings(), (StringTable{{"a", "A"}, {"b", "Be"}, {"lang.name", "English"}}));

  saveState({{"lang", Json("fr")}});
  EXPECT_EQ(strings().at("b"), "B") << "a broken table falls back to English";

  saveState({{"lang", Json("xx")}});
  EXPECT_EQ(currentLang(), systemLang()) << "a saved code without a table follows the system";
}

TEST(Globals, WebFolderFromTheEnvironment) {
  TempHome home;
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(home.root);
  // A relative value is resolved against the working directory, an empty one gives the directory
  // itself as "root/.", and an absolute one stays as it is.
  for (auto& [value, expected] : std::vector<std::pair<std::string, std::filesystem::path>>{
           {"web", home.root / "web"}, {"", home.root / "."}, {"/abs/web", "/abs/web"}}) {
    setenv("QUILLO_WEB", value.c_str(), 1);
    fillGlobals();
    EXPECT_EQ(WEB_DIR, expected) << value;
  }
  // The working directory is put back before the checks, so a failing check cannot leave it
  // changed for later tests.
  std::filesystem::current_path(cwd);
  EXPECT_EQ(DATA_DIR, home.home() / ".quillo");
  EXPECT_EQ(STATE_FILE, home.home() / ".quillo" / "state.json");
}
