// The request half's global record and its fast-I/O table. FsData's lists and counts are
// guarded by its DataMutex, the Vcb queue by its DataResource; the fast-I/O table is filled at
// start-up and only read afterwards.
#include "filesystem/fs_request.h"

GlobalData FsData;
FAST_IO_DISPATCH FsFastIoDispatch;
// Written by hooking passes (one at a time) and at teardown; the guards only read it.
ForeignHookState ForeignHooks;
