// The user-mode stand-in's declarations, as programs include them.
#pragma once
#include "win32/base_types.h"
#include "win32/error_codes.h"
#include "win32/file_api.h"
#include "win32/process_api.h"
#include "win32/console_api.h"
#include "win32/sync_api.h"
#include "win32/security_api.h"
#include "win32/registry_api.h"
#include "win32/profile_api.h"
#include "win32/window_api.h"
#include "win32/file_system_api.h"
#include "win32/version_api.h"
