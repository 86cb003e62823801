// Media as files: the sparse image readable as it stands, the state file's round trip, and
// damaged or inconsistent state files refused without touching the image.
#include <fstream>
#include <sstream>

#include "recorder_test_fixture.h"

namespace storage::test {
namespace {

class MediumFilesTest : public RecorderTest {
 protected:
  std::string ReadFile(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
  }
  void WriteFile(const std::string& Path, const std::string& Text) {
    std::ofstream(Path, std::ios::binary) << Text;
  }
};

TEST_F(MediumFilesTest, BlankMediumIsOnlyAStateFileAndTheImageHoldsRawBlocks) {
  Load(kProfileCdR, 100000);
  EXPECT_TRUE(std::filesystem::exists(Base() + ".state"));
  EXPECT_FALSE(std::filesystem::exists(Base() + ".img"));
  ASSERT_GOOD(Write(0, 4));
  ASSERT_GOOD(Run(cdb::SyncCache()));
  std::string Image = ReadFile(Base() + ".img");
  ASSERT_EQ(Image.size(), 4u * kBlockSize);
  auto Expected = Pattern(0, 4);
  EXPECT_EQ(Image, std::string(Expected.begin(), Expected.end()));
  EXPECT_FALSE(std::filesystem::exists(Base() + ".state.tmp"));
}

TEST_F(MediumFilesTest, StateRoundTripsThroughItsText) {
  MediumState S = BlankMediumState(kProfileCdR, 100000);
  S.Sessions = {{1, true}, {2, false}};
  TrackRecord T1;
  T1.Start = 0;
  T1.Size = 500;
  T1.Next = 500;
  T1.State = TrackState::Complete;
  TrackRecord T2;
  T2.Number = 2;
  T2.Session = 2;
  T2.Start = T2.Next = 11900;
  T2.Next = 12000;
  T2.DataMode = 2;
  T2.FixedPacket = 32;
  S.Tracks = {T1, T2};
  S.Disc = DiscStatus::Incomplete;
  S.WriteProtected = true;
  ASSERT_EQ(CheckMediumState(S), "");
  MediumState Back;
  std::string Error;
  ASSERT_TRUE(ParseMediumState(FormatMediumState(S), &Back, &Error)) << Error;
  EXPECT_EQ(FormatMediumState(Back), FormatMediumState(S));
  EXPECT_TRUE(Back.WriteProtected);
  EXPECT_EQ(Back.Tracks[1].FixedPacket, 32u);
}

TEST_F(MediumFilesTest, DamagedOrInconsistentStateIsRefusedAndTheImageKept) {
  const std::string Good =
      "medium 1\nprofile 0x0009\ncapacity 100000\nprotected no\ndisc appendable\n"
      "format unformatted blocks 0 spare 0 done 0\nsession 1 open\n"
      "track 1 session 1 start 0 size 0 next 100 state invisible mode 4 data 1 packet 0\n";
  auto Replace = [&](const std::string& From, const std::string& To) {
    std::string S = Good;
    S.replace(S.find(From), From.size(), To);
    return S;
  };
  struct Case {
    const char* Why;
    std::string Text;
  } Cases[] = {
      {"empty", ""},
      {"not ours", "hello\n"},
      {"version", Replace("medium 1", "medium 2")},
      {"unknown profile", Replace("0x0009", "0x0099")},
      {"profile not hex", Replace("0x0009", "9")},
      {"capacity text", Replace("100000", "lots")},
      {"capacity overflow", Replace("100000", "99999999999")},
      {"zero capacity", Replace("capacity 100000", "capacity 0")},
      {"missing disc", Replace("disc appendable\n", "")},
      {"repeated key", Good + "protected no\n"},
      {"unknown key", Good + "colour blue\n"},
      {"truncated track", Replace(" mode 4 data 1 packet 0", "")},
      {"bad track state", Replace("invisible", "visible")},
      {"past capacity", Replace("next 100 ", "next 100001 ")},
      {"blank but written", Replace("disc appendable", "disc blank")},
      {"complete with open session", Replace("disc appendable", "disc complete")},
      {"track numbering", Replace("track 1 ", "track 2 ")},
      {"session of track", Replace("session 1 start", "session 2 start")},
      {"second open session", Replace("session 1 open\n", "session 1 open\nsession 2 open\n")},
      {"formatted CD-R", Replace("format unformatted blocks 0", "format formatted blocks 10")},
      {"invisible not last",
       Good + "track 2 session 1 start 200 size 10 next 200 state reserved mode 4 data 1 packet 0\n"},
      {"overlap",
       Replace("size 0 next 100 state invisible", "size 100 next 100 state complete") +
           "track 2 session 1 start 50 size 0 next 50 state invisible mode 4 data 1 packet 0\n"},
      {"long line", Good + std::string(1000, 'x') + "\n"},
      {"Mount Rainier on a CD-R", Good + "layout mrw\n"},
      {"unknown layout", Good + "layout spiral\n"},
      {"replaced block without defect management", Good + "replaced 5\n"},
      {"replaced block text", Good + "replaced five\n"},
  };
  ASSERT_TRUE(Medium::Load(Base(), nullptr) == nullptr);  // no files at all
  WriteFile(Base() + ".img", "precious data");
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Why);
    WriteFile(Base() + ".state", C.Text);
    std::string Error;
    EXPECT_EQ(Medium::Load(Base(), &Error), nullptr);
    EXPECT_FALSE(Error.empty());
    EXPECT_EQ(ReadFile(Base() + ".img"), "precious data");
    EXPECT_EQ(ReadFile(Base() + ".state"), C.Text);
  }
  WriteFile(Base() + ".state", Good);
  std::filesystem::resize_file(Base() + ".img", 100 * kBlockSize);
  std::string Error;
  EXPECT_NE(Medium::Load(Base(), &Error), nullptr) << Error;
}

