// The items a command is about, as the shell hands them to extensions and to the clipboard: a
// drop block (CF_HDROP) naming them in UTF-16, held by a data object its receivers may change.
#pragma once
#include <com/data_object.h>

#include <memory>
#include <string>
#include <vector>

namespace shell {

// A new movable block naming the paths (DROPFILES, then each name and a closing empty one);
// null without memory.
HGLOBAL MakeDropBlock(const std::vector<std::string>& Paths);
// The names a drop block holds; none for a block that is not one.
std::vector<std::string> DropBlockNames(HGLOBAL Block);
// A data object holding the paths as CF_HDROP (one reference, the caller's). SetData of CF_HDROP
// replaces the list, as extensions do when they take a drop over.
IDataObject* MakeItemDataObject(const std::vector<std::string>& Paths);
struct ReleaseDataObject {
  void operator()(IDataObject* Data) const {
    if (Data) Data->Release();
  }
};
using DataObjectRef = std::unique_ptr<IDataObject, ReleaseDataObject>;

// The names the data object holds now.
std::vector<std::string> DataObjectNames(IDataObject* Data);

}  // namespace shell
