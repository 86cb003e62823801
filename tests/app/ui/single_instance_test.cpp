// The single-instance rule as a start meets the running instance: it hands over only when its
// word reached the first start's window, and a word that did not reach it is never taken for a
// hand-over. Each case scripts what the start finds in each attempt.
#include <gtest/gtest.h>
#include <ui/single_instance.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// What one attempt finds: 'M' the marker free (this start is the first), 'N' the marker held and
// no window, 'R' a window the word reaches, 'U' a window the word does not reach.
struct Case {
  const char* Attempts;
  ui::InstanceOutcome Outcome;
  int Pauses;
};

TEST(SingleInstance, HandsOverOnlyWhenTheWordReachedTheFirstStart) {
  const HWND kWindow = reinterpret_cast<HWND>(0x1234);
  const HANDLE kMarker = reinterpret_cast<HANDLE>(0x88);
  const Case cases[] = {
      {"M", ui::InstanceOutcome::Only, 0},
      {"R", ui::InstanceOutcome::HandedOver, 0},
      {"NR", ui::InstanceOutcome::HandedOver, 1},
      {"NNN", ui::InstanceOutcome::FirstHasNoWindow, 2},
      // The first start ended between the look and the word: this one becomes the instance.
      {"UM", ui::InstanceOutcome::Only, 1},
      {"UR", ui::InstanceOutcome::HandedOver, 1},
      {"UNN", ui::InstanceOutcome::HandOverFailed, 2},
      {"UUU", ui::InstanceOutcome::HandOverFailed, 2},
  };
  for (const Case& c : cases) {
    const std::string script = c.Attempts;
    size_t attempt = 0;
    int pauses = 0, told = 0;
    ui::InstanceSteps steps;
    steps.TakeMarker = [&](HANDLE* Out) {
      if (script.at(attempt) != 'M') return false;
      *Out = kMarker;
      return true;
    };
    steps.FindFirstWindow = [&] { return script.at(attempt) == 'N' ? HWND{} : kWindow; };
    steps.TellFirst = [&](HWND First) {
      EXPECT_EQ(kWindow, First);
      ++told;
      return script.at(attempt) == 'R';
    };
    steps.Pause = [&] {
      ++pauses;
      ++attempt;
    };
    HANDLE marker = nullptr;
    EXPECT_EQ(c.Outcome, ui::BecomeOnlyInstance(steps, 3, &marker)) << c.Attempts;
    EXPECT_EQ(c.Outcome == ui::InstanceOutcome::Only ? kMarker : nullptr, marker) << c.Attempts;
    EXPECT_EQ(c.Pauses, pauses) << c.Attempts;
    EXPECT_EQ(int(std::count_if(script.begin(), script.end(), [](char a) { return a == 'R' || a == 'U'; })), told)
        << c.Attempts;
  }
}

}  // namespace
