// The text state file of a tape cartridge: its form, its strict parser and the consistency
// check that loading applies before anything is touched.
//
//   tape 1
//   density 0x24
//   blocksize 512
//   capacity 8192
//   protected no
//   partition 0 size 8192 eod 40
//   filemarks 0 start 17 count 1
#include <cctype>
#include <cstdio>
#include <sstream>

#include "media/state_lines.h"
#include "storage/tape.h"

namespace storage {
namespace {


// Turns a cartridge's state into text and back, and checks that it is consistent. ParseTapeState
// fills a local state line by line, with ParseNumber and ReadFields refusing malformed or surplus
// words, then asks for all header entries and runs CheckTapeState. The caller's Result is assigned
// only after all that succeeds, so a failed parse leaves it as it was. FormatTapeState writes each
// partition ahead of its filemarks, the order the parser depends on.
bool ParseNumber(const std::string& Word, uint32_t* Value, bool Hex = false) {
  size_t At = 0;
  if (Hex) {
    if (Word.size() < 3 || Word[0] != '0' || (Word[1] != 'x' && Word[1] != 'X')) return false;
    At = 2;
  }
  // Refuses an empty number, and the length limit keeps V far from overflowing 64 bits. Ten
  // decimal digits can still exceed 32 bits: 4294967296 passes here and is refused by the range
  // check after the loop.
  if (Word.size() == At || Word.size() - At > (Hex ? 8 : 10)) return false;
  uint64_t V = 0;
  for (; At < Word.size(); ++At) {
    unsigned char C = static_cast<unsigned char>(Word[At]);
    if (Hex ? !std::isxdigit(C) : !std::isdigit(C)) return false;
    // For 0x2F the digits give 2, then 2 * 16 + 15 = 47.
    V = V * (Hex ? 16 : 10) + uint64_t(std::isdigit(C) ? C - '0' : std::tolower(C) - 'a' + 10);
  }
  if (V > 0xFFFFFFFFu) return false;
  *Value = uint32_t(V);
  return true;
}

// Reads "key value key value ..." in the given order and nothing after.
bool ReadFields(std::istringstream& Line, std::initializer_list<const char*> Keys,
                std::initializer_list<uint32_t*> Values) {
  // Walks in step with Keys and is not checked against its end, so both lists must have the same
  // length. Values read before a failure stay written.
  auto V = Values.begin();
  for (const char* Key : Keys) {
    std::string K, Word;
    if (!(Line >> K) || K != Key || !(Line >> Word) || !ParseNumber(Word, *V)) return false;
    ++V;
  }
  std::string Rest;
  return !(Line >> Rest);
}

}  // namespace

// Returns an empty string for a consistent state, otherwise the reason for the first rule broken.
std::string CheckTapeState(const TapeState& S) {
  const TapeFormat* Format = FindTapeFormatByDensity(S.Density);
  if (!Format) return "unknown density code";
  if (S.BlockSize == 0 || S.BlockSize > kMaxTapeBlockSize) return "block size out of range";
  // The product is taken in 64 bits, as capacity times block size can exceed 32.
  if (S.Capacity == 0 || S.Capacity > 0x7FFFFFFFu || uint64_t(S.Capacity) * S.BlockSize > kMaxTapeBytes)
    return "capacity out of range";
  if (S.Partitions.empty() || S.Partitions.size() > kMaxTapePartitions) return "partition count out of range";
  uint64_t Used = 0;
  size_t Runs = 0;
  for (const TapePartition& P : S.Partitions) {
    if (P.Size == 0) return "empty partition";
    Used += P.Size;
    // Eod may equal Size, which is a full partition.
    if (P.Eod > P.Size) return "end of data past the partition";
    uint32_t Next = 0;
    for (const FilemarkRun& R : P.Filemarks) {
      // Next is the lowest start allowed: after a run whose End() is 18 it is 19, so a run
      // starting at 18 is refused. An End() below Start means the sum wrapped around.
      if (R.Count == 0 || R.Start < Next || R.End() < R.Start) return "filemarks out of order";
      if (R.End() > P.Eod) return "filemarks past the end of data";
      Next = R.End() + 1;  // runs are kept apart, or they would be one
    }
    Runs += P.Filemarks.size();
  }
  // Summed in 64 bits so that large sizes cannot wrap below the capacity. Partitions may leave
  // part of the cartridge unused.
  if (Used > S.Capacity) return "partitions larger than the cartridge";
  if (Runs > kMaxTapeFilemarkRuns) return "too many filemarks";
  return "";
}

std::string FormatTapeState(const TapeState& S) {
  std::ostringstream Out;
  char Density[8];
  // The 0x prefix is required, because the parser reads the density only in that form.
  std::snprintf(Density, sizeof Density, "0x%02X", S.Density);
  Out << "tape 1\n"
      << "density " << Density << "\n"
      << "blocksize " << S.BlockSize << "\n"
      << "capacity " << S.Capacity << "\n"
      << "protected " << (S.WriteProtected ? "yes" : "no") << "\n";
  for (size_t I = 0; I < S.Partitions.size(); ++I) {
    const TapePartition& P = S.Partitions[I];
    Out << "partition " << I << " size " << P.Size << " eod " << P.Eod << "\n";
    for (const FilemarkRun& R : P.Filemarks)
      Out << "filemarks " << I << " start " << R.Start << " count " << R.Count << "\n";
  }
  return Out.str();
}

bool ParseTapeState(const std::string& Text, TapeState* Result, std::string* Error) {
  TapeState S;
  StateLines L(Text, "tape", "not a tape state file", Error);
  size_t Runs = 0;
  // One bit per header entry, so kAll is 1 + 2 + 4 + 8 + 16 = 31. Partition and filemark lines
  // repeat and have no bit.
  enum { kMagic = 1, kDensity = 2, kBlockSize = 4, kCapacity = 8, kProtected = 16, kAll = 31 };
  while (L.Next()) {
    const std::string& Key = L.Key();
    std::istringstream& Line = L.Words();
    std::string A, B;
    uint32_t N = 0;
    if (Key == "tape") {
      // Reading into B succeeds only when a surplus word follows, so success there is an error, as
      // in the branches below.
      if (!L.Once(kMagic) || !(Line >> A) || A != "1" || (Line >> B)) return L.Fail("unsupported state file version");
    } else if (Key == "density") {
      if (!L.Once(kDensity) || !(Line >> A) || !ParseNumber(A, &N, true) || N > 0xFF || (Line >> B))
        return L.Fail("bad density code");
      S.Density = uint8_t(N);
    } else if (Key == "blocksize") {
      if (!L.Once(kBlockSize) || !(Line >> A) || !ParseNumber(A, &S.BlockSize) || (Line >> B))
        return L.Fail("bad block size");
    } else if (Key == "capacity") {
      if (!L.Once(kCapacity) || !(Line >> A) || !ParseNumber(A, &S.Capacity) || (Line >> B))
        return L.Fail("bad capacity");
    } else if (Key == "protected") {
      if (!L.Once(kProtected) || !(Line >> A) || (A != "yes" && A != "no") || (Line >> B))
        return L.Fail("bad write protection");
      S.WriteProtected = A == "yes";
    } else if (Key == "partition") {
      TapePartition P;
      // The number must equal the count of partitions read so far, so they run 0, 1, 2 without
      // gaps or repeats.
      if (!(Line >> A) || !ParseNumber(A, &N) || N != S.Partitions.size() || N >= kMaxTapePartitions ||
          !ReadFields(Line, {"size", "eod"}, {&P.Size, &P.Eod}))
        return L.Fail("bad partition line");
      S.Partitions.push_back(P);
    } else if (Key == "filemarks") {
      FilemarkRun R;
      // The partition must already have been read. Runs are counted over all partitions and
      // stopped at the limit while reading, before the list can grow past it.
      if (!(Line >> A) || !ParseNumber(A, &N) || N >= S.Partitions.size() || ++Runs > kMaxTapeFilemarkRuns ||
          !ReadFields(Line, {"start", "count"}, {&R.Start, &R.Count}))
        return L.Fail("bad filemarks line");
      S.Partitions[N].Filemarks.push_back(R);
    } else {
      // The unknown word is cut to 32 characters to keep the message short whatever the file
      // holds.
      return L.Fail("unknown entry '" + Key.substr(0, 32) + "'");
    }
  }
  // The loop also ends when reading the lines failed, so its end alone does not mean the whole
  // text was taken.
  if (L.Failed()) return false;
  if (L.Seen() != kAll) return L.Fail("missing header entries");
  std::string Why = CheckTapeState(S);
  if (!Why.empty()) {
    // Error may be null when the caller does not want the reason.
    if (Error) *Error = "inconsistent state: " + Why;
    return false;
  }
  *Result = std::move(S);
  return true;
}

}  // namespace storage
