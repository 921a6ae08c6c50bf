// The real program opens the settings and welcome windows as QUILLO_OPEN and a first start ask.
#include "ProgramTest.h"

namespace {

const std::filesystem::path REAL_WEB = std::filesystem::path(QUILLO_SOURCE_DIR) / "web";

class WindowsEndToEnd : public ProgramTest {
protected:
  WindowsEndToEnd() : ProgramTest(REAL_WEB) {}
  void TearDown() override { unsetenv("QUILLO_OPEN"); }
  std::optional<Window> window(const std::string& title) {
    std::optional<Window> found;
    PrivateDesktop::until([&] { return (found = desktop().find(title)) && desktop().viewable(*found); }, 30);
    return found;
  }
};

} // namespace

TEST_F(WindowsEndToEnd, QuilloOpenNamesTheWindow) {
  const std::pair<const char*, const char*> cases[] = {
      {"settings/sessions", "Quillo Settings"},
      {"welcome", "Welcome to Quillo"},
  };
  for (auto& [open, title] : cases) {
    setenv("QUILLO_OPEN", open, 1);
    auto quillo = start("return 1;");
    auto found = window(title);
    ASSERT_TRUE(found) << open << "\n" << quillo->all();
    auto frame = desktop().geometry(*found);
    if (std::string(open) == "welcome")
      EXPECT_EQ((std::vector<int>{frame[2], frame[3]}), (std::vector<int>{680, 760}));
    else
      EXPECT_EQ((std::vector<int>{frame[2], frame[3]}), (std::vector<int>{540, 570}));
    EXPECT_FALSE(desktop().find(std::string(open) == "welcome" ? "Quillo Settings" : "Welcome to Quillo"));
  }
}

TEST_F(WindowsEndToEnd, AFirstStartGreetsTheUser) {
  saveState({{"welcomed", std::nullopt}});
  auto quillo = start("return 1;");
  ASSERT_TRUE(window("Welcome to Quillo")) << quillo->all();
  EXPECT_FALSE(loadState().contains("welcomed")) << "recorded only when the window closes";
}
