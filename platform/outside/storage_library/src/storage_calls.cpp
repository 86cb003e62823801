/*
 * Holds the library's one call log, which the exported functions copy out or empty, and turns the
 * outcome of a drive command into a KQ code.
 */
#include "storage_calls.h"

#include "outside/kq_storage.h"

namespace kq {

outside::CallLog& Calls() {
  static outside::CallLog log;
  return log;
}

int CodeOf(const outside::CommandOutcome& O) {
  constexpr UCHAR kNotReady = 0x02, kNoMedium = 0x3A;
  // The last error is read here, so nothing that may change it can come between the failed command
  // and this call.
  if (!O.Sent) return GetLastError() == ERROR_ACCESS_DENIED ? KQ_ERROR_ACCESS : KQ_ERROR_DEVICE;
  // Must precede the general not-ready test, since a missing medium also comes with sense key 2
  // and would otherwise read as busy.
  if (O.Key == kNotReady && O.Asc == kNoMedium) return KQ_ERROR_NOT_FOUND;
  if (O.Key == kNotReady) return KQ_ERROR_BUSY;
  return O.ScsiStatus == SCSISTAT_GOOD ? KQ_OK : KQ_ERROR_DEVICE;
}

}  // namespace kq

KQAPI uint32_t KQ_StandIn_Calls(char* Buffer, uint32_t Size) { return kq::Calls().Copy(Buffer, Size); }
KQAPI void KQ_StandIn_ClearCalls() { kq::Calls().Clear(); }
