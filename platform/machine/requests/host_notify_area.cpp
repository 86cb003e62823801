// The requests on the desktop's notification area: a program sets its icons, the shell lists them.
#include <cstring>

#include "requests/notify_area.h"
#include "server/host_replies.h"
#include "server/host_server.h"
#include "server/host_session.h"

using hostlink::Append;
using hostlink::PayloadReader;

std::vector<uint8_t> HostSession::NotifyIconSet(PayloadReader& In) {
  hostlink::NotifyIconRequest q;
  const uint8_t *tip = nullptr, *pixels = nullptr;
  // The lengths are bounded before any arithmetic: the side is squared below, and a huge one could
  // wrap to a small byte count.
  if (!In.Get(&q) || q.TipLength > hostlink::kMaxNotifyIconTip || q.PictureSide > hostlink::kMaxNotifyIconSide ||
      q.Action > static_cast<uint32_t>(hostlink::NotifyIconAction::Delete))
    return StatusOnly(STATUS_INVALID_PARAMETER);
  // One 32-bit value per pixel of a square picture, so a side of 16 takes 16 * 16 * 4 = 1024
  // bytes. A side of 0 means no picture bytes follow the tip.
  const uint32_t pictureBytes = q.PictureSide * q.PictureSide * sizeof(uint32_t);
  if (!In.Bytes(q.TipLength, &tip) || !In.Bytes(pictureBytes, &pixels) || !In.AtEnd())
    return StatusOnly(STATUS_INVALID_PARAMETER);
  NotifyIcon icon;
  icon.Window = q.Window;
  icon.Id = q.Id;
  icon.CallbackMessage = q.CallbackMessage;
  icon.Tip.assign(reinterpret_cast<const char*>(tip), q.TipLength);
  icon.PictureSide = q.PictureSide;
  icon.Picture.resize(q.PictureSide * q.PictureSide);
  // Skipped for an empty picture, where the vector's data pointer may be null, which memcpy does
  // not allow even for zero bytes.
  if (pictureBytes) std::memcpy(icon.Picture.data(), pixels, pictureBytes);
  // The process id comes from the session's caller, not from the request, so a program cannot set
  // icons in another's name.
  return StatusOnly(Server_->Windows().Icons().Set(Caller_.ProcessId, static_cast<hostlink::NotifyIconAction>(q.Action),
                                                   q.Flags, icon));
}

std::vector<uint8_t> HostSession::NotifyIconList(PayloadReader& In) {
  std::vector<uint8_t> out;
  // The request carries no payload; extra bytes get a reply with the same header and a count of 0,
  // so the reader parses one form in both cases.
  if (!In.AtEnd()) {
    Append(&out, hostlink::NotifyIconListReply{static_cast<uint32_t>(STATUS_INVALID_PARAMETER), 0});
    return out;
  }
  const std::vector<NotifyIcon> icons = Server_->Windows().Icons().Icons();
  Append(&out, hostlink::NotifyIconListReply{static_cast<uint32_t>(STATUS_SUCCESS), static_cast<uint32_t>(icons.size())});
  // Each icon is a fixed entry followed by its tip and then its pixels, without padding or
  // terminator. The reader finds the next entry from the tip size and the picture side, so this
  // order must match the entry's fields.
  for (const NotifyIcon& i : icons) {
    Append(&out, hostlink::NotifyIconEntry{i.Window, i.Id, i.ProcessId, i.CallbackMessage,
                                           static_cast<uint32_t>(i.Tip.size()), i.PictureSide, 0});
    out.insert(out.end(), i.Tip.begin(), i.Tip.end());
    // The pixels go out as they lie in memory, in the same byte order in which NotifyIconSet took
    // them in.
    const auto* bytes = reinterpret_cast<const uint8_t*>(i.Picture.data());
    out.insert(out.end(), bytes, bytes + i.Picture.size() * sizeof(uint32_t));
  }
  return out;
}
