// QESTIMATE: how fast a medium takes data and how long formatting and verifying it take, from
// the speeds the drive reports.
#include "cdb/quirks.h"
#include "media/media_commands.h"
#include "media/media_open.h"

namespace {

// The estimate record: little-endian 16-bit fields, times in seconds.
#pragma pack(push, 1)
struct EstimateRecord {
  USHORT RateKBps;
  USHORT RetensionTime;
  USHORT BulkEraseTime;
  USHORT PreformatTime;
  USHORT FormatTime;
  USHORT VerifyTime;
};
#pragma pack(pop)
static_assert(sizeof(EstimateRecord) == 12);

constexpr UCHAR kMmc = 3;
constexpr UCHAR kCapabilitiesPage = 0x2A;
// Capabilities page fields (behind the 8-byte mode header): the maximum read speed and the
// current write speed, kept at two places by drives of different generations.
constexpr ULONG kReadSpeedAt = 8 + 8, kWriteSpeedAt = 8 + 28, kOlderWriteSpeedAt = 8 + 20;
constexpr ULONG kSingleSpeedCd = 353, kSingleSpeedDvd = 1385;
// The drive's speed counts the CD's subcode and error correction, which carry no data.
constexpr ULONG kCdSpeedOverhead = 43;
constexpr ULONG kSmallestCd = 337500;  // a 74-minute disc is the least a full write takes
constexpr ULONG kLeadInWork = 24000, kSeekWork = 40000;
constexpr ULONG kOtherClassFormatTime = 20;
constexpr USHORT kVerifyTimeApi = 12;
constexpr USHORT kPacketCapacityOption = 0x2000;  // QOPENMEDIA option: packet capacities
constexpr ULONG kPacketVerifyTime = 2;
constexpr ULONG kReadSpeedUnknown = 150;  // a single-speed CD drive
constexpr ULONG kOpticalVerifyTime = 60, kUnknownFormatTime = 3600;
constexpr ULONG kSmallMedium = 2048000, kSmallMediumFormat = 2280, kLargeMediumFormat = 4440;
constexpr ULONG kQuickFormatWork = 10752, kRestrictedOverwriteWork = 150016;
constexpr ULONG kFormatOverhead = 20;
constexpr UCHAR kFormatComplete = 3;

USHORT Clamp(ULONGLONG Value) { return (USHORT)(Value > 0xFFFF ? 0xFFFF : Value); }

USHORT Get16(const UCHAR* P) { return (USHORT)((P[0] << 8) | P[1]); }

// The capabilities page: *Got is 0 when the drive gives none.
VOID ReadCapabilities(CdbCommandState& S, UCHAR* Page, ULONG Size, ULONG* Got) {
  if (CdbModeSense10(&S, kCapabilitiesPage, Page, Size, Got) != 0) *Got = 0;
}

ULONG SpeedAt(const UCHAR* Page, ULONG Got, ULONG At) { return Got >= At + 2 ? Get16(Page + At) : 0; }

QRESULT Deliver(const EstimateRecord& E, PVOID Data, ULONG Length) {
  if (Data == nullptr || Length < sizeof(E)) return QResult(Q_BAD_REQUEST, 0, 0x0E);
  RtlCopyMemory(Data, &E, sizeof(E));
  return Q_SUCCESS;
}

}  // namespace

