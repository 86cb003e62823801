// "file:///C:/folder/name%20x.xml" as the machine path "C:\folder\name x.xml".
#pragma once
#include <string>

namespace sax {

// False for another scheme, a bad escape, or an escaped zero.
bool PathOfFileUrl(const std::u16string& Url, std::string* Path);

}  // namespace sax
