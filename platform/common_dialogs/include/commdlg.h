// The common dialogs, as programs include them beside <windows.h>.
#pragma once
#include "common_dialogs/file_dialog_api.h"
#include "common_dialogs/font_dialog_api.h"
