// WCAG's contrast ratio, and colours moved until text reads.
#include "contrast.h"

#include <algorithm>
#include <cmath>

namespace lockauth::contrast {
namespace {

constexpr double kLinearBelow = 0.03928;
constexpr double kLinearSlope = 12.92;
constexpr double kOffset = 0.055;
constexpr double kGamma = 2.4;
constexpr double kRed = 0.2126;
constexpr double kGreen = 0.7152;
constexpr double kBlue = 0.0722;
constexpr double kFlare = 0.05;
constexpr int kSteps = 40;  // halvings: far finer than a colour's 8 bits
constexpr double kLevels = 255;  // a colour is drawn with 8 bits a channel

double linear(double c)
{
  return c <= kLinearBelow ? c / kLinearSlope : std::pow((c + kOffset) / (1 + kOffset), kGamma);
}

Colour toward(const Colour& from, double end, double amount)
{
  return {from.red + (end - from.red) * amount, from.green + (end - from.green) * amount,
          from.blue + (end - from.blue) * amount};
}

// As drawn: each channel to the nearest of its 256 levels.
Colour drawn(const Colour& colour)
{
  return {std::round(colour.red * kLevels) / kLevels, std::round(colour.green * kLevels) / kLevels,
          std::round(colour.blue * kLevels) / kLevels};
}

}  // namespace

double luminance(const Colour& colour)
{
  return kRed * linear(colour.red) + kGreen * linear(colour.green) + kBlue * linear(colour.blue);
}

double ratio(const Colour& a, const Colour& b)  // NOLINT(bugprone-easily-swappable-parameters): either order, one ratio
{
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + kFlare) / (std::min(la, lb) + kFlare);
}

Colour readable(const Colour& text, const Colour& background, double least)
{
  if (ratio(text, background) >= least)
    return text;
  // Against a dark background, lighter; against a light one, darker: the
  // end (white or black) that stands out more from it.
  const double end = ratio({1, 1, 1}, background) >= ratio({0, 0, 0}, background) ? 1.0 : 0.0;
  double low = 0;
  double high = 1;
  for (int step = 0; step < kSteps; ++step) {
    const double middle = (low + high) / 2;
    if (ratio(toward(text, end, middle), background) >= least)
      high = middle;
    else
      low = middle;
  }
  // Rounded to what is drawn, which may fall short by a level: a level
  // further, then.
  Colour made = drawn(toward(text, end, high));
  for (double amount = high; ratio(made, background) < least && amount < 1;) {
    amount = std::min(1.0, amount + 1 / kLevels);
    made = drawn(toward(text, end, amount));
  }
  return made;
}

}  // namespace lockauth::contrast
