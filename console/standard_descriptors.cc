#include "console/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include "host/host.h"

void openClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (host.isOpen(fd)) continue;
    // The lower descriptors are open by now, so an open gives fd itself.
    int opened = host.open(AT_FDCWD, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    if (opened < 0) opened = host.open(AT_FDCWD, "/", O_PATH | O_DIRECTORY, 0);
    if (opened >= 0 && opened != fd) {
      host.duplicateTo(opened, fd);
      host.close(opened);
    }
  }
}
