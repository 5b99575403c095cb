// Floating-point drawing surface for the artwork: straight-alpha colours, shapes given by
// signed distance so that every edge is anti-aliased the same way.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

struct Colour {
  float r = 0, g = 0, b = 0, a = 1;
};

Colour rgb(uint32_t hex, float alpha = 1.0f);
Colour mix(Colour x, Colour y, float t);
Colour lighter(Colour c, float amount);  // amount > 0 towards white, < 0 towards black

// Colour of a shape at a pixel centre, for gradients and textures.
using Paint = std::function<Colour(float x, float y)>;
Paint solid(Colour c);
Paint vertical(Colour top, Colour bottom, float y0, float y1);

// Signed distance in pixels from a pixel centre to a shape's edge, negative inside.
using Shape = std::function<float(float x, float y)>;
Shape circle(float cx, float cy, float radius);
Shape ring(float cx, float cy, float inner, float outer);
Shape rounded_box(float x0, float y0, float x1, float y1, float radius);
Shape segment(float ax, float ay, float bx, float by, float half_width);
Shape triangle(float ax, float ay, float bx, float by, float cx, float cy);

class Canvas {
 public:
  Canvas(int width, int height);
  int width() const { return w_; }
  int height() const { return h_; }

  Colour& at(int x, int y) { return px_[static_cast<size_t>(y) * w_ + x]; }
  const Colour& at(int x, int y) const { return px_[static_cast<size_t>(y) * w_ + x]; }

  // Source-over compositing of one pixel with the given coverage (0..1).
  void blend(int x, int y, Colour c, float coverage);
  // Fills a shape; `softness` widens the anti-aliased edge (for shadows and glows).
  void fill(const Shape& shape, const Paint& paint, float softness = 1.0f, float opacity = 1.0f);
  void fill(const Shape& shape, Colour c, float softness = 1.0f, float opacity = 1.0f);
  // Every pixel painted, opaque; for tiles and backgrounds.
  void cover(const Paint& paint);
  // Draws `other` with its top-left corner at (x, y).
  void draw(const Canvas& other, int x, int y);

  // KX pixel bytes: blue, green, red, alpha per pixel, rows top-down.
  std::vector<uint8_t> pixels() const;

 private:
  int w_, h_;
  std::vector<Colour> px_;
};
