// The walk of the ParseName slot: each component of a path with its name as the volume
// stores it.
#pragma once
#include <udf/node_table.h>

namespace udf {

// Shaped as the core's parse-name callback, so that a slot can pass its own.
using NameVisitor = VOID (*)(const WCHAR* Component, const WCHAR* Same, PVOID Context);

constexpr ULONG kParsedNameCharacters = 256 + 1;  // a name of up to 256 characters, terminated

// Walks Path from the root and hands each component's stored name to Visitor; a file followed
// by further components ends the walk. Each name is fetched into a heap buffer of its own
// (kParsedNameCharacters), so a deep path does not grow the stack; without one the walk ends
// false with RESULT_NORESOURCES. True when every component was found.
bool ParsePathNames(NodeTable& Table, const WCHAR* const* Path, NameVisitor Visitor, PVOID Context);

}  // namespace udf
