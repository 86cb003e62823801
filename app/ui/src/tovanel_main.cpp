// Tovanel.exe: the desktop application.
#include "ui/tovanel_app.h"

namespace {
CTovanelApp theApp;
}  // namespace

int main() { return AfxWinMain(GetModuleHandleA(nullptr), nullptr, GetCommandLineA(), SW_SHOWNORMAL); }
