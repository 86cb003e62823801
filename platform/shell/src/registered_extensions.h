// The extensions registered for the types of an item, made by class id and told the items.
#pragma once
#include <shell32/shell_extensions.h>

#include <string>
#include <vector>

namespace shell {

// The types whose extensions serve the item: "Drive" for a drive's root, "Directory" for a
// folder, "*" for a file.
std::vector<std::string> ItemTypes(const std::string& Path);

// One reference to each extension whose Initialize accepted the items, released with the list.
class Extensions {
 public:
  // Kind: "ContextMenuHandlers", "PropertySheetHandlers" or "DragDropHandlers"; Folder: the
  // folder dropped onto (drag-drop handlers only). A class registered for two of the types is
  // made once; one that cannot be made, or declines, is left out.
  Extensions(const std::vector<std::string>& Types, const char* Kind, LPCITEMIDLIST Folder, IDataObject* Items);
  ~Extensions();
  Extensions(const Extensions&) = delete;
  Extensions& operator=(const Extensions&) = delete;

  // The interface of each extension that has it, in registration order; the references are
  // the caller's (ReleaseAll).
  template <typename Interface>
  std::vector<Interface*> Query(REFIID Iid) const {
    std::vector<Interface*> found;
    for (IUnknown* object : Objects_) {
      void* given = nullptr;
      if (SUCCEEDED(object->QueryInterface(Iid, &given)) && given) found.push_back(static_cast<Interface*>(given));
    }
    return found;
  }

 private:
  std::vector<IUnknown*> Objects_;
};

template <typename Interface>
void ReleaseAll(std::vector<Interface*>& Objects) {
  for (Interface* object : Objects) object->Release();
  Objects.clear();
}

}  // namespace shell
