// Loads pages of the app-internal scheme in a real WebKitGTK web view: one fetches a pack file, a catalog
// file (from a local HTTP server) and paths that must fail and reports in its title; one abandons a fetch.
#include <gtest/gtest.h>

#include "GtkDesktop.h"
#include "characters/Catalog.h"
#include "characters/Files.h"
#include "characters/LocalServer.h"
#include "characters/PackMaker.h"
#include "characters/Pets.h"
#include "platform/MainQueue.h"
#include "platform/desktop/SchemeHandler.h"
#include "support/Patience.h"
#include "support/TempHome.h"
#include "support/TestHooks.h"

using nlohmann::json;

namespace {

// The script fetches six paths in turn, draws the pack's SVG, imports a module and reads the
// paragraph back, then writes every result into the title as one JSON array, in the order the
// first test expects them. A fetch that is refused or throws becomes "failed", and an image that
// does not draw becomes -1.
const char *PAGE = R"(<!doctype html><html><body><p id="text">é</p><script>
// The MIME types arrive as the web view's own reading of the response: an SVG image only draws as
// "image/svg+xml", a module only runs as JavaScript, and the page's characters need "utf-8".
function draw(path) {
  return new Promise(done => {
    const image = new Image();
    image.onload = () => done(image.naturalWidth);
    image.onerror = () => done(-1);
    image.src = path;
  });
}
async function get(path) {
  try {
    const response = await fetch(path);
    return response.status + " " + await response.text();
  } catch (error) {
    return "failed";
  }
}
(async () => {
  const results = [];
  // The web view resolves "../" itself; an encoded slash reaches the handler, which must refuse the climb.
  for (const path of ["pets/alpha/pet.svg", "remote/previews/alpha.png", "pets/alpha/..%2f..%2findex.html",
                      "..%2fsecret.txt", "remote/previews/missing.png", "nothing.html"])
    results.push(await get(path));
  results.push(await draw("pets/alpha/pet.svg"));
  results.push((await import("./module.js")).answer);
  results.push(document.characterSet + " " + document.getElementById("text").textContent);
  document.title = JSON.stringify(results);
})();
</script></body></html>)";

// Each test gets a page, a module and a built-in pack "alpha" in its own home, plus a local server
// that answers one catalog preview.
class SchemeHandlerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtkOnAPrivateDesktop()); }

  // secret.txt sits beside the web folder, one level above index.html, so "..%2fsecret.txt" names
  // a real file that must still fail.
  SchemeHandlerTest() {
    home.write("web/index.html", PAGE);
    home.write("secret.txt", "secret");
    home.write("web/module.js", "export const answer = 42;");
    PackRecipe alpha;
    alpha.files["pet.svg"] = R"(<svg xmlns="http://www.w3.org/2000/svg" width="12" height="8"/>)";
    writePack(Pets::builtInDir() / "alpha", alpha);
    server.routes["/v1/previews/alpha.png"] = {200, "PNGDATA"};
    // The catalog address is set before the catalog reset, and the destructor unsets it before
    // resetting again, so each reset sees the environment the test intends.
    setenv("QUILLO_CATALOG", server.base().c_str(), 1);
    TestHooks::resetCatalog(2);
  }
  // Undoes the constructor's catalog setup so the next test starts without the local server.
  ~SchemeHandlerTest() override {
    unsetenv("QUILLO_CATALOG");
    TestHooks::resetCatalog();
  }

  // home is built before server and destroyed after it.
  TempHome home;
  LocalServer server;
};

// A web view in an off-screen window with its own web context, whose "quillo" scheme `server` serves.
class WebPage {
public:
  // An ephemeral context keeps nothing between tests. The scheme is installed before the view is
  // made on that context, so the first load already reaches the handler.
  explicit WebPage(std::shared_ptr<SchemeServer> server) : context(webkit_web_context_new_ephemeral()) {
    SchemeHandler::install(context, "quillo", std::move(server));
    view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    window = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
  }
  // Destroying the window also destroys the view it holds; the context reference from
  // webkit_web_context_new_ephemeral is dropped after that.
  ~WebPage() {
    gtk_widget_destroy(window);
    g_object_unref(context);
  }
  WebPage(const WebPage &) = delete;
  WebPage &operator=(const WebPage &) = delete;

