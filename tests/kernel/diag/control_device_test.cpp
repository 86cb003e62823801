// The diagnostics device through a client: control codes and their refusals, the reading and
// writing requests, per-handle ownership and bounds, access and caller checks.
#include "diag_fixture.h"

namespace {

// Copies the four bytes at 4 * Index, so the block needs no alignment. Nothing checks the bound: a
// 16-byte block has words 0 to 3.
ULONG WordAt(const std::vector<UCHAR>& Block, size_t Index) {
  ULONG v;
  std::memcpy(&v, Block.data() + 4 * Index, 4);
  return v;
}

TEST(DiagDevice, RefusesMalformedCodesAndShortBlocks) {
  DiagClient c;
  ASSERT_EQ(STATUS_SUCCESS, c.Status);
  // The first cases move the lengths around the 16-byte minimum, which input and output must each
  // reach. The last four each change one field of CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800,
  // METHOD_BUFFERED, FILE_ANY_ACCESS), so function, device type, method and access all count in
  // the match.
  struct {
    ULONG Code, In, Out;
    NTSTATUS Expected;
  } cases[] = {
      {DIAG_IOCTL_VERSION, 16, 32, STATUS_SUCCESS},
      {DIAG_IOCTL_NOP, 16, 16, STATUS_SUCCESS},
      {DIAG_IOCTL_VERSION, 16, 15, STATUS_INVALID_PARAMETER},
      {DIAG_IOCTL_VERSION, 15, 16, STATUS_INVALID_PARAMETER},
      {DIAG_IOCTL_VERSION, 0, 0, STATUS_INVALID_PARAMETER},
      {DiagControlCode(17), 16, 16, STATUS_INVALID_PARAMETER},
      {DiagControlCode(18), 16, 16, STATUS_INVALID_PARAMETER},
      {DiagControlCode(21), 16, 16, STATUS_INVALID_PARAMETER},
      {CTL_CODE(FILE_DEVICE_UNKNOWN, 0x7FF, METHOD_BUFFERED, FILE_ANY_ACCESS), 16, 16,
       STATUS_INVALID_PARAMETER},
      {CTL_CODE(FILE_DEVICE_DISK, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS), 16, 16,
       STATUS_INVALID_PARAMETER},
      {CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_NEITHER, FILE_ANY_ACCESS), 16, 16,
       STATUS_INVALID_PARAMETER},
      {CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_READ_ACCESS), 16, 16,
       STATUS_INVALID_PARAMETER},
  };
  for (const auto& t : cases) {
    // Larger than any length in the table, so the lengths passed decide the outcome and not the
    // buffer behind them.
    std::vector<UCHAR> block(64);
    ULONG reply = 99;
    EXPECT_EQ(t.Expected, c.Send(t.Code, block, t.In, t.Out, &reply)) << std::hex << t.Code;
    if (t.Expected == STATUS_SUCCESS) {
      // A success reports the whole output length offered, 32 in the first case, although the
      // version fills only word 0.
      EXPECT_EQ(t.Out, reply);
      if (t.Code == DIAG_IOCTL_VERSION) {
        EXPECT_EQ(50u, WordAt(block, 0));
      }
    } else {
      EXPECT_EQ(0u, reply);
    }
  }
}

