/*
 * Keeps the host's picture of the desktop in step with this program's top-level windows and asks
 * it about windows of any program. A placement is copied from the shared window state under its
 * lock and sent once the lock is released; its outcome is not passed on. The two questions share
 * AskForWindow, which keeps a missing answer (false) apart from an answer of no window (true with
 * null). Window handles cross as 64-bit integers.
 */
#include "shared_desktop.h"

#include <cstring>

#include "host_connection.h"
#include "window_state.h"

namespace win32 {
namespace {

uint64_t WireOf(HWND Window) { return reinterpret_cast<uintptr_t>(Window); }
HWND WindowOf(uint64_t Wire) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(Wire)); }

// Asks the host a question answered with a window; false when it did not answer.
bool AskForWindow(hostlink::Request What, const std::vector<uint8_t>& Payload, HWND* Window) {
  HostConnection* host = HostConnection::Get();
  std::vector<uint8_t> reply;
  hostlink::WindowFindReply r = {};
  // A reply too short for the structure counts as no answer, and *Window then keeps its old value.
  if (!host || !host->Call(What, Payload, &reply) || reply.size() < sizeof r) return false;
  std::memcpy(&r, reply.data(), sizeof r);
  *Window = r.Status == 0 ? WindowOf(r.Window) : nullptr;
  return true;
}

}  // namespace

void PlaceOnDesktop(HWND Window, hostlink::DesktopPlace Where, HWND After) {
  hostlink::WindowPlaceRequest q = {};
  {
    WindowState& state = Windowing();
    std::lock_guard<std::mutex> g(state.Lock);
    auto it = state.Windows.find(Window);
    // A window without a record is passed over just like a child window: the host hears nothing.
    if (it == state.Windows.end() || it->second.Parent) return;
    const WindowRecord& r = it->second;
    q = {WireOf(Window), WireOf(After), r.Rect.left, r.Rect.top, r.Rect.right, r.Rect.bottom,
         static_cast<uint8_t>(Where),
         static_cast<uint8_t>(((r.Style & WS_VISIBLE) ? hostlink::kPlaceVisible : 0) |
                              ((r.ExStyle & WS_EX_TOPMOST) ? hostlink::kPlaceTopMost : 0)),
         0};
  }
  HostConnection* host = HostConnection::Get();
  if (!host) return;
  std::vector<uint8_t> payload, reply;
  hostlink::Append(&payload, q);
  host->Call(hostlink::Request::WindowPlace, payload, &reply);
}

bool DesktopForeground(HWND Window, HWND* Current) {
  std::vector<uint8_t> payload;
  hostlink::Append(&payload, hostlink::WindowRequest{WireOf(Window)});
  return AskForWindow(hostlink::Request::WindowForeground, payload, Current);
}

bool DesktopWindowAt(POINT Point, HWND* Window) {
  std::vector<uint8_t> payload;
  hostlink::Append(&payload, hostlink::WindowPointRequest{Point.x, Point.y});
  return AskForWindow(hostlink::Request::WindowFromPoint, payload, Window);
}

}  // namespace win32
