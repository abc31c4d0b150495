// The lock's cover, kept on top and whole against other clients: cover.h
// says what it watches.
#include "cover.h"

#include "claim.h"
#include "client.h"
#include "log.h"

#include <xcb/composite.h>
#include <xcb/res.h>
#include <xcb/shape.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <ctime>

namespace lockauth {
namespace {

// The cover's own colour, until the prompt draws over it.
constexpr uint32_t kCoverPixel = 0x000000;
// Putting things back on top at most this often: a window that raises
// itself whenever it is covered cannot make a war of it.
constexpr int64_t kRestackMs = 10;
// A client whose windows inside the lock were taken away this often is
// disconnected.
constexpr int kKillAfter = 3;
constexpr uint8_t kByteFormat = 8;

// What the supervisor learns on the root window: its size and its
// children's changes (the overlay's place in the stack), and, for the
// grabs held on it, the focus and pointer events that say a grab ended.
constexpr uint32_t kRootEvents = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY |
                                 XCB_EVENT_MASK_FOCUS_CHANGE | XCB_EVENT_MASK_LEAVE_WINDOW;
// On the overlay and the cover: their own changes and their children's.
constexpr uint32_t kWatched = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;


// The topmost child of `parent`; XCB_WINDOW_NONE if it has none.
xcb_window_t topmost(xcb_connection_t* connection, xcb_window_t parent)
{
  const auto tree = x11::owned(
      xcb_query_tree_reply(connection, xcb_query_tree(connection, parent), nullptr));
  if (!tree)
    return XCB_WINDOW_NONE;
  const int count = xcb_query_tree_children_length(tree.get());
  return count > 0 ? xcb_query_tree_children(tree.get())[count - 1] : xcb_window_t{XCB_WINDOW_NONE};
}

void raise(xcb_connection_t* connection, xcb_window_t window)
{
  const uint32_t above = XCB_STACK_MODE_ABOVE;
  xcb_configure_window(connection, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
}

}  // namespace

void Cover::attach(xcb_connection_t* connection, const xcb_screen_t& screen)
{
  connection_ = connection;
  root_ = screen.root;
  width_ = screen.width_in_pixels;
  height_ = screen.height_in_pixels;
  idMask_ = xcb_get_setup(connection)->resource_id_mask;
  resourcesKnown_ = x11::extension_present(connection_, &xcb_res_id);
  parent_ = cover_ = prompt_ = XCB_WINDOW_NONE;
  shapeEvent_ = 0;
  rebuildWanted_ = rebuilt_ = restackWanted_ = false;
  lastRestack_ = -1;
  lastTaken_ = XCB_WINDOW_NONE;
  std::fill(std::begin(offenders_), std::end(offenders_), Offender{});
  if (x11::extension_present(connection_, &xcb_shape_id)) {
    std::free(xcb_shape_query_version_reply(connection_, xcb_shape_query_version(connection_), nullptr));
    shapeEvent_ = static_cast<uint8_t>(xcb_get_extension_data(connection_, &xcb_shape_id)->first_event + XCB_SHAPE_NOTIFY);
  }
  if (x11::extension_present(connection_, &xcb_res_id))
    std::free(xcb_res_query_version_reply(
        connection_, xcb_res_query_version(connection_, XCB_RES_MAJOR_VERSION, XCB_RES_MINOR_VERSION), nullptr));
}

void Cover::find_overlay()
{
  parent_ = root_;
  if (!x11::extension_present(connection_, &xcb_composite_id))
    return;
  std::free(xcb_composite_query_version_reply(
      connection_, xcb_composite_query_version(connection_, XCB_COMPOSITE_MAJOR_VERSION, XCB_COMPOSITE_MINOR_VERSION),
      nullptr));
  const auto overlay = x11::owned(xcb_composite_get_overlay_window_reply(
      connection_, xcb_composite_get_overlay_window(connection_, root_), nullptr));
  if (overlay && overlay->overlay_win != XCB_WINDOW_NONE)
    parent_ = overlay->overlay_win;
}

void Cover::build(xcb_atom_t pidAtom, uint32_t pid)
{
  pidAtom_ = pidAtom;
  pid_ = pid;
  find_overlay();
  create(pidAtom, pid);
}

void Cover::create(xcb_atom_t pidAtom, uint32_t pid)
{
  cover_ = xcb_generate_id(connection_);
  const uint32_t values[] = {kCoverPixel, 1, kWatched};
  xcb_create_window(connection_, XCB_COPY_FROM_PARENT, cover_, parent_, 0, 0, width_, height_, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  static const char title[] = "lockauth-lock";
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, cover_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, kByteFormat,
                      sizeof title - 1, title);
  static const char wmClass[] = "lockauth-lock\0lockauth-lock";
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, cover_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, kByteFormat,
                      sizeof wmClass, wmClass);
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, cover_, pidAtom, XCB_ATOM_CARDINAL, x11::kLongFormat, 1, &pid);
  prompt_ = XCB_WINDOW_NONE;
}

