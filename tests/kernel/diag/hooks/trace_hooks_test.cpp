// The interface trace hooks on the block layer of an emulated recorder: one line per call in
// the drive's windows, read back through the diagnostics device; calls that nest or complete
// later; the slots given back as they were; and texts from programs cut and escaped.
#include <dhk/trace_hooks.h>

#include <cstring>
#include <regex>

#include "../diag_fixture.h"
#include "block_machine.h"
#include "boiom_data.h"
#include "hooks_data.h"

namespace {

using namespace dhk;

class TraceHooks : public BlockMachine {
 protected:
  void SetUp() override {
    ASSERT_NE(nullptr, Channel()) << "the diagnostics channel is loaded";
    BlockMachine::SetUp();
  }
  void TearDown() override {
    if (Hardware && Drive()) InCore([&] {
      DRIVE d = Drive();
      if (HookOf(d, g_BlockSlot) || HookOf(d, g_FileSystemSlot)) d->Unmount(d, 0);
    });
    BlockMachine::TearDown();
    DhkShutdown();
    std::lock_guard<std::mutex> l(Done.Lock);
    Done.Done = Done.Blocks = 0;
  }

  // Boots a formatted medium with the hooks registered before the drive is configured and the
  // block layer mounted, as the machine starts them; Handle is a traced block handle.
  void MountTraced(const char* NewMedium) {
    Boot(NewMedium);
    ASSERT_EQ(STATUS_SUCCESS, BoioDriverEntry(nullptr, nullptr));
    ASSERT_EQ(STATUS_SUCCESS, DhkDriverEntry(nullptr, nullptr));
    InCore([&] {
      DRIVE d = Drive();
      ConfigDrive(d);
      ASSERT_EQ(FORMATTER_ATTACHED, g_BoioFormatter.Mount(d, nullptr, nullptr, nullptr, 0, nullptr));
      ASSERT_EQ(FORMATTER_ATTACHED, g_BlockRecord.Mount(d, nullptr, nullptr, nullptr, 0, nullptr));
      Handle = Table()->Open(d);
      ASSERT_NE(nullptr, Handle);
      ASSERT_NE(Cache(), Handle) << "the caller holds a traced handle";
      ASSERT_TRUE(Table()->InitMedia(Handle, INIT_MEDIA_FORMAT));
    });
  }

  struct Completion {
    std::mutex Lock;
    ULONG Done = 0, Blocks = 0;
  };
  static Completion Done;
  static BoioCache* TracedHandleOfWrites;
  static VOID WriteDone(PVOID, BlockBufferRecord* R, ULONG, ULONG, ULONG, ULONG, ULONG BlocksDone, ULONG, ULONG,
                        ULONG) {
    std::lock_guard<std::mutex> l(Done.Lock);
    Done.Blocks = BlocksDone;
    ++Done.Done;
    R->Cache->Table.ReleaseWriteBuffer(TracedHandleOfWrites, R);
  }

