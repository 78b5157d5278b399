#include "paths/create_probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/host.h"

PathError writerOpenRefusal(std::string_view dosPath, int opened, const PathError& failure, bool& created) {
  created = false;
  if (opened >= 0) return writeRefusal(opened, W_OK, true);
  // Only a missing file is created; any other failure is the writer's too.
  if (!isMissing(failure)) return failure;
  const PathLook look = lookAtDosPath(dosPath, OpenIntent::kCreateReadWrite);
  created = look.wouldCreate;
  // Found after all: it appeared since, and the writer would have opened it.
  if (look.failure == PathFailure::kNone && !look.wouldCreate) return failure;
  return look;
}

TextFileProbe textFileProbe(const char* dosName) {
  const PathLook look = lookAtDosPath(dosName, OpenIntent::kWriteText);
  return {look, look.identity, look.fifo, look.mode, look.bytesHeld, look.space};
}
