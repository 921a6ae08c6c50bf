#pragma once
// An accessible application named "claude" on a stand-in accessibility bus that lies as it is told, for
// the tests and the benchmark of the chat watcher against it. Telling the truth, its root lists one window
// without children. Its lies:
//   - COUNT_WITH_ERRORS, COUNT_WITHOUT_ANSWERS: the root counts two billion children and hands out none
//     (each ask for one gets an error, or no answer at all);
//   - LONG_LIST: the window lists 300,000 children;
//   - ENDLESS: the window's one child is a socket that counts two billion children and hands out each one
//     asked for as a new such socket (role filler, name "x");
//   - ENDLESS_WINDOWS: the root itself is such a socket, so every window is one.
#include <atomic>
#include <climits>
#include <string>

#include "support/AccessibilityStandIn.h"

class LyingApp : public AccessibilityStandIn {
public:
  enum class Lie { NONE, COUNT_WITH_ERRORS, COUNT_WITHOUT_ANSWERS, LONG_LIST, ENDLESS, ENDLESS_WINDOWS };

  explicit LyingApp(const std::string& address) : AccessibilityStandIn(address) {
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("a(so)"));
    for (int i = 0; i < 300'000; ++i)
      g_variant_builder_add(&items, "(so)", self.c_str(),
                            ("/org/a11y/atspi/accessible/" + std::to_string(i)).c_str());
    longList = g_variant_ref_sink(g_variant_new("(a(so))", &items));
  }
  ~LyingApp() override { g_variant_unref(longList); }

  std::atomic<Lie> lie = Lie::NONE;

private:
  static constexpr const char* WINDOW = "/org/a11y/atspi/accessible/window";
  static constexpr const char* ENDLESS = "/org/a11y/atspi/accessible/endless";
  static constexpr guint32 FILLER = 20, FRAME = 23, LABEL = 29;

  // A socket of the endless tree: each child asked for is a new one.
  GVariant* socket(const Call& call) {
    auto name = property(call);
    if (call.member == "GetRole") return g_variant_new("(u)", FILLER);
    if (call.member == "GetChildren") return list({});
    if (name == "ChildCount") return g_variant_new("(v)", g_variant_new_int32(INT_MAX));
    if (name == "Name") return g_variant_new("(v)", g_variant_new_string("x"));
    if (call.member != "GetChildAtIndex") return nullptr;
    auto child = std::string(ENDLESS) + "/" + std::to_string(++handedOut);
    return g_variant_new("((so))", self.c_str(), child.c_str());
  }

  GVariant* body(const Call& call, bool& silent) override {
    bool counting = lie == Lie::COUNT_WITH_ERRORS || lie == Lie::COUNT_WITHOUT_ANSWERS;
    auto name = property(call);
    if (call.path == ROOT && name == "Name") return g_variant_new("(v)", g_variant_new_string("claude"));
    if (call.path.starts_with(ENDLESS) || (call.path == ROOT && lie == Lie::ENDLESS_WINDOWS))
      return socket(call);
    if (call.path == ROOT) {
      if (call.member == "GetChildren") return counting ? list({}) : list({WINDOW});
      if (name == "ChildCount") return g_variant_new("(v)", g_variant_new_int32(counting ? INT_MAX : 1));
      silent = call.member == "GetChildAtIndex" && lie == Lie::COUNT_WITHOUT_ANSWERS;
      return nullptr;
    }
    if (call.member == "GetRole") return g_variant_new("(u)", call.path == WINDOW ? FRAME : LABEL);
    if (call.member == "GetChildren" && call.path == WINDOW) {
      if (lie == Lie::LONG_LIST) return g_variant_ref(longList);
      if (lie == Lie::ENDLESS) return list({ENDLESS});
    }
    if (call.member == "GetChildren") return list({});
    return nullptr;
  }

  GVariant* longList = nullptr;
  std::atomic<long> handedOut = 0;
};