TEST(DiagDevice, WindowNameChecksTheNameRoom) {
  DiagClient c;
  // The reply is a four-byte id and then the name, so an output of 54 leaves room for exactly 50
  // bytes and 51 is refused. In 32 bits 0xFFFFFFFF + 4 is 3, which a plain sum would accept. A
  // room of 5 cuts "Diagnostic Traces" to "Diag" and its terminator.
  struct {
    ULONG Index, Room, Out;
    NTSTATUS Expected;
    ULONG Id;
    std::string Name;
  } cases[] = {
      {0, 0, 54, STATUS_INVALID_PARAMETER, 0, ""},  // no room for even the terminator
      {0, 51, 54, STATUS_INVALID_PARAMETER, 0, ""},
      {0, 0xFFFFFFFF, 54, STATUS_INVALID_PARAMETER, 0, ""},  // room + 4 wraps
      {0, 50, 54, STATUS_SUCCESS, 1, "Diagnostic Traces"},
      {0, 5, 16, STATUS_SUCCESS, 1, "Diag"},
      {0, 1, 16, STATUS_SUCCESS, 1, ""},
      {100000, 12, 16, STATUS_SUCCESS, 0, ""},  // no window: the name area stays as sent
  };
  for (const auto& t : cases) {
    // The fill is neither zero nor text, so a terminator found later was written by the device and
    // a surviving 0xAA was left alone.
    std::vector<UCHAR> block(64, 0xAA);
    ULONG request[2] = {t.Index, t.Room};
    std::memcpy(block.data(), request, sizeof request);
    ASSERT_EQ(t.Expected, c.Send(DIAG_IOCTL_WINDOW_NAME, block, 16, t.Out)) << t.Room;
    if (t.Expected != STATUS_SUCCESS) continue;
    EXPECT_EQ(t.Id, WordAt(block, 0));
    EXPECT_EQ(t.Name, std::string(reinterpret_cast<const char*>(block.data() + 4), t.Name.size()));
    if (t.Id) {
      // With a room of 5, "Diag" takes bytes 4 to 7 and the zero must be at byte 8. For the empty
      // name this is the check that counts, as the comparison above covers no bytes.
      EXPECT_EQ(0, block[4 + t.Name.size()]);
    } else {
      // Word 1 is where a name would start; it still holds the room from the request.
      EXPECT_EQ(t.Room, WordAt(block, 1));
      EXPECT_EQ(0xAA, block[8]);
    }
  }
}

TEST(DiagDevice, ReaderRequestsAnswerAsTheDisplayExpects) {
  DiagClient c;
  // Reader 0 has a state of its own: no lines and the writers gone, with a successful status.
  // Closing it or reading from it is refused further down.
  DiagReaderState none = c.State(0);
  EXPECT_EQ(0u, none.FirstLine);
  EXPECT_EQ(0u, none.NextLine);
  EXPECT_EQ(1u, none.WritersGone);
  // An unknown window is no error status: the request succeeds and answers reader 0, so callers
  // must test the word.
  EXPECT_EQ(0u, c.Word(DIAG_IOCTL_OPEN_READER, {0}));
  EXPECT_EQ(0u, c.Word(DIAG_IOCTL_OPEN_READER, {0x7FFFFFFF}));

  ULONG reader = c.Word(DIAG_IOCTL_OPEN_READER, {1});
  ASSERT_NE(0u, reader);
  // A maximum beyond the output length copies nothing.
  std::vector<UCHAR> block(64);
  // The words are reader, line, column and maximum. 17 is one more than the 16 bytes of output.
  ULONG request[4] = {reader, 0, 0, 17};
  std::memcpy(block.data(), request, sizeof request);
  ULONG reply = 99;
  EXPECT_EQ(STATUS_SUCCESS, c.Send(DIAG_IOCTL_READ_LINE, block, 16, 16, &reply));
  EXPECT_EQ(0u, reply);
  request[3] = 16;
  // Request and reply share the block, so the whole request is put back before it is sent again.
  std::memcpy(block.data(), request, sizeof request);
  EXPECT_EQ(STATUS_SUCCESS, c.Send(DIAG_IOCTL_READ_LINE, block, 16, 16, &reply));
  EXPECT_EQ(16u, reply);
  // The line is cut at 16 bytes and carries no terminator; its length comes from the reply count.
  EXPECT_EQ("Diagnostics acti", std::string(reinterpret_cast<const char*>(block.data()), 16));

  EXPECT_EQ(STATUS_SUCCESS, c.Words(DIAG_IOCTL_CLOSE_READER, {reader}));
  // A reader just closed, the zero reader and a number that was not handed out are refused alike.
  const ULONG dead[] = {reader, 0, 0x12345678};
  for (ULONG r : dead) {
    EXPECT_EQ(STATUS_INVALID_PARAMETER, c.Words(DIAG_IOCTL_CLOSE_READER, {r}));
    EXPECT_EQ(STATUS_INVALID_PARAMETER, c.Words(DIAG_IOCTL_READ_LINE, {r, 0, 0, 16}));
  }
  EXPECT_EQ(STATUS_INVALID_PARAMETER, c.Words(DIAG_IOCTL_READER_STATE, {reader}));
}

