// The login item: an autostart entry written, read back and removed in a temporary config folder.
#include <gtest/gtest.h>

#include "core/Globals.h"
#include "platform/Paths.h"
#include "settings/Login.h"
#include "support/HostileFiles.h"
#include "support/TempHome.h"

namespace {

class LoginItem : public ::testing::Test {
protected:
  LoginItem() {
    setenv("XDG_CONFIG_HOME", (home.root / "config").c_str(), 1);
    // Links to this program in folders whose names need quoting, another program file, and places where
    // a program used to be. "{…'}" marks are written in single quotes, "{…\}" with escaped blanks, as
    // an entry's text holds them (the key file doubles each backslash).
    std::string me = Paths::executable()->string();
    auto link = [&](const std::filesystem::path& at) {
      std::filesystem::create_directories(at.parent_path());
      std::filesystem::create_symlink(me, at);
      return at.string();
    };
    std::string here = link(home.root / "Still Here/quillo");
    std::string odd = link(home.root / "a \"b\" $c `d` 100% \\e/quillo");
    std::string away = (home.root / "Gone Away/100%/quillo").string();
    marks = {{"{me}", me},
             {"{other}", home.write("Old/bin/quillo", "another copy").string()},
             {"{gone}", (home.root / "Gone/bin/quillo").string()},
             {"{here'}", "'" + here + "'"},
             {"{here\\}", escaped(here)},
             {"{odd\"}", keyFileText(Login::execArgument(odd))},
             {"{away}", away},
             {"{away'}", "'" + percents(away) + "'"},
             {"{away\\}", percents(escaped(away))}};
  }
  ~LoginItem() override { unsetenv("XDG_CONFIG_HOME"); }
  std::string lastLog() { return TempHome::read(DATA_DIR / "app.log"); }
  // An entry's text with each mark replaced.
  std::string filledIn(std::string text) const {
    for (auto& [mark, with] : marks)
      text = replaced(text, mark, with);
    return text;
  }
  static std::string replaced(std::string text, const std::string& what, const std::string& with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
      text.replace(at, what.size(), with);
    return text;
  }
  static std::string keyFileText(const std::string& value) { return replaced(value, "\\", "\\\\"); }
  static std::string escaped(const std::string& path) { return replaced(path, " ", "\\\\ "); }
  static std::string percents(const std::string& path) { return replaced(path, "%", "%%"); }
  TempHome home;
  std::vector<std::pair<std::string, std::string>> marks;
};

} // namespace

TEST_F(LoginItem, WrittenReadBackAndRemoved) {
  EXPECT_EQ(Login::entry(), home.root / "config/autostart/quillo.desktop");
  EXPECT_EQ(Login::state(), (Login::State{false, false, true})) << "always offered, never awaiting approval";
  Login::set(true);
  EXPECT_EQ(Login::state(), (Login::State{true, false, true}));
  std::string text = TempHome::read(Login::entry());
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(text.find("Type=Application\n"), std::string::npos);
  EXPECT_NE(text.find("Exec=\"/"), std::string::npos) << text;
  Login::set(false);
  EXPECT_FALSE(std::filesystem::exists(Login::entry()));
  EXPECT_FALSE(Login::state().on);
  Login::set(false); // nothing to remove is no failure
  EXPECT_EQ(lastLog().find("login item"), std::string::npos);
}

TEST_F(LoginItem, WithoutConfigHomeUsesDotConfig) {
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(Login::entry(), home.home() / ".config/autostart/quillo.desktop");
}

TEST_F(LoginItem, StateFollowsTheFile) {
  // "{me}" stands for the running program, "{other}" for another program file.
  const std::pair<std::string, bool> cases[] = {
      {"[Desktop Entry]\nType=Application\nExec={me}\n", true},
      {"[Desktop Entry]\nExec=\"{me}\" --flag\n", true},
      {"[Desktop Entry]\nExec={me}\nHidden=true\n", false},
      {"[Desktop Entry]\nExec={me}\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nExec={me}\nX-GNOME-Autostart-enabled=true\nHidden=false\n", true},
      {"[Desktop Entry]\nExec={other}\n", false},
      {"[Desktop Entry]\nExec=/nowhere/bin/quillo\n", false},
      {"[Desktop Entry]\nExec=\"unclosed\n", false},
      {"[Desktop Entry]\nType=Application\n", false},
      {"not a key file at all", false},
      {"[Other]\nExec={me}\n", false},
  };
  for (auto& [text, on] : cases) {
    home.write(Login::entry(), filledIn(text));
    EXPECT_EQ(Login::state().on, on) << text;
  }
}

