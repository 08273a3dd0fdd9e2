/*
 * Asks the X server to have the clipboard's owner convert its content to UTF-8 and store it on a
 * hidden window of ours, then reads it from there. Every xcb function is looked up in a library
 * loaded at run time. One connection is opened and closed per call, and a deadline covers the
 * whole exchange.
 */
#include "tolvi/src/utils/clipboard.h"

#include <dlfcn.h>
#include <poll.h>
#include <sys/socket.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

#include "base/os/env.h"
#include "base/os/fd.h"

namespace tovak::tolvi {
namespace {

constexpr Duration kAnswerTimeout = 2s;
// The protocol counts property lengths in units of four bytes, so this is 1 MiB.
constexpr uint32_t kMaxWords = (1 << 20) / 4;

// Loaded on first use, so that the program starts on a system without X11.
void* libxcb() {
  static void* const library = dlopen("libxcb.so.1", RTLD_NOW);
  return library;
}

// The header supplies the type and dlsym the address, so nothing links against xcb. To be used
// only once libxcb() has returned a library.
#define XCB(name) reinterpret_cast<decltype(&xcb_##name)>(dlsym(libxcb(), "xcb_" #name))

// Replies and events from xcb are allocated with malloc and belong to the caller. A null one is
// held without a call to free.
template <typename T>
auto owned(T* reply) {
  return std::unique_ptr<T, decltype(&std::free)>(reply, std::free);
}

xcb_atom_t atom(xcb_connection_t* x11, std::string_view name) {
  auto cookie = XCB(intern_atom)(x11, false, name.size(), name.data());
  auto reply = owned(XCB(intern_atom_reply)(x11, cookie, nullptr));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// A selection can only be delivered to a window. This one is never shown.
xcb_window_t create_window(xcb_connection_t* x11) {
  xcb_window_t root = XCB(setup_roots_iterator)(XCB(get_setup)(x11)).data->root;
  xcb_window_t window = XCB(generate_id)(x11);
  // An input-only window must have depth 0 and no border, and a size of zero would be refused,
  // hence 1 by 1.
  XCB(create_window)(x11, 0, window, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                     XCB_COPY_FROM_PARENT, 0, nullptr);
  return window;
}

bool await_delivery(const Context& ctx, xcb_connection_t* x11) {
  // Requests are buffered; without the flush the owner would not be asked before the wait begins.
  XCB(flush)(x11);
  do {
    // Queued events are taken before the socket is polled: reading an earlier reply may already
    // have brought the event in, and poll would then wait for bytes that have come.
    while (auto event = owned(XCB(poll_for_event)(x11))) {
      // The top bit marks an event sent by another client, as a selection's owner does: 159 & 0x7f
      // is 31.
      if ((event->response_type & 0x7f) == XCB_SELECTION_NOTIFY) return true;
    }
  } while (!XCB(connection_has_error)(x11) &&
           os::Await(ctx, XCB(get_file_descriptor)(x11), POLLIN));
  return false;
}

std::optional<std::string> read_selection(const Context& ctx, xcb_connection_t* x11) {
  xcb_window_t window = create_window(x11);
  xcb_atom_t clipboard = atom(x11, "CLIPBOARD");
  xcb_atom_t utf8 = atom(x11, "UTF8_STRING");
  XCB(convert_selection)(x11, window, clipboard, utf8, clipboard, XCB_CURRENT_TIME);
  if (!await_delivery(ctx, x11)) return std::nullopt;

  auto cookie = XCB(get_property)(x11, true, window, clipboard, utf8, 0, kMaxWords);
  auto reply = owned(XCB(get_property_reply)(x11, cookie, nullptr));
  // A refused conversion leaves no property, so the type differs. Text over the limit gives
  // nothing rather than a cut-off piece.
  if (!reply || reply->type != utf8 || reply->bytes_after > 0) return std::nullopt;
  return std::string(static_cast<const char*>(XCB(get_property_value)(reply.get())),
                     XCB(get_property_value_length)(reply.get()));
}

}  // namespace

std::optional<std::string> read_clipboard(const Context& ctx) {
  if (os::Getenv("DISPLAY").empty() || !libxcb()) return std::nullopt;
  xcb_connection_t* x11 = XCB(connect)(nullptr, nullptr);
  // A failed connection is also an object that must be disconnected, so this comes before the
  // error check.
  Defer disconnect([&] { XCB(disconnect)(x11); });
  if (XCB(connection_has_error)(x11)) return std::nullopt;

  // The library waits for replies without a time-out; ending the connection ends the wait.
  Context bounded = ctx.WithTimeout(kAnswerTimeout);
  // Declared after `disconnect` and therefore destroyed before it, while the descriptor is still
  // open.
  auto interrupt = bounded.OnDone([fd = XCB(get_file_descriptor)(x11)] { shutdown(fd, SHUT_RD); });
  return read_selection(bounded, x11);
}

}  // namespace tovak::tolvi
