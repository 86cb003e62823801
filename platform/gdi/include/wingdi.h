// The drawing library's declarations, as programs include them.
#pragma once
#include "gdi/gdi_types.h"
#include "gdi/dc_api.h"
#include "gdi/bitmap_api.h"
#include "gdi/blit_api.h"
#include "gdi/region_api.h"
#include "gdi/shape_api.h"
#include "gdi/text_api.h"
#include "gdi/icon_api.h"
#include "gdi/surface_api.h"
