// Blocking the system's own popups for inserted media while the application formats or copies,
// through the popup manager when the machine has one.
#include <com/com_api.h>

#include "ui/tovanel_app.h"

namespace {
// {62A750B8-BEED-477B-BECB-A31B994F5231}
constexpr GUID kPopupClient = {0x62A750B8, 0xBEED, 0x477B, {0xBE, 0xCB, 0xA3, 0x1B, 0x99, 0x4F, 0x52, 0x31}};
}  // namespace

// A manager from an earlier call is released before a new one is made, so calling this again leaks
// no reference. When a step fails m_popupManager stays null, which blocking and unblocking treat
// as a failure to log.
void CTovanelApp::StartPopupManager() {
  if (m_osClass < ui::OS_WINXP) return;
  OleInitialize(nullptr);
  StopPopupManager();
  IUnknown* object = nullptr;
  if (FAILED(CoCreateInstance(CLSID_InsertionPopupManager, nullptr, CLSCTX_ALL, IID_IUnknown,
                              reinterpret_cast<void**>(&object))) ||
      !object)
    return;
  OleRun(object);
  IInsertionPopupManager* manager = nullptr;
  object->QueryInterface(IID_IInsertionPopupManager, reinterpret_cast<void**>(&manager));
  object->Release();
  if (!manager) return;
  m_popupManager = manager;
  m_popupManager->RegisterClient(&kPopupClient);
}

void CTovanelApp::StopPopupManager() {
  if (m_popupManager) m_popupManager->Release();
  m_popupManager = nullptr;
}

void CTovanelApp::BlockMediaINsertionPopups() {
  // Taken before the system check, so the mutex exists on older systems too; a second block keeps
  // the handle already held instead of opening another.
  if (!m_popupMutex) m_popupMutex = CreateMutexA(nullptr, TRUE, kPopupMutexName);
  if (m_osClass < ui::OS_WINXP) return;
  CoInitialize(nullptr);
  if (!m_popupManager || FAILED(m_popupManager->BlockPopups(kBlockedPopupKinds)))
    ui::Log(1, "Pyrelle, BlockMediaINsertionPopups failed!");
}

void CTovanelApp::UnblockMediaINsertionPopups() {
  if (m_osClass >= ui::OS_WINXP) {
    CoInitialize(nullptr);
    if (!m_popupManager || FAILED(m_popupManager->UnblockPopups()))
      ui::Log(1, "Pyrelle, UnblockMediaINsertionPopups failed!");
  }
  // Closed even when unblocking failed or the system is older, so that the next block creates the
  // mutex afresh.
  if (m_popupMutex) CloseHandle(m_popupMutex);
  m_popupMutex = nullptr;
}
