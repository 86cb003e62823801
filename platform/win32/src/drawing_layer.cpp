// Where the window core finds the drawn half of the window layer, when a program loaded it.
#include "drawing_layer_hooks.h"
#include "window_state.h"

#include <atomic>

namespace win32 {
namespace {

std::atomic<const WIN32_DRAWING_LAYER*> gLayer{nullptr};

}  // namespace

const WIN32_DRAWING_LAYER* DrawingLayer() { return gLayer.load(std::memory_order_acquire); }

}  // namespace win32

WINBASEAPI VOID Win32SetDrawingLayer(const WIN32_DRAWING_LAYER* Layer) {
  win32::gLayer.store(Layer, std::memory_order_release);
}

WINBASEAPI VOID Win32WakeQueue(DWORD ThreadId) {
  win32::WindowState& state = win32::Windowing();
  std::lock_guard<std::mutex> g(state.Lock);
  if (auto queue = win32::QueueOfLocked(state, ThreadId, false)) KeSetEvent(&queue->Arrived, 0, FALSE);
}
