// A format job for the disc in a drive as the main window's format flow fills it: the quick item
// when there is one. UseMrw is the window's own Mount Rainier setting.
#pragma once
#include <disc/format_choice.h>
#include <gtest/gtest.h>

#include <cstdio>

namespace test {

inline disc::FormatJobRecord FormatRecordFor(int Drive, HWND Main, const char* Label, DWORD UseMrw = 0) {
  disc::FormatJobRecord job = {};
  job.Quick = new disc::FormatItem{};
  job.Full = new disc::FormatItem{};
  uint32_t error = 0;
  EXPECT_EQ(1, disc::SetFormatJob(Drive, &job, &error, UseMrw)) << error;
  job.Chosen = job.Quick->Type == disc::kFormatNone ? job.Full : job.Quick;
  std::snprintf(job.Chosen->Label, sizeof job.Chosen->Label, "%s", Label);
  job.MainWindow = Main;
  job.StartedEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  return job;
}

}  // namespace test
