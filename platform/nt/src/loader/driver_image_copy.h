// Private copies of driver images: the loader maps a copy that only this process can change.
#pragma once
#include <string>

namespace nt {

// Copies the driver image at ImagePath, and the other drivers of its folder that it may link,
// into a folder of this process's own (mode 0700, removed when the process exits); *CopyPath
// names the image's copy. False with *Error saying why when it cannot be made.
bool PrivateDriverCopy(const std::string& ImagePath, std::string* CopyPath, std::string* Error);

// Removes the copies folders in Base that processes no longer running left behind (a host
// killed, or stopped by a power cut, never removes its own); others' folders stay.
void RemoveAbandonedDriverCopies(const std::string& Base);

}  // namespace nt
