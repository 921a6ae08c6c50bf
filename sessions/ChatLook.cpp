// One pass of the chat watcher and its searches through the Claude desktop app's accessibility tree.
// Everything here runs on the watcher's queue; results leave through the main loop.
#include <algorithm>
#include <chrono>

#include <glib.h>

#include "core/Log.h"
#include "core/State.h"
#include "platform/MainQueue.h"
#include "platform/Owned.h"
#include "sessions/Chat.h"

namespace {

// At exit the watcher's queue closes: a pass under way stops walking.
bool closing() { return Chat::queue().closing(); }

std::vector<Element>::const_iterator positionOf(const std::vector<Element>& list, const Element& element) {
  return std::find_if(list.begin(), list.end(), [&](const Element& e) { return e->same(*element); });
}

bool contains(const std::vector<Element>& list, const Element& element) {
  return positionOf(list, element) != list.end();
}

template <class Entries> auto entryOf(Entries& entries, const Element& key) {
  return std::find_if(entries.begin(), entries.end(),
                      [&](const auto& entry) { return entry.first->same(*key); });
}

template <class Entries> void dropEntries(Entries& entries, const Element& key) {
  std::erase_if(entries, [&](const auto& entry) { return entry.first->same(*key); });
}

// Visits the children of a walk's element at `depth` while the walk may visit more and `visit` answers
// true: none below the walk's deepest level, none once its budget is spent. A child is read only when
// the walk takes it, so an application that lists or counts more children than the walk visits costs
// the walk no more reads.
template <class Visit>
void visitChildren(const Element& element, int depth, int deepest, int& budget, Visit visit) {
  if (depth >= deepest) return;
  element->eachChild(budget, [&](const Element& child) { return visit(child) && budget > 0 && !closing(); });
}

void collectAreas(const Element& element, int depth, int& budget, std::vector<Element>& areas) {
  if (depth > Chat::areaDepth || budget <= 0 || closing()) return;
  --budget;
  if (element->role() == Accessible::WEB_AREA) {
    areas.push_back(element);
    return;
  }
  visitChildren(element, depth, Chat::areaDepth, budget, [&](const Element& child) {
    collectAreas(child, depth + 1, budget, areas);
    return true;
  });
}

void lastField(const Element& element, int depth, int& budget, Element& field) {
  if (depth > Chat::searchDepth || budget <= 0 || closing()) return;
  --budget;
  auto role = element->role();
  if (role == Accessible::TEXT_AREA || role == Accessible::TEXT_FIELD) {
    field = element;
    return;
  }
  if (role == Accessible::BUTTON) return;
  visitChildren(element, depth, Chat::searchDepth, budget, [&](const Element& child) {
    lastField(child, depth + 1, budget, field);
    return true;
  });
}

// Elements of a subtree, the root included, counted up to `limit`. Those counted and those waiting to be
// never come to more than `limit`, so no child is read that could not be counted; the count (all of
// them, or `limit`) is the same whatever is left waiting.
int count(const Element& root, int limit) {
  auto ahead = root->readAhead(limit, limit, {});
  int seen = 0;
  std::vector<Element> stack{root};
  while (!stack.empty() && seen < limit && !closing()) {
    Element element = std::move(stack.back());
    stack.pop_back();
    ++seen;
    auto children = element->children(limit - seen - static_cast<int>(stack.size()));
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
  return seen;
}

// The box of a page at the known level: that many parents above its text field; null on any failure.
Element boxAt(const Element& page, int levels) {
  Element element = Chat::textField(page);
  for (int step = 0; element && step < levels; ++step)
    element = element->parent();
  return element;
}

// The path from `root` down to `button` by the button's parents; none when it lies deeper than a search
// goes, below another button, or the parents do not lead to `root`.
std::optional<Chat::Path> upFrom(const Element& button, const Element& root) {
  Chat::Path path{button};
  Element at = button;
  for (int depth = 1; depth <= Chat::searchDepth; ++depth) {
    at = at->parent();
    if (!at) return std::nullopt;
    path.insert(path.begin(), at);
    if (at->same(*root)) return path;
    if (at->role() == Accessible::BUTTON) return std::nullopt;
  }
  return std::nullopt;
}

} // namespace

std::string Chat::label(const std::string& text) {
  // Blanks, tabs and the other space separators go; line breaks stay.
  auto spaceAt = [](const char* p) {
    gunichar c = g_utf8_get_char(p);
    return c == '\t' || g_unichar_type(c) == G_UNICODE_SPACE_SEPARATOR;
  };
  if (!g_utf8_validate(text.c_str(), static_cast<gssize>(text.size()), nullptr)) return text;
  const char* begin = text.c_str();
  const char* end = begin + text.size();
  while (begin < end && spaceAt(begin))
    begin = g_utf8_next_char(begin);
  while (end > begin) {
    const char* last = g_utf8_prev_char(end);
    if (!spaceAt(last)) break;
    end = last;
  }
  Owned<gchar, g_free> lower(g_utf8_strdown(begin, end - begin));
  return lower ? std::string(lower.get()) : std::string();
}

std::vector<Element> Chat::webAreas(const Element& window, int& budget) {
  std::vector<Element> areas;
  if (budget <= 0) return areas;
  auto ahead = window->readAhead(areaDepth, budget, {Accessible::WEB_AREA});
  collectAreas(window, 0, budget, areas);
  return areas;
}

bool Chat::chatPage(const Element& element) {
  auto address = element->url();
  if (!address) return false;
  GUri* uri = g_uri_parse(address->c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  const char* host = g_uri_get_host(uri);
  std::string path = g_uri_get_path(uri);
  bool chat = host && chatHost == host &&
              std::any_of(chatPages.begin(), chatPages.end(),
                          [&](const std::string& p) { return path.starts_with(p); });
  g_uri_unref(uri);
  return chat;
}

std::optional<Chat::Path> Chat::find(const Element& element, int& budget, int depth) {
  if (depth > searchDepth || budget <= 0 || closing()) return std::nullopt;
  --budget;
  if (element->role() == Accessible::BUTTON) {
    for (const auto& attribute : labelAttributes) {
      auto text = element->text(attribute);
      if (text && stopLabels.contains(label(*text))) return Path{element};
    }
    return std::nullopt;
  }
  std::optional<Path> path;
  visitChildren(element, depth, searchDepth, budget, [&](const Element& child) {
    path = find(child, budget, depth + 1);
    return !path;
  });
  if (path) path->insert(path->begin(), element);
  return path;
}

std::optional<Chat::Path> Chat::search(const Element& root) {
  // Where the application lists the buttons below in one request, most passes end here: no button is
  // labelled to stop, so no walk could find one.
  auto listed =
      root->buttons([](const std::string& text) { return stopLabels.contains(label(text)); }, searchBudget);
  if (listed && listed->labelled.empty()) return std::nullopt;
  // The walk would find the first labelled button in tree order, when it lies within the search's levels
  // and no button above it stops the walk, and the subtree is too small to spend the budget first; the
  // way up from it is then the walk's path.
  if (listed && listed->fewer)
    if (auto path = upFrom(listed->labelled.front(), root)) return path;
  auto ahead = root->readAhead(searchDepth, searchBudget, {Accessible::BUTTON});
  int budget = searchBudget;
  return find(root, budget);
}

Element Chat::textField(const Element& page) {
  Element field;
  auto ahead = page->readAhead(searchDepth, searchBudget,
                               {Accessible::BUTTON, Accessible::TEXT_AREA, Accessible::TEXT_FIELD});
  int budget = searchBudget;
  lastField(page, 0, budget, field);
  return field;
}

void Chat::learn(const Element& page, const Path& path) {
  Element element = textField(page);
  for (int n = 0; element && n <= searchDepth; ++n) {
    if (contains(path, element)) {
      level = n;
      dropEntries(boxes, page);
      boxes.emplace_back(page, element);
      int elements = count(element, searchBudget);
      mainQueue().async([n, elements] {
        log("[chat] the Stop button's box is " + std::to_string(n) + " levels above the text field, " +
            std::to_string(elements) + " elements");
        saveState({{"chatStopLevel", Json(n)}});
      });
      return;
    }
    element = element->parent();
  }
  if (toldNoField) return;
  toldNoField = true;
  mainQueue().async([] { log("[chat] no text field around the Stop button; looking through whole pages"); });
}

std::vector<Accessibility::FirstRead> Chat::firstReads(const Element& app) {
  std::vector<Accessibility::FirstRead> reads{{.element = app, .role = false, .children = windowBudget}};
  for (const auto& [window, areas] : windowPages)
    for (const auto& area : areas) {
      reads.push_back({.element = area, .address = true});
      auto box = entryOf(boxes, area);
      if (box == boxes.end() || !box->second) continue;
      Path below;
      if (auto stop = entryOf(stops, box->second); stop != stops.end())
        below.assign(stop->second.begin() + 1, stop->second.end());
      reads.push_back({.element = box->second, .buttons = searchBudget, .path = std::move(below)});
    }
  return reads;
}

void Chat::look() {
  auto began = std::chrono::steady_clock::now();
  Instant now = Clock::now();
  // A clock set back counts as time gone by.
  auto every = std::chrono::duration_cast<Instant::duration>(Seconds(fullEvery));
  bool full = !level || now < lastFull || lastFull < now - every;
  if (full) lastFull = now;
  bool result = false;

  auto apps = Accessibility::shared().applications(claudeNames, timeout);
  std::vector<std::pair<Element, Path>> found; // the Stop buttons found below boxes in this pass
  if (apps.empty()) {
    windowPages.clear();
    boxes.clear();
  } else {
    // A quick pass reads in one round trip what the pass before found: the windows, the web areas' roles
    // and addresses, the boxes' roles and buttons and the way up from the Stop button last found. Only
    // what to read comes from the pass before; every answer is this pass's own.
    std::shared_ptr<void> first;
    if (!full) first = Accessibility::shared().readFirst(firstReads(apps.front()));
    auto windows = apps.front()->children(windowBudget);
    std::erase_if(windowPages, [&](const auto& entry) { return !contains(windows, entry.first); });
    std::vector<Element> seen;
    // One budget for the web-area walks of all the windows: a window that spends it all (an app that
    // lies about its tree) leaves none for those after it, so the pass costs what one window may.
    int areasLeft = areaBudget;
    for (const auto& window : windows) {
      std::vector<Element> areas;
      auto known = entryOf(windowPages, window);
      bool reuse = !full && known != windowPages.end() && !known->second.empty();
      reuse = reuse && std::all_of(known->second.begin(), known->second.end(),
                                   [](const Element& e) { return e->role(); });
      if (reuse) {
        areas = known->second;
      } else {
        areas = webAreas(window, areasLeft);
        dropEntries(windowPages, window);
        windowPages.emplace_back(window, areas);
      }
      for (const auto& page : areas) {
        if (!chatPage(page)) continue;
        seen.push_back(page);
        if (full) {
          auto path = search(page);
          if (!path) continue;
          auto entry = entryOf(boxes, page);
          if (entry == boxes.end() || !entry->second || !contains(*path, entry->second)) learn(page, *path);
          entry = entryOf(boxes, page);
          if (entry != boxes.end() && entry->second) {
            auto at = positionOf(*path, entry->second);
            if (at != path->cend()) found.emplace_back(entry->second, Path(at, path->cend()));
          }
          result = true;
          continue;
        }
        Element box;
        if (auto entry = entryOf(boxes, page); entry != boxes.end()) {
          if (!entry->second) continue;
          if (entry->second->role()) {
            box = entry->second;
          } else {
            boxes.erase(entry);
          }
        }
        if (!box) {
          box = boxAt(page, *level);
          boxes.emplace_back(page, box);
          if (!box) continue;
        }
        if (auto path = search(box)) {
          found.emplace_back(box, std::move(*path));
          result = true;
        }
      }
    }
    std::erase_if(boxes,
                  [&](const auto& entry) { return !contains(seen, entry.first) || (full && !entry.second); });
  }

  stops = std::move(found);

  double milliseconds = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                std::chrono::steady_clock::now() - began)
                                                .count()) /
                        1'000'000.0;
  mainQueue().async([result, milliseconds, full] { report(result, milliseconds, full); });
}
