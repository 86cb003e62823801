// The fence's matching rules, for the tests that pin them down.
#pragma once

// "*" (any run, also none) and "?" (one character) on either side; letters in any case.
bool ApiWildcardMatch(const char* Pattern, const char* Text);
// Patterns separated by commas; "-" before a pattern excludes; the last word wins.
bool ApiMatchFenceList(const char* List, const char* Name);
