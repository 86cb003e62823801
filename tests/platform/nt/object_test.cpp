// The object namespace and kernel handles of the stand-in.
#include <gtest/gtest.h>

#include <nt/io.h>
#include <nt/ke.h>

#include "ob/object.h"

namespace {

using nt::ObCreateObject;

// Tests the namespace and the handle table with objects of a type of their own. Names, handles and
// successful lookups each hold a reference, so the tests that create an object check that its
// count is back to one before they drop the last reference.
nt::ObjectType TestType = {"Test", nullptr, nullptr};

TEST(Namespace, LinksAreFollowedAndTheRemainderIsKept) {
  PVOID dev = ObCreateObject(&TestType, 4);
  ASSERT_EQ(STATUS_SUCCESS, nt::ObInsertName(u"\\Device\\CdRom0", dev));
  ASSERT_EQ(STATUS_SUCCESS, nt::ObCreateSymbolicLink(u"\\??\\E:", u"\\Device\\CdRom0"));
  struct Case {
    std::u16string Path;
    NTSTATUS Status;
    std::u16string Remainder;
  } cases[] = {
      {u"\\??\\E:", STATUS_SUCCESS, u""},
      {u"\\??\\e:\\Dir\\File.txt", STATUS_SUCCESS, u"\\Dir\\File.txt"},
      {u"\\DEVICE\\cdrom0", STATUS_SUCCESS, u""},
      {u"\\Device\\CdRom01", STATUS_OBJECT_NAME_NOT_FOUND, u""},
      {u"\\??\\F:", STATUS_OBJECT_NAME_NOT_FOUND, u""},
      {u"relative", STATUS_OBJECT_PATH_SYNTAX_BAD, u""},
  };
  // Matching ignores case and goes by whole components, so CdRom01 does not match CdRom0. For E:
  // followed by \Dir\File.txt the link is replaced by its target, and the rest comes back with its
  // case kept.
  for (const auto& c : cases) {
    PVOID found = nullptr;
    std::u16string rest;
    EXPECT_EQ(c.Status, nt::ObLookupPath(c.Path, &found, &rest)) << nt::Narrow(c.Path);
    if (NT_SUCCESS(c.Status)) {
      EXPECT_EQ(dev, found);
      EXPECT_EQ(c.Remainder, rest);
      // A successful lookup adds a reference, which has to be given back for the count below to be
      // one.
      ObDereferenceObject(found);
    }
  }
  EXPECT_EQ(STATUS_OBJECT_NAME_COLLISION, nt::ObInsertName(u"\\device\\CDROM0", dev));
  EXPECT_EQ(STATUS_SUCCESS, nt::ObDeleteSymbolicLink(u"\\??\\E:"));
  // Drops the name's reference, leaving only the one from creation.
  nt::ObRemoveName(dev);
  EXPECT_EQ(1, nt::ObGetReferenceCount(dev));
  ObDereferenceObject(dev);
}

TEST(Namespace, LinkLoopsEndInAnError) {
  // The loop goes with the test, however it ends, so that the names are free for the next run.
  struct LoopRemover {
    ~LoopRemover() {
      nt::ObDeleteSymbolicLink(u"\\??\\L1");
      nt::ObDeleteSymbolicLink(u"\\??\\L2");
    }
  } remover;
  // L2 does not exist yet, so a link's target is not resolved when the link is made.
  ASSERT_EQ(STATUS_SUCCESS, nt::ObCreateSymbolicLink(u"\\??\\L1", u"\\??\\L2"));
  ASSERT_EQ(STATUS_SUCCESS, nt::ObCreateSymbolicLink(u"\\??\\L2", u"\\??\\L1"));
  PVOID found = nullptr;
  // Following the links has to stop by itself; the loop is reported as a path not found.
  EXPECT_EQ(STATUS_OBJECT_PATH_NOT_FOUND, nt::ObLookupPath(u"\\??\\L1\\x", &found, nullptr));
}

TEST(Handles, ClosedAndForgedHandlesAreRefused) {
  PVOID obj = ObCreateObject(&TestType, 4);
  HANDLE h;
  ASSERT_EQ(STATUS_SUCCESS, nt::ObInsertHandle(obj, 1, &h));
  PVOID got;
  // The handle was granted access 1 and 2 is asked for. Kernel mode skips the access check, while
  // the same request in user mode is denied below.
  ASSERT_EQ(STATUS_SUCCESS, ObReferenceObjectByHandle(h, 2, nullptr, KernelMode, &got, nullptr));
  ObDereferenceObject(got);
  EXPECT_EQ(STATUS_ACCESS_DENIED, ObReferenceObjectByHandle(h, 2, nullptr, UserMode, &got, nullptr));
  EXPECT_EQ(STATUS_SUCCESS, ZwClose(h));
  EXPECT_EQ(STATUS_INVALID_HANDLE, ZwClose(h));
  // No access is asked for, so only the closed handle can cause the refusal.
  EXPECT_EQ(STATUS_INVALID_HANDLE, ObReferenceObjectByHandle(h, 0, nullptr, KernelMode, &got, nullptr));
  EXPECT_EQ(STATUS_INVALID_HANDLE, ZwClose(reinterpret_cast<HANDLE>(0x12345)));
  // Neither the refused calls nor the second close may have changed the count.
  EXPECT_EQ(1, nt::ObGetReferenceCount(obj));
  ObDereferenceObject(obj);
}

TEST(Handles, AHandleOpenedByPointerFindsTheObjectOnlyAsItsOwnType) {
  PVOID obj = ObCreateObject(&TestType, 4);
  auto* testType = reinterpret_cast<POBJECT_TYPE>(&TestType);
  HANDLE h;
  EXPECT_EQ(STATUS_OBJECT_TYPE_MISMATCH, ObOpenObjectByPointer(obj, 0, nullptr, 1, *IoFileObjectType, KernelMode, &h));
  ASSERT_EQ(STATUS_SUCCESS, ObOpenObjectByPointer(obj, 0, nullptr, 1, testType, KernelMode, &h));
  EXPECT_EQ(2, nt::ObGetReferenceCount(obj)) << "the handle holds a reference of its own";
  PVOID got = nullptr;
  // With no access asked for, the wrong type is the only reason to refuse, and the output must
  // stay null.
  EXPECT_EQ(STATUS_OBJECT_TYPE_MISMATCH, ObReferenceObjectByHandle(h, 0, *IoFileObjectType, UserMode, &got, nullptr));
  EXPECT_EQ(nullptr, got);
  ASSERT_EQ(STATUS_SUCCESS, ObReferenceObjectByHandle(h, 1, testType, UserMode, &got, nullptr));
  EXPECT_EQ(obj, got);
  ObDereferenceObject(got);
  EXPECT_EQ(STATUS_SUCCESS, ZwClose(h));
  EXPECT_EQ(1, nt::ObGetReferenceCount(obj));
  ObDereferenceObject(obj);
}

}  // namespace
