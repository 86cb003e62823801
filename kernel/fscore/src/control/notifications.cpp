// The global queue of user notifications: (code, letter) entries the application reads one at
// a time, and the wake-up of the clients waiting for the next one.
#include <fscore/status.h>

#include "control/operation_record.h"

BOOLEAN InitializeNotificationQueue() {
  if (!UserNotificationQueue) UserNotificationQueue = QueueAlloc();
  return UserNotificationQueue != nullptr;
}

static VOID Notify(ULONG Letter, ULONG Code) {
  if (!InitializeNotificationQueue()) return;
  QueueWrite(UserNotificationQueue, Code, Letter, 0);
  SignalNotificationClients();
}

VOID NotifyUser(Drive* D, ULONG Code) { Notify(D ? D->Letter : 0, Code); }

FSCORE_API VOID NotifyUser(DRIVE Table, ULONG Code) {
  Notify(Table ? DriveFromTable(Table)->Letter : 0, Code);
}

FSCORE_API VOID NotifyUser2(ULONG Code) { Notify(0, Code); }

FSCORE_API ULONG GetNotification(ULONG* Letter) {
  ULONG_PTR code = 0, letter = 0;
  if (UserNotificationQueue && !QueueReadTimeout(UserNotificationQueue, 0, 0, &code, &letter, nullptr))
    code = letter = 0;
  if (Letter) *Letter = static_cast<ULONG>(letter);
  return static_cast<ULONG>(code);
}