// A state that records data without the image that holds it would read as zeros where its
// tracks say data was written: refused like a damaged state, with both files left alone.
TEST_F(MediumFilesTest, RecordedStateWithoutItsWholeImageIsRefused) {
  const std::string Recorded =
      "medium 1\nprofile 0x0009\ncapacity 100000\nprotected no\ndisc appendable\n"
      "format unformatted blocks 0 spare 0 done 0\nsession 1 open\n"
      "track 1 session 1 start 0 size 0 next 300 state invisible mode 4 data 1 packet 0\n";
  WriteFile(Base() + ".state", Recorded);
  std::string Error;
  EXPECT_EQ(Medium::Load(Base(), &Error), nullptr) << "image missing";
  EXPECT_NE(Error.find("missing or shorter"), std::string::npos) << Error;
  EXPECT_FALSE(std::filesystem::exists(Base() + ".img"));
  WriteFile(Base() + ".img", std::string(10 * kBlockSize, 'd'));
  EXPECT_EQ(Medium::Load(Base(), &Error), nullptr) << "image cut short";
  EXPECT_EQ(ReadFile(Base() + ".img").size(), 10u * kBlockSize);
  EXPECT_EQ(ReadFile(Base() + ".state"), Recorded);
  // What recording leaves unwritten at the end (a flushed packet's link blocks) is no shortage.
  std::filesystem::resize_file(Base() + ".img", (300 - 7) * kBlockSize);
  EXPECT_NE(Medium::Load(Base(), &Error), nullptr) << Error;
}

// A formatted disc's track covers its whole user area, but its format only recorded zeros: the
// image holds no more than what was written since, and the disc loads (after the operator
// pulled it, or at the machine's next start).
TEST_F(MediumFilesTest, FormattedDiscLoadsWithTheImageOfWhatWasWrittenSinceItsFormat) {
  const std::string Formatted =
      "medium 1\nprofile 0x000a\ncapacity 359849\nprotected no\ndisc complete\n"
      "format formatted blocks 359840 spare 0 done 0\nsession 1 closed\n"
      "track 1 session 1 start 0 size 359840 next 359840 state complete mode 7 data 2 packet 32\n";
  WriteFile(Base() + ".state", Formatted);
  std::string Error;
  EXPECT_NE(Medium::Load(Base(), &Error), nullptr) << "nothing written since the format: " << Error;
  WriteFile(Base() + ".img", std::string(600 * kBlockSize, 'd'));
  EXPECT_NE(Medium::Load(Base(), &Error), nullptr) << Error;
}

TEST_F(MediumFilesTest, DefectListAndLayoutAreCheckedAgainstTheFormat) {
  // A DVD-RAM of 1000 user blocks and 16 spares, two of them in use.
  const std::string Good =
      "medium 1\nprofile 0x0012\ncapacity 1016\nprotected no\ndisc complete\n"
      "format formatted blocks 1000 spare 16 done 0\nreplaced 7\nreplaced 900\n"
      "session 1 closed\n"
      "track 1 session 1 start 0 size 1000 next 1000 state complete mode 4 data 1 packet 0\n";
  auto Replace = [&](const std::string& From, const std::string& To) {
    std::string S = Good;
    S.replace(S.find(From), From.size(), To);
    return S;
  };
  MediumState S;
  std::string Error;
  ASSERT_TRUE(ParseMediumState(Good, &S, &Error)) << Error;
  EXPECT_EQ(S.ReplacedBlocks, (std::vector<uint32_t>{7, 900}));
  EXPECT_EQ(FormatMediumState(S), Good);
  struct Case {
    const char* Why;
    std::string Text;
  } Cases[] = {
      {"out of order", Replace("replaced 7\nreplaced 900", "replaced 900\nreplaced 7")},
      {"twice", Replace("replaced 900", "replaced 7")},
      {"past the user area", Replace("replaced 900", "replaced 1000")},
      {"more than the spares", Replace("spare 16", "spare 1")},
      {"no spare area", Replace("blocks 1000 spare 16", "blocks 1016 spare 0")},
      {"Mount Rainier on DVD-RAM", Replace("session 1", "layout mrw\nsession 1")},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Why);
    EXPECT_FALSE(ParseMediumState(C.Text, &S, &Error));
  }
}

}  // namespace
}  // namespace storage::test
