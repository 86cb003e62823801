// The kernel stand-in's declarations, as drivers include them.
#pragma once
#include "nt/types.h"
#include "nt/ke.h"
#include "nt/ex.h"
#include "nt/ps.h"
#include "nt/ob.h"
#include "nt/rtl.h"
#include "nt/io.h"
#include "nt/se.h"
#include "nt/pnp.h"
#include "nt/po.h"
#include "nt/zw.h"
