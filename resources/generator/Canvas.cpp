/*
 * Draws anti-aliased pictures in floating point and converts them to bytes at the end. A Shape is
 * a function giving the signed distance from a point to an outline, negative inside, and a Paint
 * gives the colour at a point. Filling samples both at each pixel's centre, turns the distance
 * into coverage and composites the result over what is already there, so the order of calls
 * decides what ends up on top. Colours stay unpremultiplied throughout, up to the blue, green,
 * red, alpha bytes handed out row by row.
 */
#include "Canvas.h"

#include <algorithm>
#include <cmath>

Colour rgb(uint32_t hex, float alpha) {
  return {((hex >> 16) & 255) / 255.0f, ((hex >> 8) & 255) / 255.0f, (hex & 255) / 255.0f, alpha};
}

Colour mix(Colour x, Colour y, float t) {
  return {x.r + (y.r - x.r) * t, x.g + (y.g - x.g) * t, x.b + (y.b - x.b) * t,
          x.a + (y.a - x.a) * t};
}

// A negative amount darkens towards black; alpha is kept because the target shares it. An amount
// of 0.1 takes a channel of 0.2 to 0.28.
Colour lighter(Colour c, float amount) {
  Colour target = amount > 0 ? Colour{1, 1, 1, c.a} : Colour{0, 0, 0, c.a};
  return mix(c, target, std::fabs(amount));
}

Paint solid(Colour c) {
  return [c](float, float) { return c; };
}

Paint vertical(Colour top, Colour bottom, float y0, float y1) {
  // Outside y0..y1 the end colours hold. The two must differ, since their difference is the
  // divisor.
  return [=](float, float y) { return mix(top, bottom, std::clamp((y - y0) / (y1 - y0), 0.0f, 1.0f)); };
}

Shape circle(float cx, float cy, float radius) {
  return [=](float x, float y) { return std::hypot(x - cx, y - cy) - radius; };
}

Shape ring(float cx, float cy, float inner, float outer) {
  return [=](float x, float y) {
    float d = std::hypot(x - cx, y - cy);
    return std::max(inner - d, d - outer);
  };
}

Shape rounded_box(float x0, float y0, float x1, float y1, float radius) {
  return [=](float x, float y) {
    // Measures to a core box shrunk by the radius, then subtracts the radius, which rounds the
    // corners. For a box 0..10 with radius 2, hx is 3: the point (10, 5) gives 2 + 0 - 2 = 0, on
    // the edge, and the centre gives 0 - 3 - 2 = -5.
    float hx = (x1 - x0) / 2 - radius, hy = (y1 - y0) / 2 - radius;
    float qx = std::fabs(x - (x0 + x1) / 2) - hx, qy = std::fabs(y - (y0 + y1) / 2) - hy;
    float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f));
    return outside + std::min(std::max(qx, qy), 0.0f) - radius;
  };
}

Shape segment(float ax, float ay, float bx, float by, float half_width) {
  return [=](float x, float y) {
    float dx = bx - ax, dy = by - ay;
    // Clamping to the ends gives the line round caps. The ends must differ, or this divides zero
    // by zero.
    float t = std::clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0.0f, 1.0f);
    return std::hypot(x - ax - t * dx, y - ay - t * dy) - half_width;
  };
}

Shape triangle(float ax, float ay, float bx, float by, float cx, float cy) {
  // Exact distance to a triangle: the nearest edge, signed by the side of all three edges.
  return [=](float x, float y) {
    const float p[3][2] = {{ax, ay}, {bx, by}, {cx, cy}};
    float best = 1e9f;
    int inside = 0;
    // The sign of the winding, so that corners may be given in either direction.
    float orient = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
    for (int i = 0; i < 3; ++i) {
      const float* u = p[i];
      const float* v = p[(i + 1) % 3];
      float ex = v[0] - u[0], ey = v[1] - u[1];
      float t = std::clamp(((x - u[0]) * ex + (y - u[1]) * ey) / (ex * ex + ey * ey), 0.0f, 1.0f);
      best = std::min(best, std::hypot(x - u[0] - t * ex, y - u[1] - t * ey));
      if ((ex * (y - u[1]) - ey * (x - u[0])) * orient >= 0) ++inside;
    }
    return inside == 3 ? -best : best;
  };
}

Canvas::Canvas(int width, int height)
    : w_(width), h_(height), px_(static_cast<size_t>(width) * height, Colour{0, 0, 0, 0}) {}

void Canvas::blend(int x, int y, Colour c, float coverage) {
  if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
  float a = std::clamp(c.a * coverage, 0.0f, 1.0f);
  if (a <= 0) return;
  Colour& d = at(x, y);
  // Never zero here, because a is above zero, so the division below holds even over an empty
  // pixel.
  float out = a + d.a * (1 - a);
  auto channel = [&](float s, float t) { return (s * a + t * d.a * (1 - a)) / out; };
  d = {channel(c.r, d.r), channel(c.g, d.g), channel(c.b, d.b), out};
}

void Canvas::fill(const Shape& shape, const Paint& paint, float softness, float opacity) {
  for (int y = 0; y < h_; ++y)
    for (int x = 0; x < w_; ++x) {
      float cx = x + 0.5f, cy = y + 0.5f;
      // The edge itself gets half coverage and the ramp is `softness` pixels wide: 1 fades from
      // -0.5 to 0.5, while 6 reaches three pixels outside the shape.
      float coverage = std::clamp(0.5f - shape(cx, cy) / softness, 0.0f, 1.0f);
      if (coverage > 0) blend(x, y, paint(cx, cy), coverage * opacity);
    }
}

void Canvas::fill(const Shape& shape, Colour c, float softness, float opacity) {
  fill(shape, solid(c), softness, opacity);
}

void Canvas::cover(const Paint& paint) {
  for (int y = 0; y < h_; ++y)
    for (int x = 0; x < w_; ++x) {
      Colour c = paint(x + 0.5f, y + 0.5f);
      // Replaces the pixel outright instead of blending, whatever alpha the paint returns.
      c.a = 1;
      at(x, y) = c;
    }
}

void Canvas::draw(const Canvas& other, int x, int y) {
  for (int j = 0; j < other.h_; ++j)
    for (int i = 0; i < other.w_; ++i) {
      const Colour& c = other.at(i, j);
      blend(x + i, y + j, c, 1.0f);
    }
}

std::vector<uint8_t> Canvas::pixels() const {
  std::vector<uint8_t> out;
  out.reserve(px_.size() * 4);
  // Clamped because mixing and lightening can leave 0..1, which would wrap around in a byte.
  auto byte = [](float v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
  for (const Colour& c : px_) {
    uint8_t alpha = byte(c.a);
    // Fully transparent pixels carry no colour, which also lets transparent tiles share.
    if (alpha == 0) {
      out.insert(out.end(), {0, 0, 0, 0});
      continue;
    }
    out.insert(out.end(), {byte(c.b), byte(c.g), byte(c.r), alpha});
  }
  return out;
}
