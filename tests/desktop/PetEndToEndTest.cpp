// The real program with the real web folder, from an agent's log to what the pet shows: the page
// follows a Claude session through its states, the status label counts the sessions that need the
// user, a drag driven through the page's bridge moves the window and saves where it stops, and the
// window holds the character on a clear ground.
#include <fstream>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "Picture.h"
#include "ProgramTest.h"
#include "support/ClaudeLines.h"
#include "support/Patience.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace ClaudeLines;

namespace {

const fs::path LOG = ".claude/projects/-w-app/11111111-1111-4111-8111-111111111111.jsonl";
// Shared by the page scripts: the page's picture, requests through the bridge, a bounded wait for a
// condition, and every event the application sends from now on.
const std::string PRELUDE = R"(
  const data = document.documentElement.dataset;
  const bridge = (name, arg) => window.webkit.messageHandlers.pet.postMessage(arg === undefined ? {name} : {name, arg});
  const until = (test, seconds) => new Promise(done => {
    const end = Date.now() + seconds * 1000;
    const poll = () => test() ? done(true) : Date.now() > end ? done(false) : setTimeout(poll, 20);
    poll();
  });
  const heard = [];
  const deliver = window.__petEmit;
  window.__petEmit = (name, payload) => { heard.push([name, payload]); deliver(name, payload); };
)";

void append(const fs::path &path, const std::string &text) {
  std::ofstream(path, std::ios::app | std::ios::binary) << text;
}

// The label beside the status icon, as a panel reads it from the program over the session bus.
std::optional<std::string> statusLabel() {
  GError *error = nullptr;
  GDBusConnection *bus = g_dbus_connection_new_for_address_sync(
      g_getenv("DBUS_SESSION_BUS_ADDRESS"),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return std::nullopt;
  }
  GVariant *reply = g_dbus_connection_call_sync(
      bus, "app.brovi.quillo", "/org/ayatana/NotificationItem/quillo", "org.freedesktop.DBus.Properties",
      "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", "XAyatanaLabel"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_clear_error(&error);
  g_object_unref(bus);
  if (!reply) return std::nullopt;
  GVariant *value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::optional<std::string> label;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) label = g_variant_get_string(value, nullptr);
  g_variant_unref(value);
  g_variant_unref(reply);
  return label;
}

bool labelBecomes(const std::string &wanted) {
  return PrivateDesktop::until([&] { return statusLabel() == wanted; }, PATIENCE);
}

} // namespace

class PetEndToEnd : public ProgramTest {
protected:
  PetEndToEnd() : ProgramTest(QUILLO_BUILD_WEB) {}
};

TEST_F(PetEndToEnd, AClaudeSessionDrivesThePageAndTheStatusLabel) {
  auto log = home.write(home.home() / LOG, PROMPT + "\n");
  auto snapshot = home.root / "rest.png";
  setenv("QUILLO_SNAPSHOT", snapshot.c_str(), 1);
  auto quillo = start(PRELUDE + R"(
    const reached = [];
    for (const [state, busy, waiting] of [['idle', 0, 0], ['tool', 1, 0], ['thinking', 1, 0], ['approval', 1, 1],
                                          ['done', 0, 0], ['rest', 0, 0]]) {
      const ok = await until(() => data.state == state && data.busy == busy && data.waiting == waiting, 60);
      reached.push(ok ? state : `${state} missed: ${data.state} busy ${data.busy} waiting ${data.waiting}`);
      await bridge('log', 'at ' + state);
    }
    return {reached, signals: heard.filter(e => e[0] == 'signal').map(e => e[1]), lastEvent: data.lastEvent,
            character: data.character, ready: data.ready, pet: await bridge('pet'),
            quit: (await bridge('strings'))['menu.quit']};
  )");
  ASSERT_TRUE(quillo->waitFor("[page] at idle", PATIENCE)) << quillo->all();
  EXPECT_TRUE(labelBecomes("")) << statusLabel().value_or("no label");

  append(log, TOOL + "\n");
  ASSERT_TRUE(quillo->waitFor("[page] at tool")) << quillo->all();
  append(log, RESULT + "\n");
  ASSERT_TRUE(quillo->waitFor("[page] at thinking")) << quillo->all();
  append(log, QUESTION + "\n");
  ASSERT_TRUE(quillo->waitFor("[page] at approval")) << quillo->all();
  EXPECT_TRUE(labelBecomes(" 1")) << statusLabel().value_or("no label");
  // The answer and the end of the turn in one write.
  append(log, RESULT + "\n" + STOP + "\n");
  ASSERT_TRUE(quillo->waitFor("[page] at done")) << quillo->all();
  EXPECT_TRUE(labelBecomes("")) << statusLabel().value_or("no label");

  Json result = evalResult(*quillo);
  EXPECT_EQ(result["reached"], Json({"idle", "tool", "thinking", "approval", "done", "rest"})) << result;
  EXPECT_EQ(result["character"], "typist");
  EXPECT_EQ(result["ready"], "true") << "the character answered";
  EXPECT_EQ(result["pet"]["id"], "typist");
  EXPECT_EQ(result["pet"]["entry"], "index.html");
  EXPECT_EQ(result["quit"], "Quit Quillo");
  EXPECT_EQ(result["lastEvent"], "signal");

  // The messages exactly as the tracker sent them.
  Json ai = Json::array(), waiting = Json::array();
  for (Json message : result["signals"]) {
    if (message["kind"] == "ai") ai.push_back(message);
    if (message["kind"] == "waiting") {
      EXPECT_EQ(message.contains("since"), message["count"] != 0) << message;
      message.erase("since");
      waiting.push_back(message);
    }
  }
  auto state = [](const char *name, int busy) {
    return Json{{"kind", "ai"}, {"state", name}, {"busy", busy}, {"source", "claude"}, {"label", ""}};
  };
  EXPECT_EQ(ai, Json({state("tool", 1), state("thinking", 1), state("approval", 1), state("done", 0),
                      state("rest", 0)}));
  EXPECT_EQ(waiting, Json::parse(R"([
    {"kind": "waiting", "count": 1, "project": "app", "title": "", "agent": "claude", "label": "", "chat": false,
     "ask": "question"},
    {"kind": "waiting", "count": 0}])"));

  // The picture taken after the script: the typist asleep, drawn on a transparent window.
  std::optional<Picture> picture;
  ASSERT_TRUE(
      PrivateDesktop::until([&] { return (picture = Picture::read(snapshot)).has_value(); }, PATIENCE));
  EXPECT_EQ(picture->width(), 220);
  EXPECT_GT(picture->opaqueShare(), 0.15);
  EXPECT_LT(picture->opaqueShare(), 0.6);
}

