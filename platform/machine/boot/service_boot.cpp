/*
 * Reads the Services key into entries, keeps the drivers that start with the system, sorts them
 * and loads them one after another. BootServices pairs each entry with the status of its load, so
 * the caller can see which drivers failed.
 */
#include "boot/service_boot.h"

#include <nt/loader.h>

#include <algorithm>

#include "boot/host_paths.h"
#include "boot/registry_key.h"
#include "ob/object.h"

static const char16_t kServices[] = u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services";
static const char16_t kGroupOrder[] =
    u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Control\\ServiceGroupOrder";

std::vector<ServiceEntry> ServicesInStartOrder() {
  std::vector<ServiceEntry> services;
  auto root = RegistryKey::Open(kServices);
  if (!root) return services;
  for (const auto& name : root->SubkeyNames()) {
    auto key = RegistryKey::Open(std::u16string(kServices) + u"\\" + name);
    if (!key) continue;
    ServiceEntry s;
    s.Name = name;
    // A missing Start reads as 4 and a missing Type as 0; either one keeps the service out of the
    // list.
    s.Start = key->Dword(u"Start").value_or(4);
    s.Type = key->Dword(u"Type").value_or(0);
    s.Group = key->String(u"Group").value_or(u"");
    // The largest value puts a driver without a tag behind the tagged ones of its group.
    s.Tag = key->Dword(u"Tag").value_or(0xFFFFFFFF);
    s.ImagePath = key->String(u"ImagePath").value_or(u"System32\\DRIVERS\\" + name + u".sys");
    // Kernel drivers (1) and file-system drivers (2) that start with the system.
    if (s.Start <= 2 && (s.Type == 1 || s.Type == 2)) services.push_back(s);
  }
  std::vector<std::u16string> order;
  if (auto key = RegistryKey::Open(kGroupOrder)) order = key->MultiString(u"List");
  // With three groups listed the ranks are 0 to 2, and a group that is not listed, or none at all,
  // gets 3.
  auto rank = [&](const std::u16string& group) -> size_t {
    for (size_t i = 0; i < order.size(); ++i)
      if (nt::Upcase(order[i]) == nt::Upcase(group)) return i;
    return order.size();
  };
  // The start type outweighs the group: an ungrouped driver with Start 0 comes before one with
  // Start 1 in the first group.
  std::stable_sort(services.begin(), services.end(), [&](const ServiceEntry& a, const ServiceEntry& b) {
    if (a.Start != b.Start) return a.Start < b.Start;
    size_t ra = rank(a.Group), rb = rank(b.Group);
    if (ra != rb) return ra < rb;
    if (a.Tag != b.Tag) return a.Tag < b.Tag;
    return nt::Upcase(a.Name) < nt::Upcase(b.Name);
  });
  return services;
}

std::vector<BootResult> BootServices() {
  std::vector<BootResult> results;
  for (const auto& service : ServicesInStartOrder()) {
    // This status stands when no image is found on the host; the loader is then not called.
    NTSTATUS status = STATUS_OBJECT_NAME_NOT_FOUND;
    auto image = ImagePathToHost(service.ImagePath);
    if (!image.empty()) {
      std::u16string registryPath = std::u16string(kServices) + u"\\" + service.Name;
      PDRIVER_OBJECT driver = nullptr;
      status = NtLoadDriverImage(image.c_str(), service.Name.c_str(), registryPath.c_str(), &driver);
    }
    results.push_back({service, status});
  }
  return results;
}
