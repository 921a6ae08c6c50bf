// The web view of the windows built on demand, over a real WebKitGTK page: what the page's messages
// bring the handler, and replies given later.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GtkDesktop.h"
#include "platform/MainQueue.h"
#include "shell/PageView.h"
#include "support/Patience.h"
#include "support/TempHome.h"

using nlohmann::json;

namespace {

class PageViewTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtkOnAPrivateDesktop()); }

  PageViewTest() {
    home.write("web/blank.html", "<!doctype html><html><body></body></html>");
    window = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(window), view.widget());
    gtk_widget_show_all(window);
    view.finished = [this] { loaded = true; };
  }
  ~PageViewTest() override { gtk_widget_destroy(window); }

  TempHome home;
  PageView view;
  GtkWidget* window;
  bool loaded = false;
};

} // namespace

// A body the application can read arrives as it was sent; one nested deeper than the application reads
// arrives as null, and the page goes on being answered, later as well as at once.
TEST_F(PageViewTest, MessagesArriveAsJsonAndDeepOnesAsNull) {
  std::vector<json> bodies;
  std::vector<PageView::Reply> later;
  view.handle("gallery", [&](const json& body, PageView::Reply reply) {
    bodies.push_back(body);
    later.push_back(std::move(reply));
  });
  view.load("quillo://app/blank.html");
  ASSERT_TRUE(runMainLoopUntil([&] { return loaded; }, 60)) << "the page never loaded";

  view.run(R"(
    const nested = depth => { let value = 1; for (let i = 0; i < depth; i++) value = [value]; return value; };
    (async () => {
      const replies = [];
      for (const body of [{type: 'mine', id: 'cat'}, nested(100), nested(600), 'still here'])
        replies.push(await window.webkit.messageHandlers.gallery.postMessage(body));
      document.title = JSON.stringify(replies);
    })();
  )");
  // Each message waits for its reply before the next one is sent.
  for (size_t count = 1; count <= 4; ++count) {
    ASSERT_TRUE(runMainLoopUntil([&] { return bodies.size() == count; }, PATIENCE)) << "message " << count;
    later.back()(json{{"got", count}});
  }
  EXPECT_EQ(bodies[0], (json{{"type", "mine"}, {"id", "cat"}}));
  json deep = 1;
  for (int level = 0; level < 100; ++level) deep = json::array({deep});
  EXPECT_EQ(bodies[1], deep);
  EXPECT_EQ(bodies[2], nullptr) << "deeper than the application reads";
  EXPECT_EQ(bodies[3], "still here");
}
