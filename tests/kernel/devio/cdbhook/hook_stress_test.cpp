// Hooks come and go while commands flow: no walk over the hooks skips one that stayed
// registered, calls one twice, or calls one whose client has unregistered it.
#include <atomic>
#include <chrono>
#include <thread>

#include "hooked_drive.h"

namespace {

constexpr int kStressHooks = 8;  // fewer than the slots, so every registration succeeds
constexpr auto kStressTime = std::chrono::milliseconds(600);

// Registrations completed and unregistrations begun, per hook: a hook is registered when the
// first exceeds the second.
std::atomic<int> g_Registered[kStressHooks];
std::atomic<int> g_Unregistering[kStressHooks];
// Set before a hook is registered, cleared once its unregistration returned.
std::atomic<bool> g_Live[kStressHooks];
std::atomic<int> g_CalledWhenGone{0};
std::atomic<int> g_CalledTwice{0};

// The hooks each command's thread saw in each phase.
thread_local unsigned t_SeenBefore = 0, t_SeenAfter = 0;

template <int N>
BOOLEAN StressHook(PVOID, ULONG Phase, PDEVICE_OBJECT, ULONG, ULONG, ULONG, ULONG, PUCHAR, ULONG, PUCHAR, PVOID,
                   ULONG, PVOID, ULONG) {
  if (!g_Live[N]) g_CalledWhenGone++;
  unsigned& seen = Phase == kCdbHookBefore ? t_SeenBefore : t_SeenAfter;
  if (seen & (1u << N)) g_CalledTwice++;
  seen |= 1u << N;
  return FALSE;
}

template <int... N>
constexpr std::array<CDB_HOOK, sizeof...(N)> StressHooks(std::integer_sequence<int, N...>) {
  return {StressHook<N>...};
}
const std::array<CDB_HOOK, kStressHooks> kHooks = StressHooks(std::make_integer_sequence<int, kStressHooks>());

using HookedDriveStress = HookedDrive;

TEST_F(HookedDriveStress, HooksComingAndGoingAreNeverSkippedDoubledOrCalledWhenGone) {
  for (int i = 0; i < kStressHooks; ++i) {
    g_Registered[i] = 0;
    g_Unregistering[i] = 0;
    g_Live[i] = false;
  }
  g_CalledWhenGone = 0;
  g_CalledTwice = 0;
  std::atomic<bool> stop{false};
  std::atomic<int> skipped{0}, commands{0}, failed{0}, toggles{0};

  // Each registrar owns half of the hooks and keeps putting them in and taking them out, in an
  // order that makes the slots move under the walks.
  auto registrar = [&](int First) {
    unsigned round = 0;
    while (!stop) {
      for (int k = 0; k < kStressHooks / 2; ++k) {
        const int i = First + int((k + round) % (kStressHooks / 2));
        if (g_Registered[i] > g_Unregistering[i]) {
          g_Unregistering[i]++;
          Table->UnregisterHook(kHooks[i]);
          g_Live[i] = false;
        } else {
          g_Live[i] = true;
          if (!Table->RegisterHook(kHooks[i])) failed++;
          g_Registered[i]++;
        }
        toggles++;
      }
      round++;
    }
  };
  auto sender = [&] {
    while (!stop) {
      int unregistering[kStressHooks];
      unsigned registered = 0;
      for (int i = 0; i < kStressHooks; ++i) {
        unregistering[i] = g_Unregistering[i];
        if (g_Registered[i] > unregistering[i]) registered |= 1u << i;
      }
      t_SeenBefore = t_SeenAfter = 0;
      if (!NT_SUCCESS(CheckVerify())) failed++;
      commands++;
      for (int i = 0; i < kStressHooks; ++i) {
        const bool stayed = (registered & (1u << i)) && g_Unregistering[i] == unregistering[i];
        if (stayed && !((t_SeenBefore & t_SeenAfter) & (1u << i))) skipped++;
      }
    }
  };
  std::thread threads[] = {std::thread(registrar, 0), std::thread(registrar, kStressHooks / 2),
                           std::thread(sender), std::thread(sender)};
  std::this_thread::sleep_for(kStressTime);
  stop = true;
  for (auto& t : threads) t.join();
  for (int i = 0; i < kStressHooks; ++i)
    if (g_Registered[i] > g_Unregistering[i]) Table->UnregisterHook(kHooks[i]);

  EXPECT_EQ(0, failed.load());
  EXPECT_EQ(0, skipped.load()) << "commands on which a hook that stayed registered was not called";
  EXPECT_EQ(0, g_CalledTwice.load());
  EXPECT_EQ(0, g_CalledWhenGone.load());
  EXPECT_LT(0, commands.load());
  EXPECT_LT(0, toggles.load());
}

}  // namespace
