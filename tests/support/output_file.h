#pragma once

// A file that a started program writes its standard output or error to, read back by
// the test whenever it looks.

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "tests/support/temp_dir.h"

class Capture {
 public:
  explicit Capture(std::string path)
      : path_(std::move(path)), fd_(::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666)) {}
  ~Capture() { ::close(fd_); }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  int fd() const { return fd_; }
  std::string text() const { return readFile(path_); }

 private:
  std::string path_;
  int fd_;
};