TEST(DiagDevice, WritingRequestsReachTheWindow) {
  DiagClient c;
  std::vector<UCHAR> block(16);
  // Eight characters and the terminator; the answer then overwrites the start of the name with the
  // window's handle.
  std::memcpy(block.data(), "DevWrite", 9);
  ASSERT_EQ(STATUS_SUCCESS, c.Send(DIAG_IOCTL_CREATE_WINDOW, block, 16, 16));
  ULONG w = WordAt(block, 0);
  ASSERT_NE(0u, w);
  ULONG reader = c.OpenReader("DevWrite");

  // A text without terminator ends with the input.
  const char text[] = "text-to-the-end!";
  EXPECT_EQ(STATUS_SUCCESS, c.Write(DIAG_IOCTL_WRITE_TEXT, w, text, 16));
  const UCHAR ch = ' ', byte = 0x5A;
  const USHORT word = 0xC0DE, wch = 0x263A;
  const ULONG dword = 0xDEADBEEF, dec = 1234;
  // Write pads the block with zeros to the 16-byte minimum, so the device gets more input than the
  // one byte that matters here.
  EXPECT_EQ(STATUS_SUCCESS, c.Write(DIAG_IOCTL_WRITE_CHAR, w, &ch, 1));
  EXPECT_EQ(STATUS_SUCCESS, c.Write(DIAG_IOCTL_WRITE_HEX_BYTE, w, &byte, 1));
  EXPECT_EQ(STATUS_SUCCESS, c.Write(DIAG_IOCTL_WRITE_HEX_WORD, w, &word, 2));
  EXPECT_EQ(STATUS_SUCCESS, c.Write(DIAG_IOCTL_WRITE_HEX_DWORD, w, &dword, 4));
  EXPECT_EQ(STATUS_SUCCESS, c.Write(DIAG_IOCTL_WRITE_DECIMAL, w, &dec, 4));
  EXPECT_EQ(STATUS_SUCCESS, c.Write(DIAG_IOCTL_WRITE_WIDE_CHAR, w, &wch, 2));
  const char16_t wide[] = u"+wide\n";
  EXPECT_EQ(STATUS_SUCCESS, c.Write(DIAG_IOCTL_WRITE_WIDE_TEXT, w, wide, sizeof wide));
  // Eight writes build one line, because only the last one brings a line feed. After the text and
  // the blank come 5A, C0DE, DEADBEEF and 1234; the wide character 0x263A is outside ASCII and
  // becomes the underscore.
  EXPECT_EQ("text-to-the-end! 5AC0DEDEADBEEF1234_+wide", c.ReadLine(reader, 0));

  ULONG keep = 0;
  EXPECT_EQ(STATUS_SUCCESS, c.Write(DIAG_IOCTL_TRIM, w, &keep, 4));
  EXPECT_EQ(1u, c.State(reader).FirstLine);
  EXPECT_EQ(STATUS_SUCCESS, c.Write(DIAG_IOCTL_WRITE_TEXT, DIAG_OWN_WINDOW, "own\n", 4));

  // Window handles must name a live window.
  const ULONG bad[] = {0, w + 1, 0x12345678};
  for (ULONG h : bad) {
    EXPECT_EQ(STATUS_INVALID_PARAMETER, c.Write(DIAG_IOCTL_WRITE_TEXT, h, "x", 1)) << h;
    EXPECT_EQ(STATUS_INVALID_PARAMETER, c.Write(DIAG_IOCTL_TRIM, h, &keep, 4)) << h;
    EXPECT_EQ(STATUS_INVALID_PARAMETER, c.Words(DIAG_IOCTL_DELETE_WINDOW, {h})) << h;
  }
  // The delete comes before the close so that the reader can still see its writers go. Once both
  // are gone the old handle is refused like an invented one.
  EXPECT_EQ(STATUS_SUCCESS, c.Words(DIAG_IOCTL_DELETE_WINDOW, {w}));
  EXPECT_EQ(1u, c.State(reader).WritersGone);
  EXPECT_EQ(STATUS_SUCCESS, c.Words(DIAG_IOCTL_CLOSE_READER, {reader}));
  EXPECT_EQ(STATUS_INVALID_PARAMETER, c.Write(DIAG_IOCTL_WRITE_TEXT, w, "x", 1)) << "freed";
}

