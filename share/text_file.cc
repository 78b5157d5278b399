#include "share/text_file.h"

#include <algorithm>
#include <fcntl.h>
#include <iterator>

#include "share/dos_path.h"
#include "share/host.h"

namespace {

// The text files open for writing, closed by closeOpenTextFiles at process end. A plain
// array: it must still be there when the exit handlers run.
FILE* openTextFiles[16];

}  // namespace

FILE* openTextFile(const char* dosName) {
  FILE** slot = std::find(std::begin(openTextFiles), std::end(openTextFiles), nullptr);
  if (slot == std::end(openTextFiles)) return nullptr;
  const int fd = host.open(hostPath(dosName).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return nullptr;
  FILE* file = ::fdopen(fd, "wb");
  if (!file) {
    host.close(fd);
    return nullptr;
  }
  *slot = file;
  return file;
}

void closeTextFile(FILE* file) {
  if (!file) return;
  std::replace(std::begin(openTextFiles), std::end(openTextFiles), file,
               static_cast<FILE*>(nullptr));
  std::fclose(file);
}

void closeOpenTextFiles() {
  for (FILE*& file : openTextFiles) {
    if (!file) continue;
    std::fclose(file);
    file = nullptr;
  }
}
