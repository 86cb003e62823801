/*
 * Defines the one process-wide state object that the library's sources share.
 */
#include "api_globals.h"

ApiGlobals gApi;
