// The text state file of a medium: its form, its strict parser and the consistency check that
// loading applies before anything is touched.
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "media/state_lines.h"
#include "medium_layout.h"
#include "storage/medium.h"

namespace storage {
namespace {

// Turns a MediumState into lines of text and back, and builds the state a new medium starts with.
// FormatMediumState writes keyed lines; ParseMediumState reads them into a local state, checking
// the form of the words as it goes, and then hands the whole to CheckMediumState, which tests
// whether the fields agree with each other. Medium::SaveState writes the text without that check,
// so a state that breaks its rules can be saved and is then refused by Medium::Load. A word, key
// or field order changed in the writer has to change in the parser too.
constexpr uint32_t kMaxEntries = 10000;  // tracks or sessions; bounds a hostile file
constexpr size_t kMaxLine = 256;

// The words here and in the two functions below are the ones ParseMediumState compares against. It
// has no match for "?", so a value outside the enum yields a file that does not load again.
const char* DiscName(DiscStatus D) {
  switch (D) {
    case DiscStatus::Empty: return "blank";
    case DiscStatus::Incomplete: return "appendable";
    case DiscStatus::Complete: return "complete";
  }
  return "?";
}

const char* FormatName(FormatState F) {
  switch (F) {
    case FormatState::Unformatted: return "unformatted";
    case FormatState::Formatted: return "formatted";
    case FormatState::Background: return "background";
    case FormatState::Stopped: return "stopped";
  }
  return "?";
}

const char* TrackName(TrackState T) {
  switch (T) {
    case TrackState::Invisible: return "invisible";
    case TrackState::Reserved: return "reserved";
    case TrackState::Complete: return "complete";
  }
  return "?";
}

// Strict unsigned 32-bit number; *Value is left alone on failure. Base 16 requires the 0x prefix
// and at least one digit after it.
bool ParseNumber(const std::string& Word, uint32_t* Value, int Base = 10) {
  if (Word.empty() || Word.size() > 12) return false;
  const char* Begin = Word.c_str();
  if (Base == 16) {
    if (Word.size() < 3 || Word[0] != '0' || (Word[1] != 'x' && Word[1] != 'X')) return false;
    Begin += 2;
  }
  // strtoull would accept leading blanks and a sign, so anything but digits is refused first.
  for (const char* P = Begin; *P; ++P)
    if (!(Base == 16 ? isxdigit(static_cast<unsigned char>(*P)) : isdigit(static_cast<unsigned char>(*P))))
      return false;
  char* End = nullptr;
  unsigned long long V = strtoull(Begin, &End, Base);
  // At most 12 characters get here, so the 64-bit result cannot overflow and this comparison is
  // exact: "4294967295" passes and "4294967296" is refused.
  if (*End != 0 || V > 0xFFFFFFFFull) return false;
  *Value = static_cast<uint32_t>(V);
  return true;
}

// Reads "key value key value ..." pairs in the given order.
bool ReadFields(std::istringstream& Line, std::initializer_list<const char*> Keys,
                std::initializer_list<std::string*> Values) {
  // Values is walked in step with Keys and its length is not checked, so a caller must pass as
  // many targets as keys.
  auto V = Values.begin();
  for (const char* Key : Keys) {
    std::string K;
    if (!(Line >> K) || K != Key || !(Line >> **V)) return false;
    ++V;
  }
  // A word left over after the last pair makes the line invalid.
  std::string Rest;
  return !(Line >> Rest);
}

}  // namespace

MediumState BlankMediumState(uint16_t Profile, uint32_t Capacity) {
  MediumState S;
  const ProfileInfo* Info = FindProfile(Profile);
  S.Profile = Profile;
  // A Capacity of 0 selects the profile's default size; with an unknown profile it stays 0, which
  // CheckMediumState refuses.
  S.Capacity = Capacity ? Capacity : (Info ? Info->DefaultBlocks : 0);
  S.Sessions.push_back({1, false});
  S.Tracks.push_back(TrackRecord{});
  if (!Info) return S;
  // Media of these kinds never pass through an unformatted state here: they start as one complete
  // track over the whole capacity in a closed session, the layout CheckMediumState expects of a
  // formatted non-sequential medium.
  bool Preformatted = Info->Kind == RecordingKind::ReadOnly ||
                      Info->Kind == RecordingKind::RestrictedOverwrite ||
                      Info->Kind == RecordingKind::RandomWriteOnce;
  if (Preformatted) SetSingleTrackLayout(S, S.Capacity);
  return S;
}

std::string FormatMediumState(const MediumState& S) {
  std::ostringstream Out;
  char Profile[16];
  // The stream prints decimal, while the parser reads the profile in base 16 with its prefix.
  snprintf(Profile, sizeof Profile, "0x%04X", S.Profile);
  Out << "medium 1\n"
      << "profile " << Profile << "\n"
      << "capacity " << S.Capacity << "\n"
      << "protected " << (S.WriteProtected ? "yes" : "no") << "\n"
      << "disc " << DiscName(S.Disc) << "\n"
      << "format " << FormatName(S.Format) << " blocks " << S.FormattedBlocks << " spare "
      << S.SpareBlocks << " done " << S.FormatDone << "\n";
  // Lines added later are written only when they say something, so that older readers and
  // older files agree on media that do not use them.
  if (S.Mrw) Out << "layout mrw\n";
  for (uint32_t Lba : S.ReplacedBlocks) Out << "replaced " << Lba << "\n";
  // Sessions and tracks go out in vector order, and loading requires their numbers to run 1, 2, 3
  // in that same order.
  for (const SessionRecord& Sn : S.Sessions)
    Out << "session " << Sn.Number << " " << (Sn.Closed ? "closed" : "open") << "\n";
  for (const TrackRecord& T : S.Tracks)
    Out << "track " << T.Number << " session " << T.Session << " start " << T.Start << " size "
        << T.Size << " next " << T.Next << " state " << TrackName(T.State) << " mode "
        << unsigned(T.TrackMode) << " data " << unsigned(T.DataMode) << " packet "
        << T.FixedPacket << "\n";
  return Out.str();
}

bool ParseMediumState(const std::string& Text, MediumState* Result, std::string* Error) {
  // The limit is 10000 * 2 * 256 = 5,120,000 bytes, room for the maximum number of sessions and of
  // tracks at full line length.
  if (Text.size() > kMaxEntries * 2 * kMaxLine) {
    if (Error) *Error = "line 0: state file too large";
    return false;
  }
  // Everything is collected here and moved to *Result at the very end, so a refused file leaves
  // the caller's state as it was.
  MediumState S;
  StateLines L(Text, "medium", "not a medium state file", Error);
  // One bit per header entry, so that the set of entries seen can be compared as a mask after the
  // loop.
  enum { kMagic = 1, kProfile = 2, kCapacity = 4, kProtected = 8, kDisc = 16, kFormat = 32,
         kLayout = 64 };
  while (L.Next()) {
    const std::string& Key = L.Key();
    std::istringstream& Line = L.Words();
    std::string A, B, C, D, E, F, G, H, I, J;
    uint32_t N = 0;
    if (Key == "medium") {
      if (!L.Once(kMagic) || !(Line >> A) || A != "1" || (Line >> B))
        return L.Fail("unsupported state file version");
    } else if (Key == "profile") {
      // The range test has to come before the cast: 0x1000A would otherwise be cut to 0x000A and
      // looked up as another profile.
      if (!L.Once(kProfile) || !(Line >> A) || !ParseNumber(A, &N, 16) || N > 0xFFFF ||
          !FindProfile(static_cast<uint16_t>(N)))
        return L.Fail("bad or unknown profile");
      S.Profile = static_cast<uint16_t>(N);
    } else if (Key == "capacity") {
      if (!L.Once(kCapacity) || !(Line >> A) || !ParseNumber(A, &S.Capacity))
        return L.Fail("bad capacity");
    } else if (Key == "protected") {
      if (!L.Once(kProtected) || !(Line >> A) || (A != "yes" && A != "no"))
        return L.Fail("bad write protection");
      S.WriteProtected = A == "yes";
    } else if (Key == "disc") {
      if (!L.Once(kDisc) || !(Line >> A)) return L.Fail("bad disc status");
      if (A == "blank") S.Disc = DiscStatus::Empty;
      else if (A == "appendable") S.Disc = DiscStatus::Incomplete;
      else if (A == "complete") S.Disc = DiscStatus::Complete;
      else return L.Fail("bad disc status");
    } else if (Key == "format") {
      if (!L.Once(kFormat) || !(Line >> A) ||
          !ReadFields(Line, {"blocks", "spare", "done"}, {&B, &C, &D}) ||
          !ParseNumber(B, &S.FormattedBlocks) || !ParseNumber(C, &S.SpareBlocks) ||
          !ParseNumber(D, &S.FormatDone))
        return L.Fail("bad format line");
      if (A == "unformatted") S.Format = FormatState::Unformatted;
      else if (A == "formatted") S.Format = FormatState::Formatted;
      else if (A == "background") S.Format = FormatState::Background;
      else if (A == "stopped") S.Format = FormatState::Stopped;
      else return L.Fail("bad format state");
    } else if (Key == "layout") {
      if (!L.Once(kLayout) || !(Line >> A) || A != "mrw" || (Line >> B))
        return L.Fail("bad layout line");
      S.Mrw = true;
    } else if (Key == "replaced") {
      // The count is tested before the block is added, so the list stops at kMaxReplacedBlocks.
      // Order and duplicates are left to CheckMediumState.
      if (S.ReplacedBlocks.size() >= kMaxReplacedBlocks || !(Line >> A) || !ParseNumber(A, &N) ||
          (Line >> B))
        return L.Fail("bad replaced block line");
      S.ReplacedBlocks.push_back(N);
    } else if (Key == "session") {
      SessionRecord Sn;
      if (S.Sessions.size() >= kMaxEntries || !(Line >> A >> B) || !ParseNumber(A, &Sn.Number) ||
          (B != "open" && B != "closed") || (Line >> C))
        return L.Fail("bad session line");
      Sn.Closed = B == "closed";
      S.Sessions.push_back(Sn);
    } else if (Key == "track") {
      TrackRecord T;
      uint32_t Mode = 0, Data = 0;
      // The track number stands alone and eight key and value pairs follow in fixed order. They
      // are read as strings first and converted afterwards; the limit of 15 on mode and data also
      // keeps the casts to uint8_t below from losing bits.
      if (S.Tracks.size() >= kMaxEntries || !(Line >> A) || !ParseNumber(A, &T.Number) ||
          !ReadFields(Line, {"session", "start", "size", "next", "state", "mode", "data", "packet"},
                      {&B, &C, &D, &E, &F, &G, &H, &I}) ||
          !ParseNumber(B, &T.Session) || !ParseNumber(C, &T.Start) || !ParseNumber(D, &T.Size) ||
          !ParseNumber(E, &T.Next) || !ParseNumber(G, &Mode) || Mode > 15 ||
          !ParseNumber(H, &Data) || Data > 15 || !ParseNumber(I, &T.FixedPacket))
        return L.Fail("bad track line");
      T.TrackMode = static_cast<uint8_t>(Mode);
      T.DataMode = static_cast<uint8_t>(Data);
      if (F == "invisible") T.State = TrackState::Invisible;
      else if (F == "reserved") T.State = TrackState::Reserved;
      else if (F == "complete") T.State = TrackState::Complete;
      else return L.Fail("bad track state");
      S.Tracks.push_back(T);
    } else {
      // Only the first 32 characters of the key are quoted, which keeps the message short.
      return L.Fail("unknown entry '" + Key.substr(0, 32) + "'");
    }
  }
  if (L.Failed()) return false;
  // The six required bits add up to 63. A file with a layout line has 127, and masking out kLayout
  // brings it back to 63, so that entry stays optional.
  if ((L.Seen() & ~kLayout) != (kMagic | kProfile | kCapacity | kProtected | kDisc | kFormat))
    return L.Fail("missing header entries");
  std::string Why = CheckMediumState(S);
  if (!Why.empty()) {
    if (Error) *Error = "inconsistent state: " + Why;
    return false;
  }
  *Result = std::move(S);
  return true;
}

// Returns an empty string for a consistent state, otherwise the first rule found broken. Later
// tests rely on earlier ones, so their order matters.
std::string CheckMediumState(const MediumState& S) {
  const ProfileInfo* Info = FindProfile(S.Profile);
  if (!Info) return "unknown profile";
  if (S.Capacity == 0 || S.Capacity > kMaxCapacity) return "capacity out of range";
  if (S.Sessions.empty() || S.Tracks.empty()) return "no session or no track";
  // Numbers equal to index + 1 are what lets the track loop use Session - 1 as an index.
  for (size_t I = 0; I < S.Sessions.size(); ++I) {
    if (S.Sessions[I].Number != I + 1) return "sessions not numbered in order";
    if (I + 1 < S.Sessions.size() && !S.Sessions[I].Closed) return "open session before the last";
  }
  uint32_t PrevEnd = 0, PrevSession = 1;
  for (size_t I = 0; I < S.Tracks.size(); ++I) {
    const TrackRecord& T = S.Tracks[I];
    if (T.Number != I + 1) return "tracks not numbered in order";
    if (T.Session < PrevSession || T.Session > S.Sessions.size()) return "track in a wrong session";
    // The session may rise by at most one between neighbouring tracks: 1, 1, 2 passes, while 1, 3
    // leaves session 2 empty.
    if (T.Session > PrevSession + 1) return "session without tracks";
    PrevSession = T.Session;
    // Gaps between tracks are allowed; only a start before the previous end is refused.
    if (T.Start < PrevEnd) return "tracks overlap";
    if (T.Next < T.Start) return "next writable address before the track";
    // An invisible track has no size yet, so its next address is not held against one. For other
    // tracks a sum that wraps is refused as well: start 0xFFFFFF00 plus size 0x200 gives 0x100,
    // below the start.
    if (T.State == TrackState::Invisible) {
      if (I + 1 != S.Tracks.size()) return "invisible track is not the last";
      if (T.Size != 0) return "invisible track with a size";
    } else if (T.Next > T.Start + T.Size || T.Start + T.Size < T.Start) {
      return "next writable address past the track";
    }
    if (T.State == TrackState::Complete && T.Next != T.Start + T.Size)
      return "complete track with room left";
    if (S.Sessions[T.Session - 1].Closed && T.State != TrackState::Complete)
      return "open track in a closed session";
    if (T.FixedPacket > 0x10000) return "packet size out of range";
    PrevEnd = T.End();
    if (PrevEnd > S.Capacity) return "track past the capacity";
  }
  // Catches sessions listed after the one that holds the last track.
  if (PrevSession != S.Sessions.size()) return "session without tracks";
  const bool LastClosed = S.Sessions.back().Closed;
  if ((S.Disc == DiscStatus::Complete) != LastClosed) return "disc status and last session disagree";
  // Blank means the whole disc is untouched. A closed session followed by an open one with an
  // empty invisible track is not blank, so such a disc has to be appendable.
  bool Blank = S.Tracks.size() == 1 && S.Sessions.size() == 1 &&
               S.Tracks[0].State == TrackState::Invisible && S.Tracks[0].Blank();
  if ((S.Disc == DiscStatus::Empty) != Blank) return "disc status and tracks disagree";
  if (S.FormatDone > S.FormattedBlocks) return "format progress past the formatted size";
  if (S.FormattedBlocks + S.SpareBlocks > S.Capacity) return "formatted size past the capacity";

  if (S.Mrw) {
    if (S.Profile != kProfileCdRw && S.Profile != kProfileDvdPlusRw)
      return "Mount Rainier layout on a medium that has none";
    if (S.Format == FormatState::Unformatted) return "Mount Rainier layout on an unformatted medium";
  }
  if (!S.ReplacedBlocks.empty()) {
    if (!DefectManaged(S)) return "replaced blocks on a medium without defect management";
    if (S.ReplacedBlocks.size() > S.SpareBlocks) return "more replaced blocks than spares";
    // Strictly ascending order rules out duplicates and makes the last entry the largest, so one
    // comparison below covers the upper bound of the whole list.
    for (size_t I = 1; I < S.ReplacedBlocks.size(); ++I)
      if (S.ReplacedBlocks[I] <= S.ReplacedBlocks[I - 1]) return "replaced blocks out of order";
    if (S.ReplacedBlocks.back() >= S.FormattedBlocks) return "replaced block past the user area";
  }

  // The kind depends on the format: a formatted CD-RW counts as random and must have the
  // single-track layout, whatever kind its profile lists.
  RecordingKind Kind = EffectiveKind(S);
  if (S.Format != FormatState::Unformatted) {
    // Read-only and random write-once media are exempt because BlankMediumState already marks them
    // formatted.
    if (!Info->Erasable && Info->Kind != RecordingKind::ReadOnly &&
        Info->Kind != RecordingKind::RandomWriteOnce && S.Profile != kProfileBdRSrm)
      return "write-once medium marked formatted";
    // A DVD-RW's intermediate state is never formatting by itself.
    if ((S.Format == FormatState::Stopped && !HasBackgroundFormat(S.Profile)) ||
        (S.Format == FormatState::Background &&
         (!HasBackgroundFormat(S.Profile) || S.Profile == kProfileDvdRwRestricted)))
      return "background format on a medium that has none";
  }
  if (Kind != RecordingKind::Sequential) {
    // One closed session with one track spanning the user area.
    if (S.Format == FormatState::Unformatted) {
      if (!Blank) return "unformatted random medium with data";
    } else if (S.Tracks.size() != 1 || S.Sessions.size() != 1 || !LastClosed ||
               S.Tracks[0].Start != 0 || S.Tracks[0].Size != S.FormattedBlocks) {
      // SetSingleTrackLayout gives the track size and FormattedBlocks the same value; code that
      // changes one must change the other or the saved state will not load.
      return "formatted medium without its single track";
    }
  } else if (S.Format != FormatState::Unformatted && S.Profile != kProfileBdRSrm) {
    return "sequential medium marked formatted";
  }
  return "";
}

}  // namespace storage
