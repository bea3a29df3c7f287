#include "window/app_icon.h"

#include <cairo.h>
#include <gdk/gdk.h>

#include <cmath>

namespace pellora::window {
namespace {

constexpr int kCells = 11;           // dots across
constexpr double kBallRadius = 4.2;  // in cells, around the middle dot
constexpr double kDotShare = 0.34;   // a dot's radius as a share of its cell

}  // namespace

GdkPixbuf* AppIcon(int size) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  const double cell = static_cast<double>(size) / kCells;
  const double radius = cell * 1.6;
  cairo_new_sub_path(cr);
  cairo_arc(cr, size - radius, radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, size - radius, size - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, radius, size - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, radius, radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_fill(cr);
  const double middle = (kCells - 1) / 2.0;
  for (int row = 0; row < kCells; ++row) {
    for (int column = 0; column < kCells; ++column) {
      const double d = std::hypot(column - middle, row - middle);
      if (d > kBallRadius) continue;
      const double alpha = d <= kBallRadius - 1 ? 0.95 : 0.45;
      cairo_set_source_rgba(cr, 1.0, 220 / 255.0, 60 / 255.0, alpha);
      cairo_arc(cr, (column + 0.5) * cell, (row + 0.5) * cell, cell * kDotShare, 0, 2 * M_PI);
      cairo_fill(cr);
    }
  }
  cairo_destroy(cr);
  GdkPixbuf* icon = gdk_pixbuf_get_from_surface(surface, 0, 0, size, size);
  cairo_surface_destroy(surface);
  return icon;
}

}  // namespace pellora::window