void Cover::watch()
{
  xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &kRootEvents);
  if (in_overlay())
    xcb_change_window_attributes(connection_, parent_, XCB_CW_EVENT_MASK, &kWatched);
  if (shapeEvent_ != 0) {
    if (in_overlay())
      xcb_shape_select_input(connection_, parent_, 1);
    xcb_shape_select_input(connection_, cover_, 1);
  }
}

void Cover::show()
{
  watch();
  if (in_overlay()) {
    reset_shape(parent_);
    xcb_map_window(connection_, parent_);
    // Whatever another client put in the overlay before is taken away.
    const auto tree = x11::owned(
        xcb_query_tree_reply(connection_, xcb_query_tree(connection_, parent_), nullptr));
    if (tree) {
      const xcb_window_t* children = xcb_query_tree_children(tree.get());
      for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i)
        if (children[i] != cover_)
          take_away(children[i]);
    }
  }
  xcb_map_window(connection_, cover_);
  raise(connection_, cover_);
  restack();
  // The server has the cover on the screen, its background painted, once
  // it answers a request made after the map.
  x11::sync(connection_);
}

void Cover::remove()
{
  if (cover_ != XCB_WINDOW_NONE)
    xcb_destroy_window(connection_, cover_);
  cover_ = XCB_WINDOW_NONE;
  // The overlay let go of as well: the server unmaps it once no client
  // holds it, and the desktop is seen at once, not when this process ends.
  if (in_overlay())
    xcb_composite_release_overlay_window(connection_, root_);
  parent_ = root_;
}

void Cover::allow(pid_t prompt)
{
  promptPid_ = prompt;
  if (prompt == 0)
    prompt_ = XCB_WINDOW_NONE;
}

bool Cover::rebuilt()
{
  const bool was = rebuilt_;
  rebuilt_ = false;
  return was;
}

void Cover::rebuild()
{
  rebuildWanted_ = false;
  if (in_overlay() || parent_ == XCB_WINDOW_NONE) {
    // The overlay may be gone with the cover: asked for again (the server
    // makes a new one), else the cover goes over the root.
    const auto alive = x11::owned(xcb_get_window_attributes_reply(
        connection_, xcb_get_window_attributes(connection_, parent_), nullptr));
    if (!alive || parent_ == XCB_WINDOW_NONE) {
      find_overlay();
      lock_log::line("the overlay window was destroyed; the cover is now in %s",
                     in_overlay() ? "a new one" : "the root window");
    }
  }
  if (cover_ != XCB_WINDOW_NONE)
    xcb_destroy_window(connection_, cover_);  // if it is still there, in the old overlay
  create(pidAtom_, pid_);
  show();
  rebuilt_ = true;
  lock_log::line("the cover was destroyed; built again");
}

void Cover::do_what_is_due(int64_t now)
{
  // At once, and no more often than restacks while another client goes on
  // destroying it.
  if (rebuildWanted_ && now - lastRebuild_ >= kRestackMs) {
    lastRebuild_ = now;
    rebuild();
  }
  if (restackWanted_ && now - lastRestack_ >= kRestackMs) {
    lastRestack_ = now;
    restack();
  }
}

int64_t Cover::next_deadline() const
{
  if (rebuildWanted_)
    return lastRebuild_ + kRestackMs;
  return restackWanted_ ? lastRestack_ + kRestackMs : -1;
}

// Puts the overlay on top of the root's children, and the cover on top of
// its parent's, if anything is above them.
void Cover::restack()
{
  restackWanted_ = false;
  if (in_overlay() && topmost(connection_, root_) != parent_)
    raise(connection_, parent_);
  if (topmost(connection_, parent_) != cover_)
    raise(connection_, cover_);
}

