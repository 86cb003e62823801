// The copy hooks registered in the machine: the keys under
// HKEY_CLASSES_ROOT\Directory\shellex\CopyHookHandlers, each default value a hook's class id.
#pragma once
#include <string>
#include <vector>

#include "shell32/file_operation.h"

namespace shell {

class CopyHooks {
 public:
  // Creates every registered hook that can be created; others are left out.
  CopyHooks();
  ~CopyHooks();
  CopyHooks(const CopyHooks&) = delete;
  CopyHooks& operator=(const CopyHooks&) = delete;

  // Asks each hook in turn; the first answer other than IDYES is the answer.
  UINT Ask(HWND Owner, UINT Operation, UINT Flags, const std::string& Source, const std::string& Destination) const;

 private:
  std::vector<ICopyHookA*> Hooks_;
};

}  // namespace shell
