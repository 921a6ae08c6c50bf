// Loading the character page: what starts after the first load, and the developer hook after each.
#include "PetFixture.h"

#include "core/Globals.h"

namespace {

int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

} // namespace

using PetPage = PetFixture;

TEST_F(PetPage, APageThatNeverLoadsStartsNothing) {
  TempHome empty; // a web folder without pet.html
  make();
  EXPECT_TRUE(runMainLoopUntil([&] { return !webkit_web_view_is_loading(pet->web->webView()); }, 20));
  settle();
  EXPECT_FALSE(pet->started);
}

TEST_F(PetPage, TheHookRunsAfterEveryLoad) {
  setenv("QUILLO_EVAL", home.write("hook.js", "return document.title || 'hook';").c_str(), 1);
  loaded();
  auto log = [] { return TempHome::read(DATA_DIR / "app.log"); };
  EXPECT_TRUE(runMainLoopUntil([&] { return count(log(), "[eval] \"hook\"") == 1; }, 20)) << log();
  webkit_web_view_reload(pet->web->webView());
  EXPECT_TRUE(runMainLoopUntil([&] { return count(log(), "[eval] \"hook\"") == 2; }, 20)) << log();
  EXPECT_TRUE(pet->started);
  unsetenv("QUILLO_EVAL");
}
