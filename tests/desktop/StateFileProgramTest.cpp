// The real program beside a state file it cannot read (a named pipe, a file nested a hundred thousand
// levels deep): it starts as with no settings, and the first save keeps that file as "state.json.bad".
#include <sys/stat.h>

#include "ProgramTest.h"
#include "core/Globals.h"

namespace fs = std::filesystem;

namespace {

// Carries the pet through the page's bridge (see ProgramTest::carry) and returns how far it went.
const std::string CARRY = R"(
  const bridge = (name, arg) => window.webkit.messageHandlers.pet.postMessage(arg === undefined ? {name} : {name, arg});
  let x = 0, y = 0;
  const deliver = window.__petEmit;
  window.__petEmit = (name, payload) => {
    if (name == 'drag') { x += payload.x; y += payload.y; }
    deliver(name, payload);
  };
  await bridge('dragStart');
  await bridge('log', 'dragging');
  const end = Date.now() + 10000;
  while (!(x == -300 && y == -200) && Date.now() < end) await new Promise(done => setTimeout(done, 20));
  await bridge('dragEnd');
  return {x, y};
)";

} // namespace

class StateFileProgram : public ProgramTest {
protected:
  StateFileProgram() : ProgramTest(QUILLO_BUILD_WEB) {}
};

TEST_F(StateFileProgram, AnUnreadableStateFileNeitherBlocksNorIsLost) {
  fs::path bad = STATE_FILE;
  bad += ".bad";
  const std::string deep = R"({"x":5,"y":5,"deep":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  for (bool pipe : {true, false}) {
    SCOPED_TRACE(pipe ? "a named pipe" : "nested 100000 levels deep");
    std::error_code ignored;
    fs::remove_all(DATA_DIR, ignored);
    fs::create_directories(DATA_DIR);
    if (pipe) {
      ASSERT_EQ(::mkfifo(STATE_FILE.c_str(), 0600), 0);
    } else {
      home.write(STATE_FILE, deep);
    }
    auto quillo = start(CARRY);
    Json result = carry(*quillo);
    EXPECT_EQ(result, Json({{"x", CARRY_X}, {"y", CARRY_Y}})) << quillo->all();
    expectCarried();
    if (pipe) {
      EXPECT_EQ(fs::symlink_status(bad).type(), fs::file_type::fifo);
    } else {
      EXPECT_EQ(TempHome::read(bad), deep);
    }
    EXPECT_NE(quillo->all().find("[state] couldn't read " + STATE_FILE.string() + "; kept it as " + bad.string()),
              std::string::npos)
        << quillo->all();
    EXPECT_EQ(quillo->stop(), 0) << "still running, and ends as asked";
  }
}
