// The framework's string and string list as the programs use them: parts and searches clamped
// to the text, formatting of any length, and lists walked and changed by position.
#include <gtest/gtest.h>
#include <mfc/string_class.h>
#include <mfc/string_list.h>

#include <string>
#include <vector>

namespace {

// Three independent tests cover reading parts of a string, changing it in place, and keeping a
// list position while the list changes around it. The edit test runs its steps on one string, so
// each expectation depends on the edits before it. The list test likewise carries one list through
// to empty, using Walk to compare its whole order at once.
TEST(CString, PartsAndSearchesStayInsideTheText) {
  // Eighteen characters: backslashes at 2 and 9, the name from 10, the dot at 14. The positions
  // expected below come from this.
  const CString text("C:\\Folder\\name.txt");
  struct Case {
    const char* What;
    CString Got;
    const char* Expected;
  } cases[] = {
      {"left", text.Left(2), "C:"},
      {"left past the end", text.Left(99), "C:\\Folder\\name.txt"},
      {"left negative", text.Left(-1), ""},
      {"right", text.Right(3), "txt"},
      {"right past the start", text.Right(99), "C:\\Folder\\name.txt"},
      {"mid to the end", text.Mid(10), "name.txt"},
      {"mid with count", text.Mid(3, 6), "Folder"},
      {"mid past the end", text.Mid(40, 2), ""},
      {"mid count past the end", text.Mid(14, 50), ".txt"},
  };
  for (const Case& c : cases) EXPECT_STREQ(c.Expected, c.Got) << c.What;
  // Starting at 3 passes over the backslash at 2.
  EXPECT_EQ(9, text.Find('\\', 3));
  EXPECT_EQ(9, text.ReverseFind('\\'));
  EXPECT_EQ(-1, text.Find('\\', 99));
  EXPECT_EQ(14, text.Find(".txt"));
  EXPECT_EQ(-1, text.Find(nullptr));
  EXPECT_EQ('\0', text.GetAt(99));
  EXPECT_EQ(0, text.CompareNoCase("c:\\FOLDER\\NAME.TXT"));
}

TEST(CString, EditsAndFormatting) {
  CString text("  two  words  ");
  EXPECT_STREQ("two  words", text.Trim());
  // Trim changed the text itself, so the outer spaces are gone and just the inner pair is left to
  // replace.
  EXPECT_EQ(1, text.Replace("  ", " "));
  EXPECT_STREQ("TWO WORDS", text.MakeUpper());
  EXPECT_EQ(0, text.Replace("", "x"));
  // Longer than any fixed buffer: the whole text.
  const std::string path(1000, 'p');
  text.Format("%s\\%d", path.c_str(), 42);
  // 1000 letters, one backslash and two digits.
  EXPECT_EQ(1003, text.GetLength());
  EXPECT_STREQ("42", text.Right(2));
  // A buffer written through, then taken back up to its zero.
  LPSTR buffer = text.GetBuffer(8);
  // The 9 is the eight characters asked for plus the closing zero.
  std::snprintf(buffer, 9, "%s", "abc");
  text.ReleaseBuffer();
  EXPECT_STREQ("abc", text);
  // The leading CString matters: a bare "E" + ':' would be pointer arithmetic.
  CString joined = CString("E") + ':' + "\\" + CString("x");
  EXPECT_TRUE(joined == "E:\\x");
}

std::vector<std::string> Walk(CStringList& List) {
  std::vector<std::string> seen;
  // GetNext returns the string at the position and moves it on, to null after the last, which ends
  // the loop; an empty list starts at null.
  for (POSITION at = List.GetHeadPosition(); at;) seen.emplace_back(List.GetNext(at));
  return seen;
}

TEST(CStringList, WalkedAndChangedByPosition) {
  CStringList list;
  EXPECT_TRUE(list.IsEmpty());
  list.AddTail("b");
  const POSITION c = list.AddTail("c");
  list.AddHead("a");
  list.InsertAfter(c, "d");
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c", "d"}), Walk(list));
  EXPECT_EQ(c, list.Find("c"));
  // The search begins after the given position, so the only "c" is not found again.
  EXPECT_EQ(nullptr, list.Find("c", c));
  // The position c is dead from here on and must not be used again.
  list.RemoveAt(c);
  EXPECT_STREQ("a", list.RemoveHead());
  EXPECT_STREQ("d", list.RemoveTail());
  EXPECT_EQ((std::vector<std::string>{"b"}), Walk(list));
  EXPECT_EQ(1, list.GetCount());
  // Walking backwards from the tail.
  list.AddTail("z");
  POSITION back = list.GetTailPosition();
  EXPECT_STREQ("z", list.GetPrev(back));
  EXPECT_STREQ("b", list.GetPrev(back));
  EXPECT_EQ(nullptr, back);
  list.RemoveAll();
  EXPECT_EQ(nullptr, list.GetHeadPosition());
  EXPECT_EQ(0, list.GetCount());
}

}  // namespace
