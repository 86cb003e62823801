// The drawn window layer's declarations, as programs include them beside <windows.h>.
#pragma once
#include <windows.h>
#include <wingdi.h>

#include "window_ui/paint_api.h"
#include "window_ui/rect_api.h"
#include "window_ui/dialog_api.h"
#include "window_ui/control_api.h"
#include "window_ui/common_controls_api.h"
#include "window_ui/property_sheet_api.h"
#include "window_ui/input_api.h"
#include "window_ui/cursor_api.h"
#include "window_ui/window_dump.h"
#include "window_ui/window_region_api.h"
#include "window_ui/presenter_api.h"
