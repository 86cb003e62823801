// Driver objects: creation around a driver's entry point, the list of loaded drivers.
#include <cstdio>
#include <map>
#include <vector>

#include <nt/loader.h>

#include "io/io_internal.h"

namespace nt {

namespace {

// The driver object as the stand-in stores it: the public record, its extension, then what
// only the I/O manager sees.
struct DriverBody {
  // Must stay the first member: IoDriverImage casts a PDRIVER_OBJECT straight back to DriverBody,
  // and the object manager is handed the same address.
  DRIVER_OBJECT Driver;
  DRIVER_EXTENSION Extension;
  // The strings are held by pointer and freed by DeleteDriver; the UNICODE_STRINGs in the driver
  // object and its extension point into them.
  std::u16string* Name;
  std::u16string* Service;
  std::u16string* RegistryPathText;
  // Handed to the driver's entry point. It lives in the body, so it stays valid as long as the
  // driver object does.
  UNICODE_STRING RegistryPath;
  PVOID Image;
};

char16_t hardwareDatabaseText[] = u"\\REGISTRY\\MACHINE\\HARDWARE\\DESCRIPTION\\SYSTEM";
// Length leaves out the terminating null and MaximumLength includes it. Driver objects made here
// share this one string.
UNICODE_STRING hardwareDatabase = {sizeof(hardwareDatabaseText) - sizeof(WCHAR),
                                   sizeof(hardwareDatabaseText), hardwareDatabaseText};

// Loaded drivers by upcased service name.
std::map<std::u16string, PDRIVER_OBJECT>& Drivers() {
  // Allocated once and never destroyed, so lookups still work while the process exits.
  static auto* m = new std::map<std::u16string, PDRIVER_OBJECT>;
  return *m;
}

LONG builtinCounter = 0;

// Runs when the last reference to a driver object goes. By then the name and list entry must
// already be gone, which IoForgetDriver sees to.
void DeleteDriver(PVOID Body) {
  auto* b = static_cast<DriverBody*>(Body);
  delete b->Name;
  delete b->Service;
  delete b->RegistryPathText;
}

// S borrows Text's storage, so Text must outlive S and not be modified. Lengths are in bytes:
// "abc" gives Length 6 and MaximumLength 8.
void SetString(UNICODE_STRING* S, std::u16string* Text) {
  S->Buffer = Text->data();
  S->Length = static_cast<USHORT>(Text->size() * sizeof(WCHAR));
  S->MaximumLength = static_cast<USHORT>(S->Length + sizeof(WCHAR));
}

// A backslash is refused because the name is used as a single component of the services key path.
bool ValidServiceName(const std::u16string& S) {
  return !S.empty() && S.size() <= 255 && S.find(u'\\') == std::u16string::npos;
}

const std::u16string kServicesKey = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\";

}  // namespace

ObjectType DriverObjectType = {"Driver", DeleteDriver, nullptr};

// Default dispatch routine. It completes the IRP itself, so a request for a function the driver
// does not handle still finishes.
NTSTATUS IoInvalidDeviceRequest(PDEVICE_OBJECT, PIRP Irp) {
  Irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
  Irp->IoStatus.Information = 0;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  return STATUS_INVALID_DEVICE_REQUEST;
}

// Creates the object, names it, lists it, then runs the driver's entry point. The creation
// reference stays with the loaded driver until IoForgetDriver drops it. Driver is written only on
// success.
NTSTATUS IoCreateDriverObject(const std::u16string& ObjectName, const std::u16string& ServiceName,
                              const std::u16string& RegistryPath, PDRIVER_INITIALIZE Init,
                              PVOID Image, PVOID ImageStart, ULONG ImageSize,
                              PDRIVER_OBJECT* Driver) {
  if (!ValidServiceName(ServiceName) || RegistryPath.size() > kMaxPathChars / 2)
    return STATUS_OBJECT_NAME_INVALID;
  auto* b = static_cast<DriverBody*>(ObCreateObject(&DriverObjectType, sizeof(DriverBody)));
  if (!b) return STATUS_INSUFFICIENT_RESOURCES;
  PDRIVER_OBJECT drv = &b->Driver;
  drv->Type = IO_TYPE_DRIVER;
  drv->Size = sizeof(DRIVER_OBJECT);
  drv->DriverStart = ImageStart;
  drv->DriverSize = ImageSize;
  drv->DriverSection = Image;
  drv->DriverExtension = &b->Extension;
  drv->HardwareDatabase = &hardwareDatabase;
  drv->DriverInit = Init;
  // Filled before Init runs, so the driver overrides just the functions it supports and no entry
  // is left null.
  for (auto& f : drv->MajorFunction) f = IoInvalidDeviceRequest;
  b->Extension.DriverObject = drv;
  b->Name = new std::u16string(ObjectName);
  b->Service = new std::u16string(ServiceName);
  b->RegistryPathText = new std::u16string(RegistryPath);
  b->Image = Image;
  SetString(&drv->DriverName, b->Name);
  SetString(&b->Extension.ServiceKeyName, b->Service);
  SetString(&b->RegistryPath, b->RegistryPathText);

  NTSTATUS s = ObInsertName(ObjectName, drv);
  if (!NT_SUCCESS(s)) {
    // DeleteDriver frees the strings, so dropping the creation reference is the whole undo at this
    // point.
    ObDereferenceObject(drv);
    return s;
  }
  {
    std::lock_guard<std::mutex> g(IoLock());
    auto key = Upcase(ServiceName);
    // The check and the insertion share one hold of the lock, so two loads of the same service
    // can't both pass. Keys are upcased: "Foo" collides with "FOO".
    if (Drivers().count(key)) {
      s = STATUS_OBJECT_NAME_COLLISION;
    } else {
      Drivers()[key] = drv;
    }
  }
  if (!NT_SUCCESS(s)) {
    ObRemoveName(drv);
    ObDereferenceObject(drv);
    return s;
  }

  // Called without IoLock held: the lock is a std::mutex, which is not recursive, and the entry
  // point may call routines that take it, such as IoFindDriverObject.
  s = Init(drv, &b->RegistryPath);
  if (!NT_SUCCESS(s)) {
    // Nothing of a driver that failed to start stays behind.
    while (drv->DeviceObject) IoDeleteDevice(drv->DeviceObject);
    IoForgetDriver(drv);
    return s;
  }
  {
    // Devices made during initialisation become openable once it has succeeded.
    std::lock_guard<std::mutex> g(IoLock());
    // AdmitOpen refuses devices that still carry this flag.
    for (PDEVICE_OBJECT d = drv->DeviceObject; d; d = d->NextDevice) d->Flags &= ~DO_DEVICE_INITIALIZING;
    drv->Flags |= DRVO_INITIALIZED;
  }
  *Driver = drv;
  return s;
}

// No reference is taken for the caller: the pointer is good only while the driver stays loaded.
PDRIVER_OBJECT IoFindDriverObject(const std::u16string& ServiceName) {
  std::lock_guard<std::mutex> g(IoLock());
  auto it = Drivers().find(Upcase(ServiceName));
  return it == Drivers().end() ? nullptr : it->second;
}

PVOID IoDriverImage(PDRIVER_OBJECT Driver) { return reinterpret_cast<DriverBody*>(Driver)->Image; }

// Undoes what loading set up: the list entry, the object name and the creation reference. The
// entry is found by pointer, since the map is keyed by service name. Delete the driver's devices
// before calling this.
VOID IoForgetDriver(PDRIVER_OBJECT Driver) {
  {
    std::lock_guard<std::mutex> g(IoLock());
    auto& m = Drivers();
    for (auto it = m.begin(); it != m.end(); ++it) {
      if (it->second == Driver) {
        m.erase(it);
        break;
      }
    }
  }
  ObRemoveName(Driver);
  ObDereferenceObject(Driver);
}

}  // namespace nt

