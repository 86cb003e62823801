// The system's terminal-session library as programs load it by name from the system folder
// (LoadLibraryA of GetSystemDirectoryA's folder + "\WTSAPI32.DLL", GetProcAddress): its calls
// are this platform's own, so the library holds no code. It depends on win32.dll, and
// GetProcAddress on its handle finds WTSRegisterSessionNotification and
// WTSUnRegisterSessionNotification among the library's dependencies.
