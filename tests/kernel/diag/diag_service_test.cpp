// The formatting writes of the service table.
#include "diag_fixture.h"

#include <functional>

namespace {

TEST(DiagService, PublishedTableCarriesVersion50) {
  ASSERT_NE(nullptr, Channel());
  EXPECT_EQ(50u, Channel()->Version);
  Channel()->Reserved40(1, 2, 3);
  Channel()->Reserved44(1, 2, 3);
}

TEST(DiagService, WritesFormatTheirValues) {
  const DiagService* d = Channel();
  const WCHAR wide[] = u"Gr\u00FC\u00DFe \u20AC!";
  struct {
    std::function<void(ULONG)> Write;
    std::string Expected;
  } cases[] = {
      {[&](ULONG h) { d->DiagWriteChar(h, 0x141); }, "A"},
      {[&](ULONG h) { d->DiagWriteHexByte(h, 0x1AB); }, "AB"},
      {[&](ULONG h) { d->DiagWriteHexByte(h, 5); }, "05"},
      {[&](ULONG h) { d->DiagWriteHexWord(h, 0x1BEEF); }, "BEEF"},
      {[&](ULONG h) { d->DiagWriteHexDword(h, 0xABCD); }, "0000ABCD"},
      {[&](ULONG h) { d->DiagWriteDecimal(h, 0xFFFFFFFF); }, "4294967295"},
      {[&](ULONG h) { d->DiagPrintf(h, "%s-%d-%08X", "x", -5, 0xBEEFu); }, "x--5-0000BEEF"},
      {[&](ULONG h) { d->DiagWriteWideText(h, wide); }, "Gr__e _!"},
      {[&](ULONG h) { d->DiagWriteWideChar(h, 0x10041); }, "A"},
      {[&](ULONG h) { d->DiagWriteWideChar(h, 0xE9); }, "_"},
  };
  for (const auto& c : cases) {
    TracedWindow w("Format");
    c.Write(w.Handle);
    EXPECT_EQ(c.Expected, w.Client.ReadLine(w.Reader, 0));
  }
}

// A long expansion is cut at the per-call buffer instead of running past it.
TEST(DiagService, PrintfCutsLongOutputAt255Bytes) {
  TracedWindow w("PrintfBound");
  std::string big(2000, 'p');
  Channel()->DiagPrintf(w.Handle, "%s%s", big.c_str(), big.c_str());
  EXPECT_EQ(std::string(255, 'p'), w.Client.ReadLine(w.Reader, 0));
  EXPECT_EQ(1u, w.State().NextLine);
  EXPECT_EQ(0u, w.State().OpenLength);
}

// Long wide texts go in pieces; all of them arrive.
TEST(DiagService, LongWideTextArrivesWhole) {
  TracedWindow w("WideLong");
  std::u16string text(70, u'w');
  text += u"\n";
  Channel()->DiagWriteWideText(w.Handle, text.c_str());
  EXPECT_EQ(std::string(70, 'w'), w.Client.ReadLine(w.Reader, 0));
}

}  // namespace