TEST_F(PetEndToEnd, ADragThroughTheBridgeMovesThePetAndSavesWhereItStops) {
  auto quillo = start(PRELUDE + R"(
    const moved = () => {
      const drags = heard.filter(e => e[0] == 'drag').map(e => e[1]);
      return {count: drags.length, x: drags.reduce((s, d) => s + d.x, 0), y: drags.reduce((s, d) => s + d.y, 0)};
    };
    await bridge('dragStart');
    await bridge('log', 'dragging');
    await until(() => moved().x == -300 && moved().y == -200, 60); // CARRY_X, CARRY_Y
    await bridge('dragEnd');
    // The pointer moved: the user has a hand on the mouse.
    await until(() => data.user == 'hands-on', 60);
    return Object.assign(moved(), {user: heard.filter(e => e[0] == 'signal' && e[1].kind == 'user').map(e => e[1]),
                                   shown: data.user});
  )");
  Json result = carry(*quillo);
  EXPECT_EQ(result["x"], CARRY_X) << result;
  EXPECT_EQ(result["y"], CARRY_Y) << result;
  EXPECT_GT(result["count"].get<int>(), 10) << "the page hears the pet move while it is carried";
  ASSERT_FALSE(result["user"].empty()) << result;
  EXPECT_EQ(result["user"].back(), Json::parse(R"({"kind": "user", "state": "hands-on", "source": "user"})"));
  EXPECT_EQ(result["shown"], "hands-on");
  expectCarried();
}

// What the window itself holds, as the X server has it: the character, and around it nothing at all, so
// the desktop shows through.
TEST_F(PetEndToEnd, TheWindowShowsTheCharacterOnAClearGround) {
  auto quillo = start(PRELUDE + "await until(() => data.ready == 'true', 60); return data.character;");
  EXPECT_EQ(evalResult(*quillo), "typist");
  auto window = petWindow();
  ASSERT_TRUE(window);
  std::vector<unsigned long> pixels;
  long opaque = 0, clear = 0;
  // The window shows the page's first frames a moment after the page is ready.
  PrivateDesktop::until(
      [&] {
        pixels = desktop().pixels(*window);
        opaque = clear = 0;
        for (unsigned long pixel : pixels) {
          opaque += (pixel >> 24) == 0xff;
          clear += (pixel >> 24) == 0;
        }
        return opaque > 220 * 220 / 6;
      },
      PATIENCE);
  ASSERT_EQ(pixels.size(), 220u * 220u);
  EXPECT_GT(opaque, 220 * 220 / 6) << "the typist is about a third of the window";
  EXPECT_GT(clear, 220 * 220 / 3);
  EXPECT_EQ(pixels[5 * 220 + 5] >> 24, 0u) << "nothing drawn in the corner";
}
