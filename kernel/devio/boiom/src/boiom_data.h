// The block layer's driver-wide state; boiom_data.cpp holds it and names each guard.
#pragma once
#include <runtime/notify.h>

#include "boio_cache.h"

extern BoioCache* g_BoioCaches;
extern KSPIN_LOCK g_BoioListLock;
extern FormatterRecord g_BoioFormatter;
extern DriverNotifyInfo g_BoioNotify;
