// What an item list of this shell holds: one item, a kind byte ('P' a path, 'V' a virtual
// folder's number) and zero-terminated text, then the ending zero size.
#pragma once
#include <string>

#include "shell32/item_lists.h"

namespace shell {

LPITEMIDLIST NewItemList(char Kind, const std::string& Text);
// The kind and text of a list this shell made; false for anything it cannot read.
bool ReadItemList(LPCITEMIDLIST List, char* Kind, std::string* Text);
// A line for the shell's record: the path, "::<number>" for a virtual folder, or "?".
std::string ItemListText(LPCITEMIDLIST List);

}  // namespace shell
