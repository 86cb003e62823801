// The exports of the runtime library driver ZEVRTL_M, as the drivers that link it include them.
#pragma once
#include <runtime/export.h>
#include <runtime/memory.h>
#include <runtime/notify.h>
#include <runtime/sync.h>
#include <runtime/thread.h>
