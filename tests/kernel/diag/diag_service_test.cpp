// The formatting writes of the service table.
#include "diag_fixture.h"

#include <functional>
#include <thread>

namespace {

TEST(DiagService, PublishedTableCarriesVersion50) {
  ASSERT_NE(nullptr, Channel());
  EXPECT_EQ(50u, Channel()->Version);
  // The reserved entries only have to be callable and return.
  Channel()->Reserved40(1, 2, 3);
  Channel()->Reserved44(1, 2, 3);
}

TEST(DiagService, WritesFormatTheirValues) {
  const DiagService* d = Channel();
  const WCHAR wide[] = u"Gr\u00FC\u00DFe \u20AC!";
  // Values wider than the write are cut to their low part: 0x141 gives 0x41, "A", and 0x1BEEF
  // gives BEEF. Hex is padded to full width, decimal is unsigned, and wide characters outside
  // ASCII become underscores.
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
  // The two strings would expand to 4000 bytes.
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

namespace {

// Writers on several threads, while other threads make and drop windows: every line arrives
// whole, none torn by another writer.
TEST(DiagService, ConcurrentWritersNeverTearLines) {
  TracedWindow w("Concurrent");
  const DiagService* d = Channel();
  const int threads = 4, lines = 200;
  const ULONG window = w.Handle;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([d, window, t] {
      // Each thread repeats its own letter, so a line mixed from two writers would show different
      // letters.
      std::string line(40, static_cast<char>('a' + t));
      line += "\n";
      for (int i = 0; i < lines; ++i) d->DiagWriteText(window, line.c_str());
    });
  }
  workers.emplace_back([d] {
    for (int i = 0; i < 100; ++i) d->DiagDeleteWindow(d->DiagCreateWindow("Churn"));
  });
  for (auto& t : workers) t.join();
  auto held = w.Lines();
  // 4 * 200 finished lines and the empty open one make 801; the loop below leaves that last one
  // out.
  ASSERT_EQ(static_cast<size_t>(threads * lines + 1), held.size());
  for (size_t i = 0; i + 1 < held.size(); ++i) {
    ASSERT_EQ(40u, held[i].size()) << i;
    EXPECT_EQ(std::string(40, held[i][0]), held[i]) << i;
  }
}

}  // namespace
