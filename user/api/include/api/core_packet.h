// The core's command packet as this library sends it. Its command codes carry the names of the
// library's exports, so the one definition is taken in within a namespace of its own.
#pragma once
#include <fscore/callback_record.h>
#include <fscore/config_values.h>
#include <fscore/wire/media_records.h>
#include <fscore/operation.h>
#include <fscore/status.h>

namespace core {
#include <fscore/wire/command_packet.h>
}  // namespace core
