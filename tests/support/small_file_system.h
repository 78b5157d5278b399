#pragma once

// A tmpfs mounted at a fresh directory for a test that needs a file system that fills up,
// unmounted at destruction. Mounting needs root: mounted() says whether it was.

#include <sys/mount.h>

#include <string>

#include "tests/support/temp_dir.h"

class SmallFileSystem {
 public:
  // `options` as mount(8) takes them for a tmpfs ("size=64k").
  explicit SmallFileSystem(const std::string& options = "size=64k") {
    // Root's alone to write: a tmpfs is made 1777, which a run as root refuses as a
    // system directory.
    const std::string rootsAlone = options + ",mode=0755";
    mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, rootsAlone.c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  bool mounted() const { return mounted_; }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_{false};
  bool mounted_ = false;
};
