// The least a C++ program of the project does: a main that makes a std::string, linked
// with the same libraries as Quintarr. bench/compare counts Quintarr's start-up as the
// system calls of a one-user run beyond this program's.

#include <string>

int main(int argc, char**) {
  const std::string text(static_cast<size_t>(argc), 'x');
  return text.size() == 1 ? 0 : 1;
}