void Cover::reset_shape(xcb_window_t window)
{
  if (shapeEvent_ != 0)
    xcb_shape_mask(connection_, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, window, 0, 0, XCB_PIXMAP_NONE);
}

// Over the whole screen, with no border: the overlay, the cover and the
// prompt's window alike.
void Cover::put_back(xcb_window_t window)
{
  const uint32_t geometry[] = {0, 0, width_, height_, 0};
  xcb_configure_window(connection_, window,
                       XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT |
                           XCB_CONFIG_WINDOW_BORDER_WIDTH,
                       geometry);
}

// A window another client made or put inside the overlay or the cover:
// the prompt's, if the server says it is of the prompt's process, or taken
// away.
void Cover::new_child(xcb_window_t parent, xcb_window_t window)  // NOLINT(bugprone-easily-swappable-parameters): as the events name them
{
  if (window == cover_ || window == prompt_)
    return;
  if (parent == cover_ && promptPid_ > 0 && prompt_ == XCB_WINDOW_NONE) {
    const pid_t owner = x11::client_pid(connection_, window);
    // Without X-Resource the server cannot say: the first window put in
    // while a prompt runs is taken to be its. Where it answers, a client
    // whose process it does not know (one over TCP) is a stranger.
    if (owner == promptPid_ || (owner == 0 && !resourcesKnown_)) {
      prompt_ = window;
      // What goes inside it is watched too.
      const uint32_t inside = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
      xcb_change_window_attributes(connection_, prompt_, XCB_CW_EVENT_MASK, &inside);
      return;
    }
  }
  take_away(window);
}

// A window made, put or mapped inside the prompt's: the prompt's own (of
// its window's client), or taken away.
void Cover::inside_prompt(xcb_window_t window)
{
  if ((window & ~idMask_) != (prompt_ & ~idMask_))
    take_away(window);
}

void Cover::take_away(xcb_window_t window)
{
  if (window == lastTaken_)  // told of it twice (made, then mapped)
    return;
  lastTaken_ = window;
  const uint32_t client = window & ~idMask_;
  Offender* slot = nullptr;
  for (Offender& offender : offenders_) {
    if (offender.count > 0 && offender.client == client) {
      slot = &offender;
      break;
    }
    if (!slot && offender.count == 0)
      slot = &offender;
  }
  if (!slot)
    slot = &offenders_[0];
  if (slot->client != client)
    *slot = Offender{client, 0};
  if (++slot->count >= kKillAfter) {
    // Named by this window, which it still has: the server frees all of
    // the client's windows with it.
    lock_log::line("client %#x keeps putting windows over the lock: disconnected", client);
    xcb_kill_client(connection_, window);
    *slot = Offender{};
    return;
  }
  xcb_destroy_window(connection_, window);
}

bool Cover::handle(const xcb_generic_event_t* event)
{
  const uint8_t type = x11::event_type(event);
  if (shapeEvent_ != 0 && type == shapeEvent_) {
    const auto* shape = reinterpret_cast<const xcb_shape_notify_event_t*>(event);
    if (shape->shaped && shape->shape_kind == XCB_SHAPE_SK_BOUNDING &&
        (shape->affected_window == cover_ || (in_overlay() && shape->affected_window == parent_)))
      reset_shape(shape->affected_window);
    return true;
  }
  return handle_structure(type, event);
}

bool Cover::handle_structure(uint8_t type, const xcb_generic_event_t* event)
{
  switch (type) {
  case XCB_CREATE_NOTIFY:
    on_create(reinterpret_cast<const xcb_create_notify_event_t*>(event));
    return true;
  case XCB_REPARENT_NOTIFY:
    on_reparent(reinterpret_cast<const xcb_reparent_notify_event_t*>(event));
    return true;
  case XCB_MAP_NOTIFY: {
    const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event);
    // A child of the overlay or the cover (their own MapNotify comes to
    // them as well).
    const bool inside = map->event != map->window && ((in_overlay() && map->event == parent_) || map->event == cover_);
    if (inside && map->window != cover_ && map->window != prompt_)
      take_away(map->window);
    else if (prompt_ != XCB_WINDOW_NONE && map->event == prompt_ && map->window != prompt_)
      inside_prompt(map->window);
    restackWanted_ = true;
    return true;
  }
  case XCB_CIRCULATE_NOTIFY:
    restackWanted_ = true;
    return true;
  case XCB_UNMAP_NOTIFY:
    on_unmap(reinterpret_cast<const xcb_unmap_notify_event_t*>(event));
    return true;
  case XCB_DESTROY_NOTIFY:
    on_destroy(reinterpret_cast<const xcb_destroy_notify_event_t*>(event));
    return true;
  case XCB_CONFIGURE_NOTIFY:
    on_configure(reinterpret_cast<const xcb_configure_notify_event_t*>(event));
    return true;
  case XCB_GRAVITY_NOTIFY:
    return true;
  default:
    return false;
  }
}

