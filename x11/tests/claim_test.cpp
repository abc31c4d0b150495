// Claims of one selection made at the same moment from several connections:
// exactly one wins, every time. The claims are held back by a server grab
// until all are waiting, then let go at once, so that their requests meet
// at the server.
#include "claim.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Connection {

  // The window only serves as an identity to own a selection. It is never mapped, and input-only
  // windows must have depth and border width 0, hence the zeros and XCB_COPY_FROM_PARENT.
  xcb_window_t window()
  {
    const xcb_window_t id = xcb_generate_id(c);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, id, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    return id;
  }

  xcb_atom_t atom(const std::string& name) { return x11::intern_atom(c, name.c_str()); }
  void sync() { x11::sync(c); }

  x11::Connection display;
  // Must stay declared after display, since members are initialised in declaration order.
  xcb_connection_t* c = display.get();
};

TEST(Claim, OfClaimsAtOnceExactlyOneWins)
{
  constexpr int kRounds = 30;
  constexpr int kClaimants = 4;
  Connection referee;
  ASSERT_EQ(xcb_connection_has_error(referee.c), 0) << "no display";
  for (int round = 0; round < kRounds; ++round) {
    // A fresh name per round, such as _CLAIM_TEST_7, keeps an earlier round's owner out of this
    // one.
    const std::string name = "_CLAIM_TEST_" + std::to_string(round);
    std::vector<std::unique_ptr<Connection>> claimants;
    std::vector<xcb_window_t> windows;
    std::vector<xcb_atom_t> atoms;
    for (int i = 0; i < kClaimants; ++i) {
      claimants.push_back(std::make_unique<Connection>());
      windows.push_back(claimants.back()->window());
      // Interning waits for a reply, so it has to happen before the grab; under it, this thread
      // would block and never reach the ungrab.
      atoms.push_back(claimants.back()->atom(name));
      claimants.back()->sync();
    }
    // Sized up front so that each thread writes only its own element and no lock is needed.
    std::vector<xcb_window_t> owners(kClaimants, XCB_WINDOW_NONE);
    xcb_grab_server(referee.c);
    referee.sync();
    std::vector<std::thread> threads;
    for (int i = 0; i < kClaimants; ++i)
      threads.emplace_back([&, i] {
        owners[i] = x11::claim_selection(claimants[i]->c, windows[i], atoms[i], nullptr, nullptr);
      });
    // Long enough for every claim's first requests to be waiting at the server.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    xcb_ungrab_server(referee.c);
    // xcb only queues the ungrab; it must reach the server before the joins, or the claims would
    // stay blocked.
    referee.sync();
    for (auto& thread : threads)
      thread.join();
    int winners = 0;
    // If claimant 2 wins, only owners[2] equals its own window and the sum is 1; a sum of 2 would
    // mean two claimants both believe they won.
    for (int i = 0; i < kClaimants; ++i)
      winners += owners[i] == windows[i] ? 1 : 0;
    EXPECT_EQ(winners, 1) << "round " << round;
  }
}

TEST(Claim, GivesWayToATrustedOwnerAndTakesFromAnUntrustedOne)
{
  Connection first;
  Connection second;
  ASSERT_EQ(xcb_connection_has_error(first.c), 0) << "no display";
  const xcb_window_t held = first.window();
  const xcb_window_t wanting = second.window();
  const xcb_atom_t atom = first.atom("_CLAIM_TEST_TRUST");
  second.atom("_CLAIM_TEST_TRUST");
  ASSERT_EQ(x11::claim_selection(first.c, held, atom, nullptr, nullptr), held);
  second.sync();
  // The plus turns the captureless lambda into a plain function pointer; the verdict is read
  // through the void pointer, so changing trust changes the answer.
  auto trusted = +[](xcb_connection_t*, xcb_window_t, void* answer) { return *static_cast<bool*>(answer); };
  bool trust = true;
  EXPECT_EQ(x11::claim_selection(second.c, wanting, atom, trusted, &trust), held) << "a trusted owner keeps it";
  trust = false;
  // Relies on the previous claim having left held as the owner.
  EXPECT_EQ(x11::claim_selection(second.c, wanting, atom, trusted, &trust), wanting) << "an untrusted one loses it";
}

}  // namespace
