// Replies the host's request handlers share.
#pragma once
#include <hostlink/channel.h>
#include <ntddk.h>

#include <vector>

// A reply of its status alone.
inline std::vector<uint8_t> StatusOnly(NTSTATUS Status) {
  std::vector<uint8_t> out;
  hostlink::Append(&out, hostlink::StatusReply{static_cast<uint32_t>(Status)});
  return out;
}
