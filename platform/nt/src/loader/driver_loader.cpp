// Loading driver images: shared objects with an extern "C" DriverEntry, each mapped from a
// private copy of its file.
#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <cstring>

#include <nt/loader.h>

#include "loader/driver_image_copy.h"
#include "io/io_internal.h"

namespace nt {
namespace {

struct ImageExtent {
  ElfW(Addr) Base;
  uintptr_t Start = 0;
  uintptr_t End = 0;
};

int FindExtent(struct dl_phdr_info* Info, size_t, void* Data) {
  auto* e = static_cast<ImageExtent*>(Data);
  if (Info->dlpi_addr != e->Base) return 0;
  for (int i = 0; i < Info->dlpi_phnum; ++i) {
    const auto& ph = Info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    uintptr_t lo = Info->dlpi_addr + ph.p_vaddr;
    uintptr_t hi = lo + ph.p_memsz;
    if (!e->Start || lo < e->Start) e->Start = lo;
    if (hi > e->End) e->End = hi;
  }
  return 1;
}

// DriverEntry of the image itself, not one that a library it links happens to export.
PDRIVER_INITIALIZE FindEntry(void* Image, ImageExtent* Extent) {
  link_map* map = nullptr;
  if (dlinfo(Image, RTLD_DI_LINKMAP, &map) != 0 || !map) return nullptr;
  void* sym = dlsym(Image, "DriverEntry");
  if (!sym) return nullptr;
  Extent->Base = map->l_addr;
  dl_iterate_phdr(FindExtent, Extent);
  if (!Extent->Start || reinterpret_cast<uintptr_t>(sym) < Extent->Start ||
      reinterpret_cast<uintptr_t>(sym) >= Extent->End)
    return nullptr;
  return reinterpret_cast<PDRIVER_INITIALIZE>(sym);
}

}  // namespace
}  // namespace nt

using namespace nt;

NTKERNELAPI NTSTATUS NtLoadDriverImage(const char* ImagePath, PCWSTR ServiceName,
                                       PCWSTR RegistryPath, PDRIVER_OBJECT* DriverObject) {
  std::u16string service, registry;
  if (!ImagePath || !*ImagePath || !DriverObject) return STATUS_INVALID_PARAMETER;
  *DriverObject = nullptr;
  if (!IoCheckedString(ServiceName, &service)) return STATUS_OBJECT_NAME_INVALID;
  if (RegistryPath && !IoCheckedString(RegistryPath, &registry)) return STATUS_OBJECT_NAME_INVALID;
  if (IoFindDriverObject(service)) return STATUS_OBJECT_NAME_COLLISION;

  // A file the process has mapped already (a library linked by name) is used as it is: a copy
  // would be a second instance with globals of its own.
  void* image = dlopen(ImagePath, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (!image) {
    std::string copy, error;
    if (!PrivateDriverCopy(ImagePath, &copy, &error)) {
      std::fprintf(stderr, "ntoskrnl: cannot copy driver %s: %s\n", ImagePath, error.c_str());
      return STATUS_DRIVER_UNABLE_TO_LOAD;
    }
    image = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  if (!image) {
    std::fprintf(stderr, "ntoskrnl: cannot load driver %s: %s\n", ImagePath, dlerror());
    return STATUS_DRIVER_UNABLE_TO_LOAD;
  }
  ImageExtent extent;
  PDRIVER_INITIALIZE entry = FindEntry(image, &extent);
  if (!entry) {
    std::fprintf(stderr, "ntoskrnl: driver %s has no DriverEntry\n", ImagePath);
    dlclose(image);
    return STATUS_DRIVER_UNABLE_TO_LOAD;
  }
  PDRIVER_OBJECT drv;
  NTSTATUS s = IoCreateDriverObject(u"\\Driver\\" + service, service, registry, entry, image,
                                    reinterpret_cast<PVOID>(extent.Start),
                                    static_cast<ULONG>(extent.End - extent.Start), &drv);
  if (!NT_SUCCESS(s)) {
    dlclose(image);
    return s;
  }
  drv->Flags |= DRVO_LEGACY_DRIVER;
  *DriverObject = drv;
  return s;
}

NTKERNELAPI NTSTATUS NtUnloadDriverImage(PCWSTR ServiceName) {
  std::u16string service;
  if (!IoCheckedString(ServiceName, &service)) return STATUS_OBJECT_NAME_INVALID;
  PDRIVER_OBJECT drv = IoFindDriverObject(service);
  if (!drv) return STATUS_OBJECT_NAME_NOT_FOUND;
  if (!drv->DriverUnload) return STATUS_INVALID_DEVICE_REQUEST;
  drv->Flags |= DRVO_UNLOAD_INVOKED;
  drv->DriverUnload(drv);
  PVOID image = IoDriverImage(drv);
  bool devicesLeft;
  {
    std::lock_guard<std::mutex> g(IoLock());
    devicesLeft = drv->DeviceObject != nullptr;
  }
  IoForgetDriver(drv);
  // Code of a device that still exists may yet be called: then the image stays.
  if (image && !devicesLeft) dlclose(image);
  return STATUS_SUCCESS;
}