  BoioCache* Handle = nullptr;
};
TraceHooks::Completion TraceHooks::Done;
BoioCache* TraceHooks::TracedHandleOfWrites = nullptr;

// The lines of a window as a reader of the device gets them, the open line left out.
std::vector<std::string> WindowLines(DiagClient& Client, ULONG Reader) {
  std::vector<std::string> lines = Client.Lines(Reader);
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

TEST_F(TraceHooks, BlockAndOpticalCalls_EachLeaveTheirLinesAndPassThrough) {
  MountTraced("CD-RW");
  DiagClient client;
  ULONG block = client.OpenReader("E: BLOCKIO"), optical = client.OpenReader("E: OPTICALIO");
  ASSERT_NE(0u, block);
  ASSERT_NE(0u, optical);
  TracedHandleOfWrites = Handle;
  const ULONG frames = 1;
  InCore([&] {
    PVOID data = nullptr;
    ULONG blocks = 0;
    BlockBufferRecord* r = Table()->GetWriteBuffer(Handle, 1, 0, 0, frames, &data, &blocks);
    ASSERT_NE(nullptr, r);
    std::vector<UCHAR> p = Pattern(blocks, 7);
    RtlCopyMemory(data, p.data(), p.size());
    Table()->Write(Handle, r, frames, WriteDone, nullptr);
    Table()->Flush(Handle);
    ASSERT_TRUE(WaitUntil([&] {
      std::lock_guard<std::mutex> l(Done.Lock);
      return Done.Done == 1;
    }, "the write's completion", [] { ThreadSleep(10); }));
  });
  ULONG blocks = Done.Blocks;
  ASSERT_NE(0u, blocks);
  EXPECT_EQ(Pattern(blocks, 7), ImageBlocks(0, blocks)) << "the traced write reached the disc as it was";
  InCore([&] {
    PVOID data = nullptr;
    ULONG count = 0;
    PoolBufferRef* read = Table()->Read(Handle, 0, 0, frames, &data, &count);
    ASSERT_NE(nullptr, read);
    EXPECT_EQ(0, std::memcmp(Pattern(blocks, 7).data(), data, blocks * kBlockSize));
    Table()->ReleaseReadBuffer(Handle, read);
    Table()->Close(Handle);
  });

  const std::string hex8 = "[0-9A-F]{8}", number = "[0-9A-F]{2}";
  std::vector<std::string> lines = WindowLines(client, block);
  EXPECT_EQ("Mount", lines.at(0));
  EXPECT_TRUE(HasLine(lines, "Open \\| " + hex8));
  EXPECT_TRUE(HasLine(lines, "GetWriteBuffer SK=1 PA=0 AD=00000000 FC=1 \\| " + hex8 + " BC=" + std::to_string(blocks)));
  EXPECT_TRUE(HasLine(lines, "Write BH=" + hex8 + " FC=1 <" + number + ">"));
  EXPECT_TRUE(HasLine(lines, "<" + number + "> Write \\| BH=" + hex8 + " SK=1 PA=0 AD=00000000 BC=" +
                                 std::to_string(blocks) + " AB=0"));
  EXPECT_TRUE(HasLine(lines, "Read PA=0 AD=00000000 FC=1 \\| " + hex8 + " BC=" + std::to_string(blocks)));
  EXPECT_TRUE(HasLine(lines, "ReleaseReadBuffer BH=" + hex8 + " \\|"));
  EXPECT_TRUE(HasLine(lines, "Close " + hex8 + " \\|"));

  // The format's own transfers may have pushed the optical window's first lines out of its ring.
  lines = WindowLines(client, optical);
  EXPECT_TRUE(HasLine(lines, "Write AD=00000000 FC=" + std::to_string(blocks) + " <" + number + ">"));
  EXPECT_TRUE(HasLine(lines, "<" + number + "> Write \\| BC=" + std::to_string(blocks)));
}

TEST_F(TraceHooks, WriteStillQueuedAtTheDismount_CompletesIntoTheHooksWindow) {
  MountTraced("CD-RW");
  DiagClient client;
  ULONG block = client.OpenReader("E: BLOCKIO");
  TracedHandleOfWrites = Handle;
  InCore([&] {
    PVOID data = nullptr;
    ULONG blocks = 0;
    BlockBufferRecord* r = Table()->GetWriteBuffer(Handle, 1, 0, 0, 1, &data, &blocks);
    ASSERT_NE(nullptr, r);
    Table()->Write(Handle, r, 1, WriteDone, nullptr);
    // The block layer drains its queue inside the Unmount the hook gives back: the write's
    // completion comes through the hook's record after the hook let go of the drive.
    DRIVE d = Drive();
    d->Unmount(d, 0);
    Handle = nullptr;
  });
  std::lock_guard<std::mutex> l(Done.Lock);
  EXPECT_EQ(1u, Done.Done);
  std::vector<std::string> lines = WindowLines(client, block);
  EXPECT_TRUE(HasLine(lines, "Unmount"));
  EXPECT_TRUE(HasLine(lines, "<[0-9A-F]{2}> Write \\| .*")) << "the completion was traced";
}

// A saved slot that calls another traced slot of the same interface, as a layer calling
// itself through the table would.
TraceHook* g_Nesting = nullptr;
VOID FlushThatAsksFrames(BoioCache*) {
  BlockIoTable* t = static_cast<BlockIoTable*>(g_Nesting->Table);
  BlockTracedHandle inner = {nullptr, BLOCK_HANDLE_TAG, g_Nesting};
  t->GetUsedFrames(reinterpret_cast<BoioCache*>(&inner), 0);
}
ULONG NoFrames(BoioCache*, ULONG) { return 0; }

TEST_F(TraceHooks, CallInsideACall_CutsTheOuterLineWhichResumesUnderItsNumber) {
  MountTraced("CD-RW");
  DiagClient client;
  ULONG block = client.OpenReader("E: BLOCKIO");
  size_t before = WindowLines(client, block).size();
  InCore([&] {
    g_Nesting = HookOf(Drive(), g_BlockSlot);
    g_Nesting->Saved.Block.Flush = FlushThatAsksFrames;
    g_Nesting->Saved.Block.GetUsedFrames = NoFrames;
    // The numbers skip 0xFFFFFFFF: the outer call is 0xFFFFFFFE, the inner one 1.
    g_Nesting->Counter = 0xFFFFFFFD;
    Table()->Flush(Handle);
    EXPECT_EQ(1u, g_Nesting->Counter);
    EXPECT_EQ(0u, g_Nesting->Open);
  });
  std::vector<std::string> lines = WindowLines(client, block);
  lines.erase(lines.begin(), lines.begin() + before);
  EXPECT_EQ((std::vector<std::string>{"Flush <FE>", "GetUsedFrames PA=0 | 0", "<FE> Flush |"}), lines);
}

// The slots each hook takes over, as stubs, so that a detach is seen to give back exactly what
// was there; the stub of the detaching slot notes that the restored slot ran.
int g_StubCalls = 0;
ULONG StubUnmount(DRIVE, ULONG) { return ++g_StubCalls; }
VOID StubDestroy(DRIVE) { ++g_StubCalls; }

struct HookCase {
  const char* Name;
  bool Optical;
  ULONG (*Attach)(DRIVE);
  void (*Detach)(DRIVE);
};

ULONG AttachBlock(DRIVE D) { return g_BlockRecord.Mount(D, nullptr, nullptr, nullptr, 0, nullptr); }
ULONG AttachFileSystem(DRIVE D) { return g_FileSystemRecord.Mount(D, nullptr, nullptr, nullptr, 0, nullptr); }
ULONG AttachOptical(DRIVE D) {
  g_OpticalRecord.ConfigureDrive(D);
  return FORMATTER_ATTACHED;
}

TEST_F(TraceHooks, Detach_GivesBackEverySlotItTook) {
  const HookCase cases[] = {
      {"block", false, AttachBlock, [](DRIVE D) { D->Unmount(D, 0); }},
      {"file system", false, AttachFileSystem, [](DRIVE D) { D->Unmount(D, 0); }},
      {"optical", true, AttachOptical, [](DRIVE D) { D->Destroy(D); }},
  };
  Mount("CD-RW");
  ASSERT_EQ(STATUS_SUCCESS, DhkDriverEntry(nullptr, nullptr));
  for (const HookCase& c : cases) {
    SCOPED_TRACE(c.Name);
    InCore([&] {
      DRIVE d = Drive();
      DriveOperationTable realSlots = *d;
      d->Unmount = StubUnmount;
      d->Destroy = StubDestroy;
      DriveOperationTable slots = *d;
      BlockIoTable block = *Table();
      OpticalIoTable optical = Layer()->Table;
      ASSERT_EQ(FORMATTER_ATTACHED, c.Attach(d));
      EXPECT_NE(0, std::memcmp(&slots, d, sizeof slots)) << "the hook put its wrappers in";
      g_StubCalls = 0;
      c.Detach(d);
      EXPECT_EQ(1, g_StubCalls) << "the restored slot ran";
      EXPECT_EQ(0, std::memcmp(&slots, d, sizeof slots));
      EXPECT_EQ(0, std::memcmp(&block, Table(), sizeof block));
      EXPECT_EQ(0, std::memcmp(&optical, &Layer()->Table, sizeof optical));
      *d = realSlots;
    });
  }
}

// A path whose name holds a line feed, a quote, a letter outside ASCII and is far longer than a
// line: the traced line stays one line within the channel's length.
BOOLEAN StubExists(DRIVE, PathRecord*) { return 1; }

TEST_F(TraceHooks, NamesFromAProgram_AreEscapedAndCutToOneLine) {
  Mount("CD-RW");
  ASSERT_EQ(STATUS_SUCCESS, DhkDriverEntry(nullptr, nullptr));
  DiagClient client;
  std::u16string name = u"a\nb\"c\u00e9" + std::u16string(300, u'x');
  InCore([&] {
    DRIVE d = Drive();
    BOOLEAN (*realExists)(DRIVE, PathRecord*) = d->Exists;
    d->Exists = StubExists;
    ASSERT_EQ(FORMATTER_ATTACHED, AttachFileSystem(d));
    PathRecord* path = CreatePathRecord(u"\\dir", 8);
    ASSERT_NE(nullptr, path);
    path->Components[1] = name.c_str();
    path->Components[2] = nullptr;
    EXPECT_TRUE(d->Exists(d, path));
    FreePathRecord(path);
    ULONG reader = client.OpenReader("E: IFSD");
    std::vector<std::string> lines = WindowLines(client, reader);
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("Mount", lines[0]);
    EXPECT_TRUE(HasLine(lines, "Exists FN=\"\\\\dir\\\\a_b_c_x+\\.\\.\\.\" \\| OK"));
    EXPECT_LT(lines[1].size(), size_t{DIAG_MAX_LINE});
    d->Unmount(d, 0);
    d->Exists = realExists;
  });
}

}  // namespace
