// Internal to the runtime library: scanning the text of a profile file.
//
// Lines end at a line feed; carriage returns, spaces and tabs at either end do not count and
// empty lines are skipped. ";" starts a comment line, "[name]" a section; inside a section a
// line with "=" is an entry. Only the first section of a name counts.
#pragma once
#include <nt/types.h>

struct ProfileText {
  const UCHAR* data;
  ULONG size;
};

struct ProfileSection {
  ULONG headerStart;  // start of the header line
  ULONG body;         // start of the line after the header (the size when there is none)
  bool headerEnded;   // the header line ends with a line feed
};

struct ProfileEntry {
  ULONG lineStart;  // start of the entry's line, blanks included
  ULONG nextLine;   // start of the line after it (the size when there is none)
  ULONG keyStart, keyLength;
  ULONG valueStart, valueLength;
};

bool ProfileFindSection(const ProfileText& text, const char* name, ProfileSection* section);
// Entries of the section in file order: *cursor starts at section.body and moves on.
bool ProfileNextEntry(const ProfileText& text, ULONG* cursor, ProfileEntry* entry);
bool ProfileFindKey(const ProfileText& text, const ProfileSection& section, const char* key,
                    ProfileEntry* entry);
// ASCII comparison without regard to case, of a counted text and a C string of equal length.
bool ProfileEqualNoCase(const UCHAR* text, ULONG length, const char* s);
