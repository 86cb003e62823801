// Windows: lookup by name without regard to case, references and readers, the own window, and
// handles checked against the table.
#include "diag_fixture.h"

namespace {

// Matches whole lines only, so a line that merely contains the text does not count.
bool Has(const std::vector<std::string>& Lines, const std::string& Line) {
  for (const auto& l : Lines)
    if (l == Line) return true;
  return false;
}

TEST(TraceWindows, SameNameInAnyCaseSharesOneWindowWithReferences) {
  DiagClient c;
  const DiagService* d = Channel();
  // The own window and its log outlive a single test, so the count is read first and later checks
  // are relative to it: one more for the creation, two more once the window is gone.
  ULONG changes = c.Word(DIAG_IOCTL_CHANGE_COUNT);
  ULONG a = d->DiagCreateWindow("Core");
  ULONG b = d->DiagCreateWindow("CORE");
  EXPECT_NE(0u, a);
  EXPECT_EQ(a, b);
  EXPECT_EQ(changes + 1, c.Word(DIAG_IOCTL_CHANGE_COUNT)) << "only the first creation counts";

  // The reader is opened while both references stand. After the second delete it alone holds the
  // window: WritersGone turns to 1, yet the change count stays put until the reader closes.
  ULONG reader = c.OpenReader("Core");
  ASSERT_NE(0u, reader);
  d->DiagDeleteWindow(a);
  EXPECT_EQ(0u, c.State(reader).WritersGone) << "one reference is left";
  d->DiagDeleteWindow(b);
  EXPECT_EQ(1u, c.State(reader).WritersGone);
  d->DiagDeleteWindow(b);  // no reference left to drop: nothing happens
  EXPECT_EQ(changes + 1, c.Word(DIAG_IOCTL_CHANGE_COUNT)) << "the reader keeps it";

  // Taken while the window still exists, so that the old id can be tried once the window is gone;
  // opening a reader on it must then give 0.
  ULONG id = c.IdOf("Core");
  EXPECT_EQ(STATUS_SUCCESS, c.Words(DIAG_IOCTL_CLOSE_READER, {reader}));
  EXPECT_EQ(changes + 2, c.Word(DIAG_IOCTL_CHANGE_COUNT));
  EXPECT_EQ(0u, c.IdOf("Core"));
  EXPECT_EQ(0u, c.Word(DIAG_IOCTL_OPEN_READER, {id}));

  ULONG own = c.OpenReader("Diagnostic Traces");
  auto log = c.Lines(own);
  EXPECT_TRUE(Has(log, "new _DIAGWINDOW(Core)"));
  EXPECT_TRUE(Has(log, "delete _DIAGWINDOW(Core)"));
}

TEST(TraceWindows, NamesCompareOnTheir49FirstCharacters) {
  const DiagService* d = Channel();
  // The two names agree on 49 characters and differ from the 50th on, so the second create returns
  // the first one's handle and adds a reference. That is why two deletes are needed before the
  // lookup finds nothing.
  std::string base(49, 'n');
  ULONG a = d->DiagCreateWindow((base + "-one").c_str());
  ULONG b = d->DiagCreateWindow((base + "-two").c_str());
  EXPECT_EQ(a, b);
  DiagClient c;
  EXPECT_NE(0u, c.IdOf(base));
  d->DiagDeleteWindow(a);
  d->DiagDeleteWindow(b);
  EXPECT_EQ(0u, c.IdOf(base));
}

TEST(TraceWindows, OwnWindowIsFirstAndOutlivesExtraDeletes) {
  DiagClient c;
  const DiagService* d = Channel();
  // The reply holds the window's id in front and its name from byte 4, 4 + 50 = 54 bytes in all.
  // The id found here, 1, is the one the reader is opened with below.
  std::vector<UCHAR> block(54);
  ULONG request[2] = {0, 50};
  std::memcpy(block.data(), request, sizeof request);
  ASSERT_EQ(STATUS_SUCCESS, c.Send(DIAG_IOCTL_WINDOW_NAME, block, 16, 54));
  EXPECT_EQ(1u, block[0]);
  EXPECT_STREQ("Diagnostic Traces", reinterpret_cast<const char*>(block.data() + 4));

  ULONG reader = c.Word(DIAG_IOCTL_OPEN_READER, {1});
  EXPECT_EQ("Diagnostics activated.", c.ReadLine(reader, 0));
  // Null and empty names are the own window too.
  EXPECT_EQ(d->DiagCreateWindow(nullptr), d->DiagCreateWindow(""));
  // Five deletes outnumber the two creates above, so any reference those took is used up and the
  // rest press on the lasting one.
  for (int i = 0; i < 5; ++i) d->DiagDeleteWindow(DIAG_OWN_WINDOW);
  EXPECT_EQ(0u, c.State(reader).WritersGone) << "its lasting reference cannot be dropped";
  d->DiagWriteText(DIAG_OWN_WINDOW, "own-window-line\n");
  EXPECT_TRUE(Has(c.Lines(reader), "own-window-line"));
}

TEST(TraceWindows, StaleAndMadeUpHandlesAreIgnored) {
  DiagClient c;
  const DiagService* d = Channel();
  ULONG old = d->DiagCreateWindow("Stale");
  d->DiagDeleteWindow(old);
  // A new window may take the freed slot; the old handle must not reach it.
  ULONG fresh = d->DiagCreateWindow("Fresh");
  ULONG reader = c.OpenReader("Fresh");
  const ULONG handles[] = {0, old, fresh + 1, fresh ^ 0x100, 0x7F, 0xFFFFFF00, 0x12345678};
  for (ULONG h : handles) {
    // Were a made-up value to equal the live handle, the loop would rightly write to and delete
    // the window, and the checks below would fail for no reason.
    if (h == fresh) continue;
    d->DiagWriteText(h, "x");
    d->DiagPrintf(h, "%d", 1);
    d->DiagTrim(h, 0);
    d->DiagDeleteWindow(h);
  }
  // No line and no open text shows that neither write got through; WritersGone at 0 shows that no
  // delete dropped the window's one reference.
  DiagReaderState s = c.State(reader);
  EXPECT_EQ(0u, s.NextLine);
  EXPECT_EQ(0u, s.OpenLength);
  EXPECT_EQ(0u, s.WritersGone);
  d->DiagDeleteWindow(fresh);
}

TEST(TraceWindows, CountIsBoundedAndSlotsComeBack) {
  const DiagService* d = Channel();
  std::vector<ULONG> made;
  // A full table answers 0, which ends the loop early. The checks ask only for 17 to 99 windows,
  // so the table's exact size may change without breaking the test.
  for (int i = 0; i < 100; ++i) {
    ULONG h = d->DiagCreateWindow(("Bound" + std::to_string(i)).c_str());
    if (!h) break;
    made.push_back(h);
  }
  EXPECT_LT(made.size(), 100u) << "the table has a bound";
  EXPECT_GT(made.size(), 16u);
  for (ULONG h : made) d->DiagDeleteWindow(h);
  ULONG again = d->DiagCreateWindow("BoundAgain");
  EXPECT_NE(0u, again);
  d->DiagDeleteWindow(again);
}

}  // namespace
