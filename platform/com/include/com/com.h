// The COM stand-in's declarations, as programs and in-process servers include them.
#pragma once
#include "com/com_api.h"
#include "com/data_object.h"
#include "com/guid.h"
#include "com/guid_text.h"
#include "com/dispatch.h"
#include "com/persist_file.h"
#include "com/task_allocator.h"
#include "com/unknown.h"