TEST_F(LoginItem, AnEntryIsFollowedOnlyWhenItsProgramIsGone) {
  struct Case {
    std::string entry;
    bool on;           // read before following
    std::string after; // the entry after following; empty: not a byte changed and nothing logged
    std::string gone;  // the program the line names as gone
  } cases[] = {
      // The program's own entry.
      {Login::entryText("{me}"), true, "", ""},
      // The bundle moved since: its program is put right, every other word and key kept as written.
      {"[Desktop Entry]\nExec=\"{gone}\" --from-login  %U\nX-GNOME-Autostart-Delay=5\n", false,
       "[Desktop Entry]\nExec=\"{me}\" --from-login  %U\nX-GNOME-Autostart-Delay=5\n", "{gone}"},
      {"[Desktop Entry]\nExec={gone}\n", false, "[Desktop Entry]\nExec=\"{me}\"\n", "{gone}"},
      {"[Desktop Entry]\nExec={away'} -x 'a b'\n", false, "[Desktop Entry]\nExec=\"{me}\" -x 'a b'\n",
       "{away}"},
      {"[Desktop Entry]\nExec={away\\} a\\\\ b\n", false, "[Desktop Entry]\nExec=\"{me}\" a\\\\ b\n",
       "{away}"},
      {"[Desktop Entry]\nExec=/usr/bin/env QUILLO_FROM_LOGIN=1 \"{gone}\" --from-login\n", false,
       "[Desktop Entry]\nExec=/usr/bin/env QUILLO_FROM_LOGIN=1 \"{me}\" --from-login\n", "{gone}"},
      // A line break in the name is one escaped line of the log.
      {"[Desktop Entry]\nExec=\"{gone}\\nMore\"\n", false, "[Desktop Entry]\nExec=\"{me}\"\n",
       "{gone}\\nMore"},
      // Another program that is there, a bare name, a script: the user's choice, left as it is.
      {"[Desktop Entry]\nExec={other} --flag\n", false, "", ""},
      {"[Desktop Entry]\nExec=sh -c '\"{gone}\" --from-login'\n", false, "", ""},
      {"[Desktop Entry]\nExec=/usr/bin/env -i \"{gone}\"\n", false, "", ""},
      {"[Desktop Entry]\nExec=quillo-by-a-name-nobody-has --from-login\n", false, "", ""},
      {"[Desktop Entry]\nExec=Gone/bin/quillo\n", false, "", ""},
      // Wrappers around this program, and its name written in other quotes: on, and left as they are.
      {"[Desktop Entry]\nExec=/usr/bin/env QUILLO_FROM_LOGIN=1 \"{me}\" --from-login\n", true, "", ""},
      {"[Desktop Entry]\nExec=env A=1 B=2 {me}\n", true, "", ""},
      {"[Desktop Entry]\nExec=env -u A {me}\n", true, "", ""},
      {"[Desktop Entry]\nExec=sh -c '\"{me}\" --from-login'\n", true, "", ""},
      {"[Desktop Entry]\nExec=sh -c 'sleep 5; exec {here\\}'\n", true, "", ""},
      {"[Desktop Entry]\nExec=sh -c 'exec \"$0\" --from-login' {me}\n", true, "", ""},
      {"[Desktop Entry]\nExec={here'} --from-login\n", true, "", ""},
      {"[Desktop Entry]\nExec={here\\}\n", true, "", ""},
      {"[Desktop Entry]\nExec={odd\"} %U\n", true, "", ""},
      // Switched off, or nothing a launcher could start: left alone.
      {"[Desktop Entry]\nExec={gone}\nHidden=true\n", false, "", ""},
      {"[Desktop Entry]\nExec={gone}\nX-GNOME-Autostart-enabled=false\n", false, "", ""},
      {"[Desktop Entry]\nExec=\"{gone}\n", false, "", ""},
      {"[Desktop Entry]\nExec=\n", false, "", ""},
      {"[Desktop Entry]\nType=Application\n", false, "", ""},
      {"not a key file at all", false, "", ""},
  };
  for (auto& c : cases) {
    std::filesystem::remove(DATA_DIR / "app.log");
    std::string before = filledIn(c.entry);
    home.write(Login::entry(), before);
    EXPECT_EQ(Login::state().on, c.on) << before;
    Login::follow();
    std::string after = TempHome::read(Login::entry());
    if (c.after.empty()) {
      EXPECT_EQ(after, before);
      EXPECT_EQ(lastLog(), "") << before;
      EXPECT_EQ(Login::state().on, c.on) << before;
      continue;
    }
    EXPECT_EQ(after, filledIn(c.after)) << before;
    EXPECT_TRUE(Login::state().on) << before;
    std::string logged = lastLog();
    EXPECT_NE(logged.find("[settings] login item follows the program: " + filledIn(c.gone) + " -> " +
                          Paths::executable()->string() + "\n"),
              std::string::npos)
        << logged;
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
  }
  // No entry: nothing is made.
  std::filesystem::remove(Login::entry());
  Login::follow();
  EXPECT_FALSE(std::filesystem::exists(Login::entry()));
}

