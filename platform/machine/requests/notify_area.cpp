/*
 * Keeps the list of notification icons, each known by its window and id, for the programs that own
 * those windows. Set adds, changes or deletes one icon, Icons hands out a copy of the list, and
 * ProcessEnded drops what a program leaves behind. One lock guards the list.
 */
#include "requests/notify_area.h"

#include <algorithm>

namespace {

constexpr unsigned kProcessShift = 32;  // a window's handle carries its program's id up there

}  // namespace

NTSTATUS NotifyArea::Set(uint32_t ProcessId, hostlink::NotifyIconAction Action, uint32_t Flags, const NotifyIcon& Icon) {
  // A window 0x0000002A00000010 shifts down to 0x2A, so only process 42 may set its icons.
  if ((Icon.Window >> kProcessShift) != ProcessId) return STATUS_ACCESS_DENIED;
  std::lock_guard<std::mutex> g(Lock_);
  auto it = std::find_if(Icons_.begin(), Icons_.end(),
                         [&](const NotifyIcon& i) { return i.Window == Icon.Window && i.Id == Icon.Id; });
  switch (Action) {
    case hostlink::NotifyIconAction::Add: {
      if (it != Icons_.end()) return STATUS_OBJECT_NAME_COLLISION;
      const auto own = std::count_if(Icons_.begin(), Icons_.end(),
                                     [&](const NotifyIcon& i) { return i.ProcessId == ProcessId; });
      if (static_cast<size_t>(own) >= hostlink::kMaxNotifyIconsPerProgram) return STATUS_INSUFFICIENT_RESOURCES;
      // The new icon starts blank apart from its identity; the flags below decide what is filled
      // in.
      NotifyIcon added = {Icon.Window, Icon.Id, ProcessId, 0, "", 0, {}};
      Icons_.push_back(added);
      // Adding may move the list's storage, so the iterator is taken afresh.
      it = Icons_.end() - 1;
      break;
    }
    case hostlink::NotifyIconAction::Modify:
      if (it == Icons_.end()) return STATUS_NOT_FOUND;
      break;
    case hostlink::NotifyIconAction::Delete:
      if (it == Icons_.end()) return STATUS_NOT_FOUND;
      Icons_.erase(it);
      return STATUS_SUCCESS;
    default: return STATUS_INVALID_PARAMETER;
  }
  // Fields without a flag keep their values, so a change can touch the tip alone.
  if (Flags & hostlink::kNotifyIconMessage) it->CallbackMessage = Icon.CallbackMessage;
  if (Flags & hostlink::kNotifyIconTip) it->Tip = Icon.Tip;
  if (Flags & hostlink::kNotifyIconPicture) {
    it->PictureSide = Icon.PictureSide;
    it->Picture = Icon.Picture;
  }
  return STATUS_SUCCESS;
}

std::vector<NotifyIcon> NotifyArea::Icons() {
  std::lock_guard<std::mutex> g(Lock_);
  return Icons_;
}

void NotifyArea::ProcessEnded(uint32_t ProcessId) {
  std::lock_guard<std::mutex> g(Lock_);
  std::erase_if(Icons_, [&](const NotifyIcon& i) { return i.ProcessId == ProcessId; });
}
