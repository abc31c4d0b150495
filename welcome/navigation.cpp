/*
 * Decides what Back and Next do from page index and count alone, so the buttons' look follows the
 * same rule as their presses.
 */
#include "navigation.h"

namespace welcome {

PageStep pageStep(Direction direction, std::size_t current, std::size_t count)
{
  if (direction == Direction::Back)
    return current == 0 ? PageStep{PageStep::Kind::Stay, current} : PageStep{PageStep::Kind::Show, current - 1};
  // Adding to current avoids unsigned wrap-around: with count 0, 1 >= 0 finishes.
  return current + 1 >= count ? PageStep{PageStep::Kind::Finish, current} : PageStep{PageStep::Kind::Show, current + 1};
}

NavigationLook navigationLook(std::size_t current, std::size_t count)
{
  return NavigationLook{pageStep(Direction::Back, current, count).kind != PageStep::Kind::Stay,
                        pageStep(Direction::Next, current, count).kind == PageStep::Kind::Finish};
}

}  // namespace welcome