// Entries as long as the reading takes (1 MiB) whose Exec line is "%%" or words, quoted pieces and "%%"
// all the way: read as any other, and left byte for byte, or with only a gone program's word put right.
TEST_F(LoginItem, AnEntryAsLongAsItMayBeIsReadAndKeptWhole) {
  auto repeated = [](const std::string& piece) {
    std::string text;
    while (text.size() + piece.size() < (1u << 20) - 4096)
      text += piece;
    return text;
  };
  const std::string percents = repeated("%%"), pieces = repeated("\"q\"%%"), words = repeated(" \"q\" %%");
  struct Case {
    std::string exec;
    bool on;
    std::string after; // the Exec line after following; empty: the entry as it was
  } cases[] = {
      {percents, false, ""},
      {"\"{me}\" " + percents, true, ""},
      {"\"{me}\" " + pieces, true, ""},
      {"\"{me}\"" + words, true, ""},
      {"\"{gone}\" " + pieces, false, "\"{me}\" " + pieces},
      {"\"{gone}\"" + words, false, "\"{me}\"" + words},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exec.substr(0, 40));
    std::string before = filledIn("[Desktop Entry]\nType=Application\nExec=" + c.exec + "\n");
    home.write(Login::entry(), before);
    EXPECT_EQ(Login::state().on, c.on);
    Login::follow();
    std::string after = TempHome::read(Login::entry());
    if (c.after.empty()) {
      EXPECT_TRUE(after == before);
    } else {
      EXPECT_TRUE(after == filledIn("[Desktop Entry]\nType=Application\nExec=" + c.after + "\n"));
      EXPECT_TRUE(Login::state().on);
    }
  }
}

TEST_F(LoginItem, AnEntryThatIsNoFileReadsAsNone) {
  // The usual hostile files, a link that loops and an autostart folder that is a file: off at once, never
  // read (a pipe would hold the reading for ever, a device or a huge file fill the memory), and left as
  // they are.
  std::vector<HostileFile> kinds = hostileFiles();
  kinds.push_back({"a link to itself", [](auto& file) { std::filesystem::create_symlink(file, file); }});
  auto fileForFolder = [this](const std::filesystem::path& file) {
    std::filesystem::remove(file.parent_path());
    home.write(file.parent_path(), "not a folder");
  };
  kinds.push_back({"a file where the folder goes", fileForFolder});
  for (auto& kind : kinds) {
    SCOPED_TRACE(kind.what);
    std::filesystem::remove_all(home.root / "config");
    std::filesystem::create_directories(Login::entry().parent_path());
    kind.make(Login::entry());
    auto type = std::filesystem::symlink_status(Login::entry()).type();
    std::filesystem::remove(DATA_DIR / "app.log");
    EXPECT_FALSE(Login::state().on);
    Login::follow();
    EXPECT_EQ(std::filesystem::symlink_status(Login::entry()).type(), type);
    EXPECT_EQ(lastLog(), "");
  }
}

TEST_F(LoginItem, FailureIsLogged) {
  home.write(home.root / "config/autostart", "a file where the folder must go");
  Login::set(true);
  EXPECT_FALSE(Login::state().on);
  EXPECT_NE(lastLog().find("[settings] login item: "), std::string::npos) << lastLog();
}

TEST(LoginExec, PathsAreQuotedForTheExecLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"/opt/Quillo/bin/quillo", "\"/opt/Quillo/bin/quillo\""},
      {"/home/a b/Quillo/bin/quillo", "\"/home/a b/Quillo/bin/quillo\""},
      {"/x/$HOME/`id`/\"q\"", "\"/x/\\$HOME/\\`id\\`/\\\"q\\\"\""},
      {"/x/100%/quillo", "\"/x/100%%/quillo\""},
      {"/x/back\\slash", "\"/x/back\\\\slash\""},
  };
  for (auto& [path, argument] : cases)
    EXPECT_EQ(Login::execArgument(path), argument) << path;
  // In the file, the key file's own escaping doubles the backslashes once more; GLib reads it back whole.
  TempHome home;
  std::string text = Login::entryText("/x/$HOME/a b");
  GKeyFile* file = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_data(file, text.c_str(), text.size(), G_KEY_FILE_NONE, nullptr));
  gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
  gint argc = 0;
  gchar** argv = nullptr;
  ASSERT_TRUE(g_shell_parse_argv(exec, &argc, &argv, nullptr));
  ASSERT_EQ(argc, 1);
  EXPECT_STREQ(argv[0], "/x/$HOME/a b");
  g_strfreev(argv);
  g_free(exec);
  g_key_file_free(file);
}