  // True once loading stops within 60 seconds. The page's own scripts may still be running at that
  // point.
  bool load(const std::string &uri) {
    webkit_web_view_load_uri(view, uri.c_str());
    return runMainLoopUntil([&] { return !webkit_web_view_is_loading(view); }, 60);
  }
  std::string title() const {
    const char *text = webkit_web_view_get_title(view);
    return text ? text : "";
  }
  // Runs `script` in the page and waits until it has run.
  void run(const std::string &script) {
    // The callback sets done whether or not the script succeeded. It drops the result and ignores
    // any error.
    bool done = false;
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject *source, GAsyncResult *result, gpointer data) {
          if (JSCValue *value =
                  webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr))
            g_object_unref(value);
          *static_cast<bool *>(data) = true;
        },
        &done);
    runMainLoopUntil([&] { return done; }, PATIENCE);
  }

private:
  WebKitWebContext *context;
  WebKitWebView *view;
  GtkWidget *window;
};

// Passes requests on to a `Files` and counts the ones the web view gave up on.
struct WatchedFiles : SchemeServer {
  void start(const std::shared_ptr<SchemeTask> &task) override { files->start(task); }
  // Counts the stop before passing it on, so the count is right even if the stop also ends the
  // task.
  void stop(const SchemeTask *task) override {
    ++stops;
    files->stop(task);
  }
  std::shared_ptr<Files> files = std::make_shared<Files>();
  int stops = 0;
};

TEST_F(SchemeHandlerTest, APageFetchesPackAndCatalogFiles) {
  WebPage page(std::make_shared<Files>());
  page.load("quillo://app/index.html");
  // The page's script runs after the load has finished, so the test waits for the title, not for
  // the load.
  ASSERT_TRUE(runMainLoopUntil([&] { return !page.title().empty(); }, 60)) << "the page never reported";
  json results = json::parse(page.title());
  const std::string svg = R"(200 <svg xmlns="http://www.w3.org/2000/svg" width="12" height="8"/>)";
  // The SVG and the catalog preview succeed. Both climbs, the missing preview and the absent page
  // fail. 12 is the SVG's width attribute, as the image decoder reads it.
  EXPECT_EQ(results, (json{svg, "200 PNGDATA", "failed", "failed", "failed", "failed", 12, 42, "UTF-8 é"}));
  EXPECT_EQ(server.requests.size(), 2u); // the preview and the missing one, nothing else
}

// The slow route keeps the request open at the server, so the fetch is still in flight when it is
// aborted.
TEST_F(SchemeHandlerTest, AnAbortedFetchStopsItsTask) {
  server.routes["/v1/previews/slow.png"] = {.slow = true};
  TestHooks::resetCatalog(1);
  // A page with no script of its own, so the only fetch is the one the test starts.
  home.write("web/index.html", "<!doctype html><title>ready</title>");
  auto watched = std::make_shared<WatchedFiles>();
  WebPage page(watched);
  ASSERT_TRUE(page.load("quillo://app/index.html"));

  // The controller is kept on window so that the later script can reach it.
  page.run("window.controller = new AbortController();"
           "fetch('remote/previews/slow.png', {signal: controller.signal})"
           "  .then(() => document.title = 'answered', error => document.title = error.name)");
  // Once the server has the request, the task has started. A stop counted before this point would
  // not come from the abort.
  ASSERT_TRUE(runMainLoopUntil([&] { return !server.requests.empty(); }, PATIENCE));
  EXPECT_EQ(watched->stops, 0);
  page.run("controller.abort()");
  EXPECT_TRUE(runMainLoopUntil([&] { return watched->stops == 1; }, PATIENCE));
  // The catalog gives up on the slow server later; the stopped task must not be answered then.
  runMainLoopUntil([] { return false; }, 1.5);
  EXPECT_EQ(page.title(), "AbortError");
  EXPECT_EQ(watched->stops, 1);
}

} // namespace
