// Text that can be read: WCAG's contrast ratio, and a colour moved toward
// black or white until it reaches one. Pure, tested without a display
// (lockauth/tests/contrast_test.cpp).
#pragma once

namespace lockauth::contrast {

// WCAG's least contrast for text.
constexpr double kReadable = 4.5;

struct Colour {
  double red;  // 0 to 1
  double green;
  double blue;
};

double luminance(const Colour& colour);
double ratio(const Colour& a, const Colour& b);
// `text` itself when it stands out `least`:1 from `background`; otherwise
// the colour nearest it on the way to white (on a dark background) or to
// black (on a light one) that does, as drawn with 8 bits a channel.
Colour readable(const Colour& text, const Colour& background, double least = kReadable);

}  // namespace lockauth::contrast
