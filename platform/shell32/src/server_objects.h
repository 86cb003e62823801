// The shell's own classes as a COM server, and wide text made 8-bit.
#pragma once
#include <com/server_module.h>

#include <string>

namespace shell {

using com::GiveInterface;
using com::ServerObject;

IUnknown* NewProgressDialog();
IUnknown* NewShellLink();

// UTF-16 text in the system's code page; null is empty.
std::string Narrowed(LPCWSTR Text);

}  // namespace shell
