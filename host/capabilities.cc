#include "host/capabilities.h"

#if defined(__linux__)
#include <linux/capability.h>
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <cstring>

#include "host/host.h"

namespace {

#if defined(__linux__)
constexpr uint64_t bit(int capability) { return uint64_t{1} << capability; }
#endif

}  // namespace

std::optional<CapabilitySets> capabilitySets(bool ambient) {
  CapabilitySets sets;
  uint64_t three[3];
  if (host.readCapabilities(three) != 0) return std::nullopt;
  sets.effective = three[0];
  sets.permitted = three[1];
  sets.inheritable = three[2];
#if defined(__linux__)
  // The ambient set is asked one capability at a time, up to the first the kernel does
  // not know; a kernel without ambient capabilities refuses the first, and has none.
  for (int capability = 0; ambient && capability < 64; ++capability) {
    const int set = host.ambientCapabilities(PR_CAP_AMBIENT_IS_SET, capability);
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

bool mayChangeUser(const CapabilitySets& sets) {
#if defined(__linux__)
  return (sets.effective & (bit(CAP_SETUID) | bit(CAP_SETGID))) == (bit(CAP_SETUID) | bit(CAP_SETGID));
#else
  static_cast<void>(sets);
  return true;
#endif
}

std::optional<std::string> dropCapabilities() {
#if defined(__linux__)
  // The ambient set first: the kernel keeps in it only what stays permitted and
  // inheritable, but a kernel without one has nothing to clear.
  if (host.ambientCapabilities(PR_CAP_AMBIENT_CLEAR_ALL, 0) != 0 && errno != EINVAL)
    return std::string("prctl(PR_CAP_AMBIENT_CLEAR_ALL): ") + std::strerror(errno);
#endif
  const uint64_t none[3] = {0, 0, 0};
  if (host.writeCapabilities(none) != 0) return std::string("capset: ") + std::strerror(errno);
  return std::nullopt;
}
