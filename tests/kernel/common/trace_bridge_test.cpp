// The trace bridge binds the diagnostics table only at a window creation, the volume-text client
// reaches the provider once it is published, and a driver that links the bridge keeps its names
// (and so its binding) to itself.
#include <gtest/gtest.h>
#include <diag_service.h>
#include <dlfcn.h>
#include <ntddk.h>
#include <runtime/notify.h>
#include <trace_bridge.h>
#include <zevrtl.h>

#include <cstdarg>
#include <string>
#include <vector>

namespace {

// A channel that records what reaches it.
std::vector<std::string> calls;
ULONG FakeCreate(const CHAR* Name) {
  calls.push_back(std::string("create ") + Name);
  return 77;
}
VOID FakeDelete(ULONG W) { calls.push_back("delete " + std::to_string(W)); }
VOID FakeTrim(ULONG W, ULONG N) { calls.push_back("trim " + std::to_string(W) + " " + std::to_string(N)); }
VOID FakeText(ULONG W, const CHAR* T) { calls.push_back("text " + std::to_string(W) + " " + T); }
VOID FakeChar(ULONG W, ULONG C) { calls.push_back("char " + std::to_string(W) + " " + std::to_string(C)); }
VOID FakeHex(ULONG W, ULONG V) { calls.push_back("hex " + std::to_string(W) + " " + std::to_string(V)); }
VOID FakeNop(ULONG, ULONG, ULONG) {}
// Renders as the channel does ("I64" is the channel's 64-bit size prefix).
VOID FakePrintf(ULONG W, const CHAR* Format, ...) {
  std::string format = Format;
  for (size_t at; (at = format.find("I64")) != std::string::npos;) format.replace(at, 3, "ll");
  char text[256];
  va_list l;
  va_start(l, Format);
  vsnprintf(text, sizeof text, format.c_str(), l);
  va_end(l);
  calls.push_back("printf " + std::to_string(W) + " " + text);
}
VOID FakeWide(ULONG W, const WCHAR*) { calls.push_back("wide " + std::to_string(W)); }

const DiagService channel = {DIAG_INTERFACE_VERSION, FakeCreate, FakeDelete, FakeTrim, FakeText,
                             FakeChar, FakeHex, FakeHex, FakeHex, FakeHex, FakeNop, FakeNop,
                             FakePrintf, FakeWide, FakeChar};

ULONG ProviderText(ULONG Id, WCHAR* Buffer, ULONG Size) {
  std::u16string text = Id == 105 ? u"Volume" : u"";
  if (text.empty() || text.size() + 1 > Size) return 0;
  std::copy(text.begin(), text.end(), Buffer);
  Buffer[text.size()] = 0;
  return 1;
}
VolumeTextProvider provider = {0, ProviderText};

// The system properties live in the runtime driver, which must have started.
void StartRuntime() {
  if (SetSystemProperty("trace test", 1)) return;
  void* image = dlopen("ZEVRTL_M.sys", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(nullptr, image);
  auto entry = reinterpret_cast<PDRIVER_INITIALIZE>(dlsym(image, "DriverEntry"));
  ASSERT_NE(nullptr, entry);
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"\\Driver\\ZEVRTL_M");
  IoCreateDriver(&name, entry);
  ASSERT_TRUE(SetSystemProperty("trace test", 1));
}

// Each test starts with neither the channel nor the provider published and the bridge unbound.
struct TraceBridge : ::testing::Test {
  void SetUp() override {
    StartRuntime();
    SetSystemProperty(DIAG_SERVICE_PROPERTY, 0);
    SetSystemProperty(VOLUME_TEXT_PROPERTY, 0);
    TraceBridgeUnbind();
    calls.clear();
  }
  void TearDown() override {
    SetSystemProperty(DIAG_SERVICE_PROPERTY, 0);
    SetSystemProperty(VOLUME_TEXT_PROPERTY, 0);
    TraceBridgeUnbind();
  }
};

TEST_F(TraceBridge, BindsOnlyAtAWindowCreationAfterTheChannelIsPublished) {
  SystemLockScope lock;
  EXPECT_EQ(0u, TraceCreateWindow("early")) << "no channel yet";
  ASSERT_TRUE(SetSystemProperty(DIAG_SERVICE_PROPERTY, reinterpret_cast<ULONG_PTR>(&channel)));
  TraceWriteText(5, "before any window");
  TraceLine(5, "core line");
  EXPECT_TRUE(calls.empty()) << "writes never bind";

  EXPECT_EQ(77u, TraceCreateWindow("drive E"));
  TraceWriteText(77, "hello");
  TraceWriteChar(77, 'x');
  TraceWriteHexDword(77, 255);
  TraceTrim(77, 3);
  TraceLine(77, "+udf");
  TraceLine(0, "nowhere");
  TracePrintF(77, "%d %s %I64x %%", 1, "s", 0x100000002ULL);
  TraceWriteWideText(77, u"w");
  TraceDeleteWindow(77);
  EXPECT_EQ((std::vector<std::string>{"create drive E", "text 77 hello", "char 77 120",
                                      "hex 77 255", "trim 77 3", "text 77 +udf", "char 77 10",
                                      "printf 77 1 s 100000002 %", "wide 77", "delete 77"}),
            calls);
}

TEST_F(TraceBridge, VolumeTextsComeFromTheProviderOncePublished) {
  SystemLockScope lock;
  WCHAR buffer[16] = u"x";
  EXPECT_EQ(0u, LoadVolumeNameText(0, 105, buffer, 16)) << "no provider yet";
  EXPECT_FALSE(LoadVolumeNameText(105, buffer, 16));
  ASSERT_TRUE(SetSystemProperty(VOLUME_TEXT_PROPERTY, reinterpret_cast<ULONG_PTR>(&provider)));
  EXPECT_EQ(1u, LoadVolumeNameText(0, 105, buffer, 16));
  EXPECT_EQ(std::u16string(u"Volume"), buffer);
  EXPECT_FALSE(LoadVolumeNameText(999, buffer, 16));
  EXPECT_EQ(0u, LoadVolumeNameText(0, 105, buffer, 3)) << "the provider's answer stands";
}

// Were the bridge one export of the core, every driver's calls would reach the core's binding
// (the first definition loaded wins), and a driver could write into a window it never made.
TEST(TraceBridgeLinking, TheCoreKeepsTheBridgeToItself) {
  void* core = dlopen(CORE_DRIVER_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, core) << dlerror();
  EXPECT_NE(nullptr, dlsym(core, "AttachDrive")) << "the core's own exports are there";
  for (const char* name : {"TraceCreateWindow", "TraceWriteText", "TracePrintF", "LoadVolumeNameText"})
    EXPECT_EQ(nullptr, dlsym(core, name)) << name;
  dlclose(core);
}

}  // namespace
