/*
 * Lays out the visible children left to right in the order they were added, starting a new line
 * when the next child would pass the width, and asks for height for a given width. `layout`
 * computes every child's place; the height request and `on_size_allocate` both call it, so the
 * height asked for matches the placement. `on_add` and `on_remove` keep the `children` list and
 * the parent links in step, and `forall_vfunc` walks a copy of that list.
 */
#include "settings/WrapBox.h"

#include <algorithm>
#include <utility>

WrapBox::WrapBox(int spacing) : spacing(spacing) { set_has_window(false); }

WrapBox::~WrapBox() {
  // Children still here when the box goes (it went before them) lose their parent.
  for (auto* child : std::exchange(children, {})) child->unparent();
}

Gtk::SizeRequestMode WrapBox::get_request_mode_vfunc() const { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }

// Each child gets its natural width, cut to the box's width but never below its minimum. A child
// starts a new line only when it is not the first on its line, so a child too wide for any line
// sits alone. Example: width 100, spacing 10, children 60 and 50 wide: the first goes at x 0 and x
// becomes 70; 70 + 50 > 100, so the second goes to x 0 at y = tallest of line one + 10.
std::vector<std::pair<Gtk::Widget*, Gdk::Rectangle>> WrapBox::layout(int width, int& height) const {
  std::vector<std::pair<Gtk::Widget*, Gdk::Rectangle>> places;
  int x = 0, y = 0, line = 0;
  for (auto* child : children) {
    if (!child->get_visible()) continue;
    int minimum = 0, natural = 0;
    child->get_preferred_width(minimum, natural);
    int w = std::max(minimum, std::min(natural, width));
    int low = 0, high = 0;
    child->get_preferred_height_for_width(w, low, high);
    if (x > 0 && x + w > width) {
      y += line + spacing;
      x = 0;
      line = 0;
    }
    places.push_back({child, Gdk::Rectangle(x, y, w, high)});
    x += w + spacing;
    line = std::max(line, high);
  }
  // The last line's top plus its tallest child, with no spacing below; no visible child gives 0.
  height = places.empty() ? 0 : y + line;
  return places;
}

void WrapBox::get_preferred_width_vfunc(int& minimum, int& natural) const {
  // At least the widest child; at best all of them on one line.
  minimum = natural = 0;
  int shown = 0;
  for (auto* child : children) {
    if (!child->get_visible()) continue;
    int low = 0, high = 0;
    child->get_preferred_width(low, high);
    minimum = std::max(minimum, low);
    natural += high;
    ++shown;
  }
  // Spacing lies only between children, so n shown children add n − 1 gaps.
  if (shown > 1) natural += (shown - 1) * spacing;
}

void WrapBox::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  layout(width, minimum);
  natural = minimum;
}

// Without a given width, the height is the one laid out at the minimum width (the widest child),
// where lines wrap the most.
void WrapBox::get_preferred_height_vfunc(int& minimum, int& natural) const {
  int low = 0, high = 0;
  get_preferred_width_vfunc(low, high);
  get_preferred_height_for_width_vfunc(low, minimum, natural);
}

// The width request does not depend on the height.
void WrapBox::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  get_preferred_width_vfunc(minimum, natural);
}

void WrapBox::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  int height = 0;
  // `layout` gives places from the box's own corner, so each is shifted by the allocation's
  // origin.
  for (auto& [child, place] : layout(allocation.get_width(), height)) {
    Gtk::Allocation at(allocation.get_x() + place.get_x(), allocation.get_y() + place.get_y(), place.get_width(),
                       place.get_height());
    child->size_allocate(at);
  }
}

void WrapBox::forall_vfunc(gboolean, GtkCallback callback, gpointer data) {
  // A callback may remove the child it is given.
  for (auto* child : std::vector<Gtk::Widget*>(children)) callback(child->gobj(), data);
}

void WrapBox::on_add(Gtk::Widget* child) {
  children.push_back(child);
  child->set_parent(*this);
}

void WrapBox::on_remove(Gtk::Widget* child) {
  auto it = std::find(children.begin(), children.end(), child);
  if (it == children.end()) return;
  bool visible = child->get_visible();
  child->unparent();
  children.erase(it);
  // Only a child that was shown and inside a shown box took space, so only then is the layout
  // redone.
  if (visible && get_visible()) queue_resize();
}

GType WrapBox::child_type_vfunc() const { return Gtk::Widget::get_type(); }
