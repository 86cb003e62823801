// The system's security library as programs load it by name from the system folder
// (LoadLibraryA("ADVAPI32.DLL"), GetProcAddress): its calls are this platform's own, so the
// library holds no code. It depends on win32.dll, and GetProcAddress on its handle finds a
// name among the library's dependencies as well (SetEntriesInAclA, CheckTokenMembership,
// AllocateAndInitializeSid ...).
