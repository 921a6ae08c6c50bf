// The login item: an autostart entry written, read back and removed in a temporary config folder.
#include <gtest/gtest.h>

#include "core/Globals.h"
#include "settings/Login.h"
#include "support/TempHome.h"

namespace {

class LoginItem : public ::testing::Test {
protected:
  LoginItem() { setenv("XDG_CONFIG_HOME", (home.root / "config").c_str(), 1); }
  ~LoginItem() override { unsetenv("XDG_CONFIG_HOME"); }
  std::string lastLog() { return TempHome::read(DATA_DIR / "app.log"); }
  TempHome home;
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
  const std::pair<const char*, bool> cases[] = {
      {"[Desktop Entry]\nType=Application\nExec=quillo\n", true},
      {"[Desktop Entry]\nExec=quillo\nHidden=true\n", false},
      {"[Desktop Entry]\nExec=quillo\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nExec=quillo\nX-GNOME-Autostart-enabled=true\nHidden=false\n", true},
      {"not a key file at all", false},
      {"[Other]\nExec=quillo\n", false},
  };
  for (auto& [text, on] : cases) {
    home.write(Login::entry(), text);
    EXPECT_EQ(Login::state().on, on) << text;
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
