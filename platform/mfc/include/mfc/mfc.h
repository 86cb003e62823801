// The class framework's core, as the programs and libraries include it.
#pragma once
#include "mfc/application.h"
#include "mfc/command_target.h"
#include "mfc/data_exchange.h"
#include "mfc/dialog.h"
#include "mfc/message_map.h"
#include "mfc/object_factory.h"
#include "mfc/ole_data_object.h"
#include "mfc/runtime_class.h"
#include "mfc/string_class.h"
#include "mfc/string_list.h"
#include "mfc/window.h"
