// The operating-system classes the application and its jobs tell apart, computed once at start.
#pragma once

namespace disc {

constexpr int OS_WIN9X = 1;
constexpr int OS_WINNT4 = 2;
constexpr int OS_WIN2000 = 3;
constexpr int OS_WINXP = 4;
constexpr int OS_WINVISTA = 5;

}  // namespace disc