TEST(DiagDevice, HandlesOwnWhatTheyTookAndGiveItBackAtCleanup) {
  auto a = std::make_unique<DiagClient>();
  DiagClient b;
  // Stored little-endian, the word gives the bytes 6F 77 6E 00, the name with its terminator.
  ULONG w = a->Word(DIAG_IOCTL_CREATE_WINDOW, {0x6E776F, 0});  // "own"
  ULONG readerA = a->OpenReader("own");
  ULONG readerB = b.OpenReader("own");
  ASSERT_NE(0u, w);
  ASSERT_NE(0u, readerA);
  ASSERT_NE(0u, readerB);

  // The reader is alive, but it belongs to a's handle; its number alone gives b no right to it.
  EXPECT_EQ(STATUS_INVALID_PARAMETER, b.Words(DIAG_IOCTL_CLOSE_READER, {readerA}));
  EXPECT_EQ(STATUS_INVALID_PARAMETER, b.Words(DIAG_IOCTL_READER_STATE, {readerA}));
  EXPECT_EQ(STATUS_INVALID_PARAMETER, b.Words(DIAG_IOCTL_READ_LINE, {readerA, 0, 0, 16}));
  EXPECT_EQ(STATUS_INVALID_PARAMETER, b.Words(DIAG_IOCTL_DELETE_WINDOW, {w}))
      << "b took no reference";
  // Only as many deletes as creations.
  EXPECT_EQ(w, a->Word(DIAG_IOCTL_CREATE_WINDOW, {0x6E776F, 0}));
  // Creating the name again returned the same handle and added a reference. Two creations less one
  // delete leave one, so b's reader still sees a writer.
  EXPECT_EQ(STATUS_SUCCESS, a->Words(DIAG_IOCTL_DELETE_WINDOW, {w}));
  EXPECT_EQ(0u, b.State(readerB).WritersGone);

  a->Close();  // releases a's last reference and its reader
  // The window has lost its writers but stays, because b's reader still holds it.
  EXPECT_EQ(1u, b.State(readerB).WritersGone);
  // Taken while b's reader still keeps the window. Closing b removes the window, which raises the
  // count by exactly one.
  ULONG changes = b.Word(DIAG_IOCTL_CHANGE_COUNT);
  b.Close();
  DiagClient c;
  EXPECT_EQ(changes + 1, c.Word(DIAG_IOCTL_CHANGE_COUNT)) << "the last reader went with b";
  EXPECT_EQ(0u, c.IdOf("own"));
}

// The limits themselves are not fixed here: at least 8 and fewer than 200 readers, and fewer than
// 40 windows.
TEST(DiagDevice, ReadersAndReferencesPerHandleAreBounded) {
  auto c = std::make_unique<DiagClient>();
  std::vector<ULONG> readers;
  for (int i = 0; i < 200; ++i) {
    ULONG r = c->Word(DIAG_IOCTL_OPEN_READER, {1});
    // At the limit the request still succeeds and answers 0.
    if (!r) break;
    readers.push_back(r);
  }
  EXPECT_LT(readers.size(), 200u);
  EXPECT_GE(readers.size(), 8u);
  ULONG made = 0;
  for (ULONG i = 0; i < 40; ++i) {
    std::vector<UCHAR> block(16);
    // Each name is new, so each pass makes a window and not just another reference to the same
    // one.
    std::string name = "per" + std::to_string(i);
    std::memcpy(block.data(), name.c_str(), name.size() + 1);
    ASSERT_EQ(STATUS_SUCCESS, c->Send(DIAG_IOCTL_CREATE_WINDOW, block, 16, 16));
    if (!WordAt(block, 0)) break;
    ++made;
  }
  EXPECT_LT(made, 40u);
  // Closes the handle with its readers and windows still held; cleanup alone has to release them.
  c.reset();
  DiagClient d;
  EXPECT_EQ(0u, d.IdOf("per0")) << "the references went with the handle";
  EXPECT_NE(0u, d.Word(DIAG_IOCTL_OPEN_READER, {1})) << "and so did the readers";
}

TEST(DiagDevice, HandleAccessDecidesWhichRequestsPass) {
  DiagClient readOnly(FILE_GENERIC_READ), writeOnly(FILE_GENERIC_WRITE);
  ASSERT_EQ(STATUS_SUCCESS, readOnly.Status);
  ASSERT_EQ(STATUS_SUCCESS, writeOnly.Status);
  // The version needs neither right. Opening a reader takes read access; writing text and creating
  // a window take write access.
  EXPECT_EQ(50u, readOnly.Word(DIAG_IOCTL_VERSION));
  EXPECT_EQ(50u, writeOnly.Word(DIAG_IOCTL_VERSION));
  EXPECT_NE(0u, readOnly.Word(DIAG_IOCTL_OPEN_READER, {1}));
  EXPECT_EQ(STATUS_ACCESS_DENIED, writeOnly.Words(DIAG_IOCTL_OPEN_READER, {1}));
  EXPECT_EQ(STATUS_ACCESS_DENIED, readOnly.Write(DIAG_IOCTL_WRITE_TEXT, DIAG_OWN_WINDOW, "x", 1));
  EXPECT_EQ(STATUS_ACCESS_DENIED, readOnly.Words(DIAG_IOCTL_CREATE_WINDOW, {0x41}));
  EXPECT_EQ(STATUS_SUCCESS, writeOnly.Write(DIAG_IOCTL_WRITE_TEXT, DIAG_OWN_WINDOW, "\n", 1));
}

