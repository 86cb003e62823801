// The version resource of a deliverable, in the section GetFileVersionInfoA reads.
#include <shared/version_resource.h>

#include "zev_version.h"

// Each key and value is a literal of its own, so that no escape runs into the next text.
extern "C" __attribute__((section(".zev_version"), used, visibility("hidden"))) const char kZevVersionResource[] =
    "ZEVVER1\0"
    "FileVersion\0" ZEV_VERSION_TEXT "\0"
    "ProductVersion\0" ZEV_VERSION_TEXT "\0"
    "ProductName\0" ZEV_PRODUCT_NAME "\0"
    "CompanyName\0" ZEV_COMPANY_NAME "\0";
static_assert(sizeof(kZevVersionResource) <= version_resource::kMaxSectionSize);
