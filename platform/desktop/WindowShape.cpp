#include "platform/desktop/WindowShape.h"

#include <algorithm>
#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

namespace {

void set(GdkWindow* window, int kind, const std::optional<Shape>& shape, Window frame = None) {
  if (!window || !GDK_IS_X11_WINDOW(window) || !WindowShape::available(window)) return;
  Display* display = GDK_WINDOW_XDISPLAY(window);
  Window xid = GDK_WINDOW_XID(window);
  std::vector<XRectangle> rectangles;
  if (shape) {
    rectangles.reserve(shape->size());
    for (auto& r : *shape)
      rectangles.push_back({static_cast<short>(r.x), static_cast<short>(r.y),
                            static_cast<unsigned short>(r.width), static_cast<unsigned short>(r.height)});
  }
  auto combine = [&](Window target) {
    if (!shape) {
      XShapeCombineMask(display, target, kind, 0, 0, None, ShapeSet);
    } else {
      XShapeCombineRectangles(display, target, kind, 0, 0, rectangles.data(), static_cast<int>(rectangles.size()),
                              ShapeSet, Unsorted);
    }
  };
  combine(xid);
  if (frame == None || frame == xid) return;
  // The window manager's window may go at any moment (it restarts): then there is nothing to shape.
  GdkDisplay* gdk = gdk_window_get_display(window);
  gdk_x11_display_error_trap_push(gdk);
  combine(frame);
  gdk_x11_display_error_trap_pop_ignored(gdk);
}

// Which of up to 64 pixels from `pixels` on are drawn (alpha at least the threshold), one bit each, the first
// pixel in the lowest bit. `least` is the threshold in the alpha byte's place; above 0.
std::uint64_t drawnBits(const std::uint32_t* pixels, int count, std::uint32_t least) {
  std::uint64_t bits = 0;
  int i = 0;
#if defined(__SSE2__)
  // Four pixels a compare; the compare is signed, so the top bits are flipped on both sides.
  const __m128i flip = _mm_set1_epi32(static_cast<int>(0x80000000u));
  const __m128i below = _mm_set1_epi32(static_cast<int>((least - 1) ^ 0x80000000u));
  for (; i + 4 <= count; i += 4) {
    __m128i four = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + i)), flip);
    auto mask = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(four, below)));
    bits |= static_cast<std::uint64_t>(mask) << i;
  }
#endif
  for (; i < count; ++i) bits |= static_cast<std::uint64_t>(pixels[i] >= least) << i;
  return bits;
}

} // namespace

Shape WindowShape::fromAlpha(const std::uint8_t* data, int width, int height, int stride,
                             std::uint8_t threshold) {
  // Called for every frame the pet draws: the pixels are read 64 at a time as bits, and runs found between
  // the bits that change.
  const std::uint32_t least = std::max<std::uint32_t>(threshold, 1) << 24;
  const bool all = threshold == 0;
  // A run of drawn pixels [left, right) of a row and the rectangle it belongs to.
  struct Run {
    int left, right;
    size_t rectangle;
  };
  Shape done;
  std::vector<Run> above, here; // the runs of the row above, still growing, and of this row
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<size_t>(y) * stride);
    here.clear();
    size_t next = 0; // the first run above that starts at or after the present run
    int from = -1;   // where the present run began; -1 outside a run
    auto end = [&](int to) {
      while (next < above.size() && above[next].left < from) ++next;
      if (next < above.size() && above[next].left == from && above[next].right == to) {
        ++done[above[next].rectangle].height;
        here.push_back({from, to, above[next++].rectangle});
      } else {
        done.push_back({from, y, to - from, 1});
        here.push_back({from, to, done.size() - 1});
      }
      from = -1;
    };
    for (int base = 0; base < width; base += 64) {
      int count = std::min(64, width - base);
      std::uint64_t valid = count == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
      std::uint64_t drawn = all ? valid : drawnBits(row + base, count, least);
      // Positions whose pixel differs from the state outside or inside a run.
      for (int at = 0;;) {
        std::uint64_t wanted = (from < 0 ? drawn : ~drawn & valid) >> at;
        if (at >= count || !wanted) break;
        at += std::countr_zero(wanted);
        if (from < 0) {
          from = base + at;
        } else {
          end(base + at);
        }
      }
    }
    if (from >= 0) end(width);
    std::swap(above, here);
  }
  return done;
}

bool WindowShape::sameDrawn(const std::uint8_t* one, const std::uint8_t* other, int width, int height,
                            int stride, std::uint8_t threshold) {
  if (threshold == 0) return true;
  const std::uint32_t least = std::uint32_t{threshold} << 24;
  for (int y = 0; y < height; ++y) {
    auto* a = reinterpret_cast<const std::uint32_t*>(one + static_cast<size_t>(y) * stride);
    auto* b = reinterpret_cast<const std::uint32_t*>(other + static_cast<size_t>(y) * stride);
    for (int base = 0; base < width; base += 64) {
      int count = std::min(64, width - base);
      if (drawnBits(a + base, count, least) != drawnBits(b + base, count, least)) return false;
    }
  }
  return true;
}

bool WindowShape::available(GdkWindow* window) {
  if (!window || !GDK_IS_X11_WINDOW(window)) return false;
  int event = 0, error = 0;
  return XShapeQueryExtension(GDK_WINDOW_XDISPLAY(window), &event, &error);
}

void WindowShape::setBounding(GdkWindow* window, const std::optional<Shape>& shape, unsigned long frame) {
  set(window, ShapeBounding, shape, frame);
}

void WindowShape::setInput(GdkWindow* window, const std::optional<Shape>& shape) {
  set(window, ShapeInput, shape);
}
