// Readable colours: WCAG's ratio, and texts moved until they reach 4.5:1.
#include "contrast.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

namespace contrast = lockauth::contrast;

// Splits 0xRRGGBB into channels from 0 to 1: 0xc01c28 gives 192/255, 28/255 and 40/255, about
// 0.753, 0.110 and 0.157.
constexpr contrast::Colour hex(unsigned rgb)
{
  return {((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0};
}

TEST(Contrast, RatiosAsWcagHasThem)
{
  EXPECT_NEAR(contrast::ratio(hex(0x000000), hex(0xffffff)), 21.0, 0.01);
  EXPECT_NEAR(contrast::ratio(hex(0x777777), hex(0xffffff)), 4.48, 0.01);
  EXPECT_NEAR(contrast::ratio(hex(0xc01c28), hex(0x353535)), 2.0, 0.05) << "the dark theme's error red";
}

TEST(Contrast, TextIsMovedOnlyAsFarAsItMustBe)
{
  // The pairs need moves in both directions: on 0x808080 even white reaches only about 3.95:1, so
  // that text must go darker, while on black it can only go lighter.
  const struct {
    const char* what;
    contrast::Colour text;
    contrast::Colour background;
    bool kept;
  } cases[] = {
      {"the dark theme's error red on its grey", hex(0xc01c28), hex(0x353535), false},
      {"the dark theme's warning on its grey", hex(0xc4a000), hex(0x353535), true},
      {"the light theme's error red on its grey", hex(0xcc0000), hex(0xf6f5f4), true},
      {"the light theme's warning on its grey", hex(0xf57900), hex(0xf6f5f4), false},
      {"dimmed text on light grey", hex(0x8b8e8f), hex(0xf6f5f4), false},
      {"white on black", hex(0xffffff), hex(0x000000), true},
      {"black on black", hex(0x000000), hex(0x000000), false},
      {"mid grey on mid grey", hex(0x808080), hex(0x808080), false},
  };
  for (const auto& c : cases) {
    const contrast::Colour made = contrast::readable(c.text, c.background);
    EXPECT_GE(contrast::ratio(made, c.background), contrast::kReadable) << c.what;
    const auto level = [](double channel) { return std::round(channel * 255) / 255; };
    // Rounding a channel to the nearest 1/255 can take a colour that just reaches the ratio back
    // below it.
    EXPECT_GE(contrast::ratio({level(made.red), level(made.green), level(made.blue)}, c.background), contrast::kReadable)
        << c.what << ": as drawn, with 8 bits a channel";
    // Moved text must stay under 4.6:1. For kept text the added 100 lifts the bound past 21:1, the
    // highest ratio there is, so it sets no limit.
    EXPECT_LT(contrast::ratio(made, c.background), contrast::kReadable + 0.1 + (c.kept ? 100 : 0))
        << c.what << ": moved no further than it must be";
    // Compared exactly, since text that is readable already must come back unchanged.
    const bool kept = made.red == c.text.red && made.green == c.text.green && made.blue == c.text.blue;
    EXPECT_EQ(kept, c.kept) << c.what;
  }
}

}  // namespace
