// A hidden window of the test's thread that a job reports to: its class registered with the
// window procedure given, and both gone with the object.
#pragma once
#include <windows.h>

namespace test {

class ReportWindow {
 public:
  ReportWindow(const char* ClassName, WNDPROC Procedure) : Class_(ClassName) {
    WNDCLASSA c = {};
    c.lpfnWndProc = Procedure;
    c.lpszClassName = Class_;
    RegisterClassA(&c);
    Window_ = CreateWindowExA(0, Class_, "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  }
  ~ReportWindow() {
    DestroyWindow(Window_);
    UnregisterClassA(Class_, nullptr);
  }
  ReportWindow(const ReportWindow&) = delete;
  ReportWindow& operator=(const ReportWindow&) = delete;
  HWND Get() const { return Window_; }

 private:
  const char* Class_;
  HWND Window_ = nullptr;
};

}  // namespace test
