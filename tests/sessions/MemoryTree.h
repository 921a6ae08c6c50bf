#pragma once
// An accessibility desktop held in memory for the chat watcher's tests: applications by name, each a
// tree of nodes with a role, label texts and an address. A node can be made to stop answering (as an
// element of a page that went away does), and every role read is counted, so a test sees how much of
// the tree a pass touched; so is every read of any kind. Like some toolkits, the tree can list the
// buttons below a node in one request. A node can also be a socket that lies: it claims two billion
// children and hands out each one asked for, one read each, as a new such socket (an endless tree).
#include <algorithm>
#include <climits>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <glib.h>

#include "platform/Accessibility.h"

class MemoryNode : public Accessible, public std::enable_shared_from_this<MemoryNode> {
public:
  using Ptr = std::shared_ptr<MemoryNode>;

  static Ptr make(std::string role, std::vector<Ptr> children = {}) {
    auto node = std::make_shared<MemoryNode>();
    node->kind = std::move(role);
    for (auto& child : children)
      node->add(child);
    return node;
  }

  Ptr add(const Ptr& child) {
    kids.push_back(child);
    child->up = weak_from_this();
    return child;
  }
  void remove(const Ptr& child) {
    std::erase(kids, child);
    child->up.reset();
  }

  // A socket that claims two billion children, each a new such socket.
  static Ptr endless() {
    auto node = make("filler");
    node->lies = true;
    return node;
  }

  std::optional<std::string> role() override {
    ++reads;
    if (!answers()) return std::nullopt;
    return kind;
  }
  std::optional<std::string> text(const std::string& attribute) override {
    if (!answers()) return std::nullopt;
    auto found = texts.find(attribute);
    return found == texts.end() ? std::nullopt : std::optional<std::string>(found->second);
  }
  // The listing (or, for a socket, the count) is one read; a socket's children one read each.
  void eachChild(int most, const std::function<bool(const Element&)>& take) override {
    if (most <= 0 || !answers()) return;
    for (int i = 0; i < most && (lies || i < std::ssize(kids)); ++i) {
      if (lies && !answers()) return;
      Ptr child = lies ? endless() : kids[i];
      if (lies) child->up = weak_from_this();
      if (!take(child)) return;
    }
  }
  Element parent() override { return answers() ? Element(up.lock()) : nullptr; }
  std::optional<std::string> url() override { return answers() ? address : std::nullopt; }
  bool same(const Accessible& other) const override { return &other == this; }
  // Where the tree lists buttons (`listsButtons`): every button below, however deep, in one request.
  std::optional<Buttons> buttons(const std::function<bool(const std::string&)>& wanted, int limit) override {
    if (!listsButtons || !answers()) return std::nullopt;
    ++listings;
    Buttons found;
    int size = 1, listed = 0;
    collect(wanted, found.labelled, size, listed);
    if (listed >= limit) return std::nullopt;
    found.fewer = size < limit;
    return found;
  }

  std::string kind;
  std::map<std::string, std::string> texts;
  std::optional<std::string> address;
  bool gone = false;
  static inline int reads = 0;     // of roles
  static inline long allReads = 0; // of anything, a socket's children one read each
  // Past so many reads in all, nothing answers any more: a walk that reads without bound still ends.
  static inline long readLimit = LONG_MAX;
  static inline bool listsButtons = false;
  static inline int listings = 0;

private:
  // Counts a read; whether it is answered.
  bool answers() const { return ++allReads <= readLimit && !gone; }

  void collect(const std::function<bool(const std::string&)>& wanted, std::vector<Element>& labelled,
               int& size, int& listed) {
    for (const auto& child : kids) {
      if (child->gone) continue;
      ++size;
      if (child->kind == BUTTON) {
        ++listed;
        if (std::any_of(child->texts.begin(), child->texts.end(),
                        [&](const auto& t) { return wanted(t.second); }))
          labelled.push_back(child);
      }
      child->collect(wanted, labelled, size, listed);
    }
  }

  std::vector<Ptr> kids;
  std::weak_ptr<MemoryNode> up;
  bool lies = false;
};

class MemoryDesktop : public Accessibility {
public:
  bool trusted() override {
    if (asked) ++*asked;
    return trust;
  }
  std::optional<bool> trustKnown() override { return known; }
  void prompt() override { ++prompts; }
  bool openSettings() override {
    ++settingsOpened;
    return hasSettings;
  }
  std::vector<Element> applications(const std::vector<std::string>& names, double) override {
    std::vector<Element> found;
    for (const auto& app : apps)
      if (std::any_of(names.begin(), names.end(),
                      [&](const std::string& n) { return lower(n) == lower(app.first); }))
        found.push_back(app.second);
    return found;
  }

  bool trust = true;
  std::optional<bool> known; // what `trustKnown` answers
  int* asked = nullptr;       // counts the questions, where given
  bool hasSettings = true;
  int prompts = 0;
  int settingsOpened = 0;
  std::vector<std::pair<std::string, MemoryNode::Ptr>> apps;

private:
  static std::string lower(const std::string& text) {
    gchar* down = g_utf8_strdown(text.c_str(), -1);
    std::string result(down);
    g_free(down);
    return result;
  }
};
