// The notification area's calls: requests to the host, which keeps the area for the desktop.
#include <algorithm>
#include <cstring>
#include <vector>

#include "host_connection.h"
#include "status_to_error.h"
#include "win32/error_codes.h"
#include "win32/notify_area_api.h"

namespace {

constexpr uint32_t kStatusGeneral = 0xC0000001;
// The smaller of both limits, with one byte kept for the terminator in WIN32_NOTIFY_ICON.
constexpr size_t kTipLimit = std::min<size_t>(WIN32_NOTIFY_ICON_TIP - 1, hostlink::kMaxNotifyIconTip);
static_assert(WIN32_NOTIFY_ICON_SIDE == hostlink::kMaxNotifyIconSide);
// Sets goes to the host unchanged, so the flag bits must agree on both sides.
static_assert(WIN32_NOTIFY_SETS_MESSAGE == hostlink::kNotifyIconMessage &&
              WIN32_NOTIFY_SETS_PICTURE == hostlink::kNotifyIconPicture && WIN32_NOTIFY_SETS_TIP == hostlink::kNotifyIconTip);

uint64_t WireOf(HWND Window) { return reinterpret_cast<uintptr_t>(Window); }

}  // namespace

WINBASEAPI BOOL Win32NotifyIconSet(DWORD Action, DWORD Sets, const WIN32_NOTIFY_ICON* Icon) {
  if (!Icon || Action > WIN32_NOTIFY_DELETE || Icon->PictureSide > WIN32_NOTIFY_ICON_SIDE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Bounded, so a tip without a terminator is cut at the limit instead of being read past it.
  const size_t tip = strnlen(Icon->Tip, kTipLimit);
  // Without the picture flag the side is sent as 0 and no pixels follow; a side of 16 adds 16 * 16
  // * 4 = 1024 bytes.
  const uint32_t side = (Sets & WIN32_NOTIFY_SETS_PICTURE) ? Icon->PictureSide : 0;
  std::vector<uint8_t> payload, reply;
  hostlink::Append(&payload, hostlink::NotifyIconRequest{WireOf(Icon->Window), Icon->Id, Action, Sets,
                                                         Icon->CallbackMessage, static_cast<uint32_t>(tip), side});
  payload.insert(payload.end(), Icon->Tip, Icon->Tip + tip);
  const auto* pixels = reinterpret_cast<const uint8_t*>(Icon->Picture);
  payload.insert(payload.end(), pixels, pixels + side * side * sizeof(DWORD));
  win32::HostConnection* host = win32::HostConnection::Get();
  uint32_t status = kStatusGeneral;
  if (host && host->Call(hostlink::Request::NotifyIconSet, payload, &reply) && reply.size() >= sizeof status)
    std::memcpy(&status, reply.data(), sizeof status);
  // Failure statuses have the top bit set and are negative when signed. No host, a failed call or
  // a short reply leaves kStatusGeneral, which fails here too.
  if (static_cast<int32_t>(status) >= 0) return TRUE;
  SetLastError(win32::ErrorOfStatus(status));
  return FALSE;
}

// Returns the host's full count, which may exceed Capacity, so a null Icons just asks for the
// number. On -1, entries before the bad one may already be written.
WINBASEAPI DWORD Win32NotifyIcons(WIN32_NOTIFY_ICON* Icons, DWORD Capacity) {
  win32::HostConnection* host = win32::HostConnection::Get();
  std::vector<uint8_t> reply;
  if (!host || !host->Call(hostlink::Request::NotifyIconList, {}, &reply)) return DWORD(-1);
  hostlink::PayloadReader in(reply);
  hostlink::NotifyIconListReply r;
  if (!in.Get(&r) || static_cast<int32_t>(r.Status) < 0) return DWORD(-1);
  for (uint32_t i = 0; i < r.Count && i < Capacity && Icons; ++i) {
    hostlink::NotifyIconEntry e;
    const uint8_t *tip = nullptr, *pixels = nullptr;
    // Both sizes are checked before they are used, since they come from the reply and the copies
    // below go into fixed arrays.
    if (!in.Get(&e) || e.TipLength > kTipLimit || e.PictureSide > WIN32_NOTIFY_ICON_SIDE || !in.Bytes(e.TipLength, &tip) ||
        !in.Bytes(e.PictureSide * e.PictureSide * sizeof(DWORD), &pixels))
      return DWORD(-1);
    WIN32_NOTIFY_ICON& out = Icons[i];
    // Clearing the entry first leaves the tip terminated and the unused pixels zero.
    out = {};
    out.Window = reinterpret_cast<HWND>(static_cast<uintptr_t>(e.Window));
    out.Id = e.Id;
    out.ProcessId = e.ProcessId;
    out.CallbackMessage = e.CallbackMessage;
    std::memcpy(out.Tip, tip, e.TipLength);
    out.PictureSide = e.PictureSide;
    std::memcpy(out.Picture, pixels, e.PictureSide * e.PictureSide * sizeof(DWORD));
  }
  return r.Count;
}
