#pragma once

// The capability sets of the process, read from the kernel and given up (capget,
// capset and the ambient set's prctl, through the host table), with no library beyond
// the C one.

#include <cstdint>
#include <optional>
#include <string>

struct CapabilitySets {
  uint64_t effective = 0;
  uint64_t permitted = 0;
  uint64_t inheritable = 0;
  uint64_t ambient = 0;

  bool empty() const { return (effective | permitted | inheritable | ambient) == 0; }
};

// The process's four sets; nothing, with errno set, when the kernel will not tell. A host
// without capabilities has four empty sets. Without `ambient`, the ambient set, which
// the kernel tells one capability at a time, is left unasked (and empty): one call.
std::optional<CapabilitySets> capabilitySets(bool ambient = true);

// Whether the effective set lets the process pass over file modes: CAP_DAC_OVERRIDE
// (read and write anything) or CAP_DAC_READ_SEARCH (read anything).
bool overridesFileModes(const CapabilitySets& sets);

// Whether the effective set lets the process change its user and group ids as it
// pleases: CAP_SETUID and CAP_SETGID both.
bool mayChangeUser(const CapabilitySets& sets);

// Gives up every capability: the ambient set, then the effective, permitted and
// inheritable sets. Nothing when the kernel took it; the failed call and its reason,
// in words, when not. The caller checks what is left (capabilitySets).
std::optional<std::string> dropCapabilities();
