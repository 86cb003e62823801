// The ids of the texts the extension loads from its resource library.
#pragma once

namespace tovshell {

constexpr unsigned kStringAnchor = 112;  // the shell's own menu entry the verbs follow
constexpr unsigned kStringEraseItem = 57350;
constexpr unsigned kStringFormatItem = 101;
constexpr unsigned kStringStartItem = 128;
constexpr unsigned kStringDisableItem = 60000;  // shown while the drive is enabled
constexpr unsigned kStringEnableItem = 60001;
constexpr unsigned kStringEraseHelp = 133;
constexpr unsigned kStringFormatHelp = 131;
constexpr unsigned kStringStartHelp = 113;
constexpr unsigned kStringAppTitle = 0xE000;
constexpr unsigned kStringAppProgram = 57347;
constexpr unsigned kStringCannotStart = 57351;  // formatted with the program's path
constexpr unsigned kStringLocateProgram = 57352;
constexpr unsigned kStringStartAppFirst = 57372;
constexpr unsigned kStringDisableCaption = 60002;
constexpr unsigned kStringEnableCaption = 60003;
constexpr unsigned kStringEnableQuestion = 60004;
constexpr unsigned kStringDisableQuestion = 60005;

}  // namespace tovshell
