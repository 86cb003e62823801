// Setting the label through a volume open: what reaches the medium, what programs then read
// back, and the labels and requests that are refused without changing either.
#include "volume_fixture.h"

namespace {

constexpr NTSTATUS INVALID_LABEL = static_cast<NTSTATUS>(0xC0000086L);
constexpr auto LABEL_CLASS = static_cast<FILE_INFORMATION_CLASS>(FileFsLabelInformation);

struct LabelRecord {
  ULONG Bytes;
  char16_t Text[80];
};

struct VolumeLabel : VolumeTest {
  PFILE_OBJECT volume = nullptr;
  void SetUp() override {
    VolumeTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(STATUS_SUCCESS, Open(u"", FILE_OPEN, &volume, FILE_GENERIC_READ | FILE_GENERIC_WRITE));
  }
  void TearDown() override {
    if (volume) Close(volume);
    VolumeTest::TearDown();
  }
  static NTSTATUS SetLabel(PFILE_OBJECT File, const std::u16string& Label, ULONG Length = sizeof(LabelRecord),
                           FILE_INFORMATION_CLASS Class = LABEL_CLASS) {
    LabelRecord r{static_cast<ULONG>(Label.size() * 2), {}};
    Label.copy(r.Text, Label.size());
    return InformationRequest(IRP_MJ_SET_VOLUME_INFORMATION, File, Class, &r, Length);
  }
  // The label programs read back.
  std::u16string ShownLabel() {
    struct {
      FILE_FS_VOLUME_INFORMATION Head;
      WCHAR More[40];
    } info{};
    EXPECT_EQ(STATUS_SUCCESS, InformationRequest(IRP_MJ_QUERY_VOLUME_INFORMATION, volume,
                                                 static_cast<FILE_INFORMATION_CLASS>(FileFsVolumeInformation),
                                                 &info, sizeof(info)));
    return std::u16string(reinterpret_cast<char16_t*>(info.Head.VolumeLabel), info.Head.VolumeLabelLength / 2);
  }
};

TEST_F(VolumeLabel, LabelsReachTheMediumOrAreRefusedLeavingTheOldOne) {
  const struct {
    std::u16string Label;
    NTSTATUS Status;
    std::u16string Result;
  } cases[] = {
      {u"ABC", STATUS_SUCCESS, u"ABC"},
      {u"ABC  ", STATUS_SUCCESS, u"ABC"},
      {u"", STATUS_SUCCESS, u""},
      {u"caf\u00e9 2", STATUS_SUCCESS, u"caf\u00e9 2"},
      {std::u16string(32, u'L'), STATUS_SUCCESS, std::u16string(32, u'L')},
      {std::u16string(33, u'L'), INVALID_LABEL, u""},
      {std::u16string(65, u'L'), INVALID_LABEL, u""},
      {u"A.B", INVALID_LABEL, u""},
      {u"A*B", INVALID_LABEL, u""},
      {u"A\tB", INVALID_LABEL, u""},
      {u"\u4e2d", INVALID_LABEL, u""},  // no such character in the OEM code page
  };
  for (const auto& c : cases) {
    formatter.Label = u"OLD";
    ASSERT_EQ(STATUS_SUCCESS, SetLabel(volume, u"OLD"));
    std::u16string expected = NT_SUCCESS(c.Status) ? c.Result : u"OLD";
    EXPECT_EQ(c.Status, SetLabel(volume, c.Label)) << c.Label.size() << " characters";
    EXPECT_EQ(expected, formatter.Label);
    EXPECT_EQ(expected, ShownLabel());
  }
}

TEST_F(VolumeLabel, BadRequestsAndARefusingMediumChangeNothing) {
  formatter.RefuseLabel = 1;
  EXPECT_EQ(INVALID_LABEL, SetLabel(volume, u"NEW"));
  formatter.RefuseLabel = 0;
  formatter.RefuseReserve = 1;
  EXPECT_EQ(STATUS_ACCESS_DENIED, SetLabel(volume, u"NEW"));
  formatter.RefuseReserve = 0;
  // The record says more than the buffer holds, or is shorter than its length field.
  EXPECT_EQ(STATUS_INVALID_PARAMETER, SetLabel(volume, u"NEW", 4 + 4));
  EXPECT_EQ(STATUS_INVALID_PARAMETER, SetLabel(volume, u"NEW", 3));
  EXPECT_EQ(STATUS_INVALID_PARAMETER,
            SetLabel(volume, u"NEW", sizeof(LabelRecord), static_cast<FILE_INFORMATION_CLASS>(1)));
  PutFile(u"\\f", "x");
  PFILE_OBJECT file;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\f", FILE_OPEN, &file));
  EXPECT_EQ(STATUS_ACCESS_DENIED, SetLabel(file, u"NEW"));
  Close(file);
  EXPECT_EQ(u"DISC", formatter.Label);
  EXPECT_EQ(u"DISC", ShownLabel());
}

}  // namespace