QRESULT CdbRecorderEstimate(CdbClient* Client, IOREQ*, PVOID Data, ULONG Length) {
  CdbCommandState& s = Client->Context.Command;
  const CdbMediaState& m = Client->Context.Media;
  EstimateRecord e = {};
  if (s.RecorderClass != kMmc) {
    e.RateKBps = kSingleSpeedCd;
    e.FormatTime = kOtherClassFormatTime;
    return Deliver(e, Data, Length);
  }
  UCHAR page[8 + 0x40];
  ULONG got = 0;
  ReadCapabilities(s, page, sizeof(page), &got);
  ULONG writeSpeed = SpeedAt(page, got, kWriteSpeedAt);
  if (writeSpeed == 0) writeSpeed = SpeedAt(page, got, kOlderWriteSpeedAt);
  ULONG rate = writeSpeed > kCdSpeedOverhead ? writeSpeed - kCdSpeedOverhead : 1;
  if (s.Quirks & CDB_QUIRK_ESTIMATE_353) rate = kSingleSpeedCd;
  if (m.Flags & CDB_MEDIA_DVD) {
    USHORT performance = 0;
    rate = CdbGetPerformance(&s, &performance) == 0 && performance ? performance : kSingleSpeedDvd;
  }
  const ULONG base = m.Reserve ? kLeadInWork / rate : 0;
  const ULONG seek = kSeekWork / rate;
  ULONGLONG write = 2ull * (m.Capacity > kSmallestCd ? m.Capacity : kSmallestCd) / rate;
  if ((s.Quirks & CDB_QUIRK_ESTIMATE_WRITTEN_PART) && m.DiscState != 0) write = 2ull * m.NextWritable / rate;
  e.RateKBps = Clamp(rate);
  e.FormatTime = Clamp(base + write + seek);
  // Opened for packet writing: a DVD is formatted in the background, so only the seeks to
  // start it (and to reach the written part) are waited for, and verifying is left to the writes.
  const BOOLEAN packetOpen = (m.OpenOptions & kPacketCapacityOption) != 0;
  if (packetOpen && (m.Flags & CDB_MEDIA_DVD)) e.FormatTime = Clamp((m.NextWritable != 0 ? 2ull : 1ull) * seek);
  if (Client->Config.ApiVersion > kVerifyTimeApi) {
    ULONG readSpeed = SpeedAt(page, got, kReadSpeedAt);
    if (readSpeed == 0) readSpeed = kReadSpeedUnknown;
    e.VerifyTime = packetOpen ? kPacketVerifyTime : Clamp(2ull * ((ULONGLONG)m.Capacity * 2 / readSpeed));
  }
  return Deliver(e, Data, Length);
}

QRESULT CdbOpticalEstimate(CdbClient* Client, IOREQ*, PVOID Data, ULONG Length) {
  CdbCommandState& s = Client->Context.Command;
  const CdbMediaState& m = Client->Context.Media;
  USHORT performance = 0;
  ULONG rate = 0;
  if (CdbGetPerformance(&s, &performance) == 0) rate = performance;
  if (rate == 0) {
    UCHAR page[8 + 0x40];
    ULONG got = 0;
    ReadCapabilities(s, page, sizeof(page), &got);
    rate = SpeedAt(page, got, kWriteSpeedAt);
  }
  if (rate == 0) rate = kSingleSpeedDvd;

  ULONG profile = 0;
  CdbFeatureQuery(&s, mmc::kFeatureProfileList, 0, &profile);
  const BOOLEAN restricted = (m.Flags & CDB_MEDIA_RESTRICTED_OVERWRITE) != 0;
  const BOOLEAN dvdRw = profile == mmc::kProfileDvdRwRestricted || profile == mmc::kProfileDvdRwSequential;
  ULONGLONG format = 2ull * m.Capacity / rate;
  ULONGLONG verify = kOpticalVerifyTime;
  if (!restricted && !dvdRw) {
    if (format == 0) format = kUnknownFormatTime;
    if (m.Flags & CDB_MEDIA_RANDOM_WRITABLE) {
      const ULONG least = m.Capacity != 0 && m.Capacity < kSmallMedium ? kSmallMediumFormat : kLargeMediumFormat;
      if (format < least) format = least;
    } else {
      verify = format;
    }
  } else {
    if (!(m.Flags & CDB_MEDIA_INCREMENTAL) && m.DiscStateByte == kFormatComplete) verify = format;
    format = (restricted ? kRestrictedOverwriteWork : kQuickFormatWork) / rate + kFormatOverhead;
  }
  EstimateRecord e = {};
  e.RateKBps = Clamp(rate);
  e.FormatTime = Clamp(format);
  e.VerifyTime = Clamp(verify);
  return Deliver(e, Data, Length);
}