void Cover::on_unmap(const xcb_unmap_notify_event_t* unmap)
{
  if (unmap->window == cover_) {
    xcb_map_window(connection_, cover_);
    restackWanted_ = true;
  } else if (in_overlay() && unmap->window == parent_) {
    lock_log::line("the overlay window was unmapped; mapped again");
    xcb_map_window(connection_, parent_);
    restackWanted_ = true;
  } else if (unmap->window == prompt_ && unmap->event == cover_) {
    // The prompt's window; gone already if the prompt ended.
    xcb_discard_reply(connection_, xcb_map_window_checked(connection_, prompt_).sequence);
  }
}

void Cover::on_create(const xcb_create_notify_event_t* made)
{
  if ((in_overlay() && made->parent == parent_) || made->parent == cover_)
    new_child(made->parent, made->window);
  else if (prompt_ != XCB_WINDOW_NONE && made->parent == prompt_)
    inside_prompt(made->window);
  else if (made->parent == root_)
    restackWanted_ = true;  // new windows go on top
}

void Cover::on_reparent(const xcb_reparent_notify_event_t* reparent)
{
  if (reparent->window == cover_ && reparent->parent != parent_) {
    xcb_reparent_window(connection_, cover_, parent_, 0, 0);
    xcb_map_window(connection_, cover_);
    restackWanted_ = true;
  } else if (reparent->window == prompt_ && reparent->parent != cover_) {
    xcb_reparent_window(connection_, prompt_, cover_, 0, 0);
    xcb_map_window(connection_, prompt_);
  } else if (reparent->event == reparent->parent &&
             ((in_overlay() && reparent->parent == parent_) || reparent->parent == cover_)) {
    new_child(reparent->parent, reparent->window);
  } else if (prompt_ != XCB_WINDOW_NONE && reparent->event == prompt_ && reparent->parent == prompt_) {
    inside_prompt(reparent->window);
  }
}

void Cover::on_destroy(const xcb_destroy_notify_event_t* destroy)
{
  if (destroy->window == cover_) {
    cover_ = XCB_WINDOW_NONE;
    prompt_ = XCB_WINDOW_NONE;
    rebuildWanted_ = true;
  } else if (in_overlay() && destroy->window == parent_) {
    parent_ = XCB_WINDOW_NONE;
    rebuildWanted_ = true;
  } else if (destroy->window == prompt_) {
    prompt_ = XCB_WINDOW_NONE;
  }
}

void Cover::on_configure(const xcb_configure_notify_event_t* configure)
{
  const xcb_window_t changed = configure->window;
  const bool misplaced = configure->x != 0 || configure->y != 0 || configure->width != width_ ||
                         configure->height != height_ || configure->border_width != 0;
  if (changed == root_ && configure->event == root_) {
    on_root_resized(configure->width, configure->height);
  } else if (changed == cover_ || changed == prompt_) {
    // Told once: the cover by itself, the prompt's window by the cover.
    if (misplaced && configure->event == cover_)
      put_back(changed);
    if (changed == cover_)
      restackWanted_ = true;
  } else if (in_overlay() && changed == parent_) {
    if (misplaced && configure->event == changed)
      put_back(changed);
    restackWanted_ = true;  // the overlay lowered, say
  } else if (configure->event == root_ || configure->event == parent_) {
    // Another window moved in the stack: only one now right above what
    // must be on top matters.
    const xcb_window_t top = in_overlay() ? parent_ : cover_;
    if (configure->above_sibling == top || configure->event == parent_)
      restackWanted_ = true;
  }
}

void Cover::on_root_resized(uint16_t width, uint16_t height)
{
  if (width == width_ && height == height_)
    return;
  width_ = width;
  height_ = height;
  if (in_overlay())
    put_back(parent_);
  put_back(cover_);
  if (prompt_ != XCB_WINDOW_NONE)
    put_back(prompt_);
}

}  // namespace lockauth