using namespace nt;

// Runs an entry point that has no loaded image. A null DriverName gets a generated name, starting
// with \Driver\Builtin1.
NTKERNELAPI NTSTATUS IoCreateDriver(PUNICODE_STRING DriverName,
                                    PDRIVER_INITIALIZE InitializationFunction) {
  if (!InitializationFunction) return STATUS_INVALID_PARAMETER;
  std::u16string name;
  if (DriverName) {
    if (!IoCheckedString(DriverName, &name) || name.empty()) return STATUS_OBJECT_NAME_INVALID;
  } else {
    LONG n = __atomic_add_fetch(&builtinCounter, 1, __ATOMIC_SEQ_CST);
    name = u"\\Driver\\Builtin" + Widen(std::to_string(n));
  }
  size_t slash = name.rfind(u'\\');
  // At least two components are needed. "\Driver\Foo" has its last backslash at 7 and yields
  // service "Foo"; "\Foo" has it at 0 and is refused. An empty last component, as in "\Driver\",
  // is caught later by ValidServiceName.
  if (name[0] != u'\\' || slash == 0 || slash == std::u16string::npos) return STATUS_OBJECT_NAME_INVALID;
  std::u16string service = name.substr(slash + 1);
  PDRIVER_OBJECT drv;
  NTSTATUS s = IoCreateDriverObject(name, service, kServicesKey + service, InitializationFunction,
                                    nullptr, nullptr, 0, &drv);
  // Set after the entry point has returned, so the driver does not see this flag during its own
  // initialisation.
  if (NT_SUCCESS(s)) drv->Flags |= DRVO_BUILTIN_DRIVER;
  return s;
}

// Devices go first, while the driver object they belong to still exists. The loop relies on
// IoDeleteDevice unlinking the head of the list.
NTKERNELAPI VOID IoDeleteDriver(PDRIVER_OBJECT DriverObject) {
  if (!DriverObject) return;
  while (DriverObject->DeviceObject) IoDeleteDevice(DriverObject->DeviceObject);
  IoForgetDriver(DriverObject);
}

// Returns null for an unusable name as well as for an unknown driver. The pointer carries no
// reference.
NTKERNELAPI PDRIVER_OBJECT NtFindDriver(PCWSTR ServiceName) {
  std::u16string name;
  if (!IoCheckedString(ServiceName, &name)) return nullptr;
  return IoFindDriverObject(name);
}
