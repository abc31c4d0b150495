// Stepping through the pages of the welcome stack.
#pragma once

#include <cstddef>

namespace welcome {

enum class Direction { Back, Next };

struct PageStep {
  enum class Kind {
    Stay,    // nothing to do: Back on the first page
    Show,    // make page `page` the visible one
    Finish,  // Next on the last page: the welcome is over
  };
  Kind kind;
  std::size_t page;
};

// What pressing Back or Next does when page `current` of `count` pages is
// visible. There is no wrap-around in either direction.
PageStep pageStep(Direction direction, std::size_t current, std::size_t count);

// How Back and Next look when page `current` of `count` pages is visible:
// Back can be pressed when it leads somewhere; Next reads a finishing word
// on the last page, where it finishes.
struct NavigationLook {
  bool backSensitive;
  bool nextFinishes;
};
NavigationLook navigationLook(std::size_t current, std::size_t count);

}  // namespace welcome
