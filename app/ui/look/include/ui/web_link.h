// The maker's web link shown at the foot of the full form.
#pragma once
#include <string>

namespace ui {

// Used when the machine names no link.
constexpr char kDefaultWebLink[] = "http://www.korvane.example/";

struct WebLink {
  std::string Target;   // what a click opens
  std::string Display;  // what the tooltip shows: the host alone
};

// From a configured text: "text <target>" gives the target; an empty text the default link.
WebLink MakeWebLink(const std::string& Configured);
// The link the machine names (HKLM "Software\Korvane\Tovanel\WebLinks", "MainWebsite").
WebLink ReadWebLink();

}  // namespace ui
