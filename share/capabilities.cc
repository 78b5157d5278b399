#include "share/capabilities.h"

#if defined(__linux__)
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

#if defined(__linux__)
constexpr uint64_t bit(int capability) { return uint64_t{1} << capability; }

uint64_t joined(uint32_t low, uint32_t high) { return static_cast<uint64_t>(high) << 32 | low; }
#endif

}  // namespace

std::optional<CapabilitySets> capabilitySets(bool ambient) {
  CapabilitySets sets;
#if defined(__linux__)
  struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  struct __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return std::nullopt;
  sets.effective = joined(data[0].effective, data[1].effective);
  sets.permitted = joined(data[0].permitted, data[1].permitted);
  sets.inheritable = joined(data[0].inheritable, data[1].inheritable);
  // The ambient set is asked one capability at a time, up to the first the kernel does
  // not know; a kernel without ambient capabilities refuses the first, and has none.
  for (int capability = 0; ambient && capability < 64; ++capability) {
    const int set = ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, capability, 0, 0);
    if (set < 0) break;
    if (set == 1) sets.ambient |= bit(capability);
  }
#else
  static_cast<void>(ambient);
#endif
  return sets;
}

bool overridesFileModes(const CapabilitySets& sets) {
#if defined(__linux__)
  return (sets.effective & (bit(CAP_DAC_OVERRIDE) | bit(CAP_DAC_READ_SEARCH))) != 0;
#else
  static_cast<void>(sets);
  return false;
#endif
}
