#pragma once
// A PNG picture of the pet, read with gdk-pixbuf, and the coarse measures the tests compare: how much of
// it is drawn, and how far it is from another picture, in a way that forgives small moves.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>

class Picture {
public:
  static std::optional<Picture> read(const std::filesystem::path& file) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
    if (!pixbuf) return std::nullopt;
    GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
    g_object_unref(pixbuf);
    if (!rgba) return std::nullopt;
    return Picture(rgba);
  }

  // A window's own pixels as X reads them (premultiplied ARGB, row by row).
  static Picture fromPixels(const std::vector<unsigned long>& argb, int width, int height) {
    GdkPixbuf* made = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
    guchar* data = gdk_pixbuf_get_pixels(made);
    int stride = gdk_pixbuf_get_rowstride(made);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        unsigned long pixel = argb[static_cast<size_t>(y) * width + x];
        int a = static_cast<int>(pixel >> 24);
        guchar* p = data + y * stride + x * 4;
        for (int c = 0; c < 3; ++c) {
          int premultiplied = static_cast<int>((pixel >> (16 - 8 * c)) & 0xff);
          p[c] = static_cast<guchar>(a ? std::min(255, premultiplied * 255 / a) : 0);
        }
        p[3] = static_cast<guchar>(a);
      }
    return Picture(made);
  }

  int width() const { return gdk_pixbuf_get_width(pixels.get()); }
  int height() const { return gdk_pixbuf_get_height(pixels.get()); }

  Picture scaled(int w, int h) const { return Picture(gdk_pixbuf_scale_simple(pixels.get(), w, h, GDK_INTERP_BILINEAR)); }
  bool write(const std::filesystem::path& file) const {
    return gdk_pixbuf_save(pixels.get(), file.c_str(), "png", nullptr, nullptr);
  }

  int alpha(int x, int y) const {
    return gdk_pixbuf_read_pixels(pixels.get())[y * gdk_pixbuf_get_rowstride(pixels.get()) + x * 4 + 3];
  }

  // The share of pixels that are mostly opaque.
  double opaqueShare() const {
    long opaque = 0;
    each([&](const guchar* p) { opaque += p[3] > 128; });
    return static_cast<double>(opaque) / (width() * height());
  }

  // How far two pictures of the same size are apart: the mean absolute difference of a channel (0 to
  // 255, colour weighted by opacity so the colour of a transparent pixel does not count), and the share
  // of pixels where some channel differs by more than a quarter of its range.
  struct Difference {
    double mean = 255;
    double changed = 1;
  };
  Difference from(const Picture& other) const {
    if (other.width() != width() || other.height() != height()) return {};
    const guchar* theirs = gdk_pixbuf_read_pixels(other.pixels.get());
    int theirStride = gdk_pixbuf_get_rowstride(other.pixels.get());
    double sum = 0;
    long changed = 0;
    each([&](const guchar* p, int x, int y) {
      const guchar* q = theirs + y * theirStride + x * 4;
      int most = 0;
      for (int c = 0; c < 4; ++c) {
        int a = c < 3 ? p[c] * p[3] / 255 : p[c];
        int b = c < 3 ? q[c] * q[3] / 255 : q[c];
        sum += std::abs(a - b);
        most = std::max(most, std::abs(a - b));
      }
      changed += most > 64;
    });
    double n = static_cast<double>(width()) * height();
    return {sum / (4 * n), changed / n};
  }

private:
  explicit Picture(GdkPixbuf* made) : pixels(made, g_object_unref) {}

  template <typename F> void each(F&& visit) const {
    const guchar* data = gdk_pixbuf_read_pixels(pixels.get());
    int stride = gdk_pixbuf_get_rowstride(pixels.get());
    for (int y = 0; y < height(); ++y)
      for (int x = 0; x < width(); ++x) {
        if constexpr (std::is_invocable_v<F, const guchar*, int, int>) {
          visit(data + y * stride + x * 4, x, y);
        } else {
          visit(data + y * stride + x * 4);
        }
      }
  }

  std::shared_ptr<GdkPixbuf> pixels;
};