// User-mode callers other than the system and administrators are refused, whatever the mode
// their request claims.
TEST(DiagDevice, UserModeCallersOtherThanSystemAndAdministratorsAreRefused) {
  // Loads the drivers first, since the lookup below needs the driver to be there.
  Channel();
  PDEVICE_OBJECT device = NtFindDriver(u"ZEVDiagM")->DeviceObject;
  ASSERT_NE(nullptr, device);
  static IO_CALLER someone = {42, 1, FALSE, FALSE, {}, "user"};
  PIO_CALLER user = &someone;
  // A request in user mode that names no caller is refused as well.
  struct {
    PIO_CALLER Caller;
    KPROCESSOR_MODE Mode;
  } cases[] = {{nullptr, UserMode}, {user, UserMode}, {user, KernelMode}};
  for (const auto& t : cases) {
    FILE_OBJECT file = {};
    file.Caller = t.Caller;
    // The create request is built by hand so that caller and mode can be combined freely.
    PIRP irp = IoAllocateIrp(device->StackSize, FALSE);
    ASSERT_NE(nullptr, irp);
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb = {};
    // Completion stores the status in iosb and signals done. Both are locals of this pass, so a
    // pending request must be waited for before they go.
    irp->UserEvent = &done;
    irp->UserIosb = &iosb;
    irp->RequestorMode = t.Mode;
    irp->Tail.Overlay.Caller = t.Caller;
    PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
    sp->MajorFunction = IRP_MJ_CREATE;
    sp->FileObject = &file;
    NTSTATUS s = IoCallDriver(device, irp);
    if (s == STATUS_PENDING) KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    EXPECT_EQ(STATUS_ACCESS_DENIED, iosb.Status) << int(t.Mode);
    // A refused open leaves no per-handle state on the file object.
    EXPECT_EQ(nullptr, file.FsContext2);
  }

  // Requests on a handle that such a caller opened are refused too.
  DiagClient c;
  // The caller is changed after a successful open, so the check has to run on each request. With
  // the caller put back the same request passes.
  c.File->Caller = user;
  EXPECT_EQ(STATUS_ACCESS_DENIED, c.Words(DIAG_IOCTL_VERSION, {}));
  c.File->Caller = nullptr;
  EXPECT_EQ(50u, c.Word(DIAG_IOCTL_VERSION));
}

TEST(DiagDevice, SystemAndAdministratorsOpenItFromUserMode) {
  Channel();
  const IO_CALLER admin = {7, 1, FALSE, TRUE, {}, "Administrator"};
  const IO_CALLER user = {8, 1, FALSE, FALSE, {}, "user"};
  const IO_CALLER system = {4, 0, TRUE, FALSE, {}, "SYSTEM"};
  // Either flag is enough: system has only the first one set, admin only the second.
  for (const IO_CALLER* c : {&admin, &system}) {
    PFILE_OBJECT file = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, NtCreateFileObjectAs(c, u"\\??\\BQDIAGV", FILE_GENERIC_READ, 0, FILE_OPEN, 0, &file,
                                                   nullptr));
    ULONG block[4] = {};
    ULONG got = 0;
    EXPECT_EQ(STATUS_SUCCESS, NtDeviceIoControl(file, DIAG_IOCTL_VERSION, block, 16, block, 16, &got));
    EXPECT_EQ(50u, block[0]);
    NtCloseFile(file);
  }
  PFILE_OBJECT file = nullptr;
  EXPECT_EQ(STATUS_ACCESS_DENIED,
            NtCreateFileObjectAs(&user, u"\\??\\BQDIAGV", FILE_GENERIC_READ, 0, FILE_OPEN, 0, &file, nullptr));
  EXPECT_EQ(nullptr, file);
}

}  // namespace
