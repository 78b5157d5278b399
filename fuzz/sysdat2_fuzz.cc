// A SYSDAT2.DAT record through the main directory it names, the paths joined under that
// directory, and their mapping to the host.
//
// Input: the 256-byte record (a shorter input is padded with zero bytes, a longer one
// cut).
//
// Properties: the main directory is the field's text up to its NUL, at most 80
// characters, and bytes 80-255 never change it (the record sits in a heap block of
// exactly its size with bytes 81-255 poisoned, so reading past the 81-byte field is an
// AddressSanitizer finding); every path the program joins is exactly the main
// directory, one backslash unless it already ends in one, and the relative name, so
// that it names nothing outside the main directory's tree that the directory text does
// not name itself; and opened on the host from a current directory that holds nothing,
// a path that neither starts at the root (a separator or a drive) nor climbs out with
// ".." finds no file.
//
// The opens run with no QUINTARR_DRIVE_ variable set and read-only: they create nothing.

#include <fcntl.h>
#include <sanitizer/asan_interface.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "datafile/directories.h"
#include "datafile/records.h"
#include "fuzz/fuzz_check.h"
#include "paths/dos_path.h"

namespace {

constexpr size_t kRecordSize = 256;
constexpr size_t kFieldSize = 81;    // the main directory field, with room for its NUL
constexpr size_t kLongestText = 80;  // characters of it that count

// Every name the program joins to the main directory.
constexpr const char* relativeNames[] = {
    "SYSDAT1.DAT",      "MWORK\\USERS.DAT", "MWORK\\USERS.IDX", "MWORK\\ALIAS.IDX",
    "MWORK\\USERS.SPM", "MWORK\\USERS.SPF", "MWORK\\MCONF.DAT", "MWORK\\FAREA.DAT",
};

// The empty directory that relative paths are mapped in, and the directory the run
// started in, which libFuzzer's own relative paths (corpus, artifacts) need.
int emptyDirectory = -1;
int startDirectory = -1;

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool hasDrive(std::string_view path) { return path.size() >= 2 && isAsciiLetter(path[0]) && path[1] == ':'; }

// The non-empty components of a path, split at every character for which `separates`.
template <typename Separates>
std::vector<std::string_view> components(std::string_view path, Separates separates) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || separates(path[i])) {
      if (i > start) parts.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// The main directory as the field gives it, read here by offset.
std::string modelMainDirectory(const uint8_t* record) {
  const char* field = reinterpret_cast<const char*>(record);
  size_t length = 0;
  while (length < kLongestText && field[length] != '\0') ++length;
  return std::string(field, length);
}

// mainDirectoryOf with everything past the 81-byte field made unreadable.
std::string guardedMainDirectory(SYSDAT2DATA& record) {
  uint8_t* past = reinterpret_cast<uint8_t*>(&record) + kFieldSize;
  ASAN_POISON_MEMORY_REGION(past, kRecordSize - kFieldSize);
  std::string directory = mainDirectoryOf(record);
  ASAN_UNPOISON_MEMORY_REGION(past, kRecordSize - kFieldSize);
  return directory;
}

// The DOS path opened read-only, never creating, from a current directory that was
// removed and so lists nothing: a relative path that does not climb out with ".." can
// find nothing there, and no open may leave a descriptor behind.
void checkPathOpen(const std::string& dosPath) {
  if (::fchdir(emptyDirectory) != 0) std::abort();
  const PathOpen opened = openDosPath(dosPath, OpenIntent::kReadOnly);
  if (::fchdir(startDirectory) != 0) std::abort();
  if (opened.fd >= 0) ::close(opened.fd);
  const bool fromRoot = !dosPath.empty() && (isSeparator(dosPath[0]) || hasDrive(dosPath));
  bool climbs = false;
  for (const std::string_view part : components(dosPath, isSeparator)) climbs = climbs || part == "..";
  FUZZ_REQUIRE(fromRoot || climbs || opened.fd < 0, "%s opened a file in a directory that holds none",
               quoted(dosPath).c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Drive letters map to the host root.
  for (char drive = 'A'; drive <= 'Z'; ++drive) {
    const std::string variable = std::string("QUINTARR_DRIVE_") + drive;
    ::unsetenv(variable.c_str());
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quintarr-fuzz.XXXXXX";
  // Removed as soon as it is open: the descriptor still enters it, it lists no entry,
  // nothing can be created in it, and no run, not even a crashing one, leaves it behind.
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("sysdat2 fuzz target: temporary directory");
    std::abort();
  }
  emptyDirectory = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ::rmdir(pattern.c_str());
  startDirectory = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (emptyDirectory < 0 || startDirectory < 0) {
    std::perror("sysdat2 fuzz target: directories");
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t original[kRecordSize] = {};
  std::memcpy(original, data, size < kRecordSize ? size : kRecordSize);

  const auto record = std::make_unique<SYSDAT2DATA>();
  std::memcpy(record.get(), original, kRecordSize);
  const std::string directory = guardedMainDirectory(*record);
  const std::string expected = modelMainDirectory(original);
  FUZZ_REQUIRE(directory == expected, "main directory %s, field says %s", quoted(directory).c_str(),
               quoted(expected).c_str());

  // Every byte from 80 on changed, the NULs among them included.
  auto* bytes = reinterpret_cast<uint8_t*>(record.get());
  for (size_t i = kLongestText; i < kRecordSize; ++i) bytes[i] = static_cast<uint8_t>(~bytes[i]);
  const std::string changed = guardedMainDirectory(*record);
  FUZZ_REQUIRE(changed == directory, "main directory %s became %s with bytes 80-255 changed", quoted(directory).c_str(),
               quoted(changed).c_str());

  const bool endsInBackslash = !directory.empty() && directory.back() == '\\';
  for (const char* name : relativeNames) {
    const std::string path = makePath(directory, name);
    const std::string joined = directory + (endsInBackslash ? "" : "\\") + name;
    FUZZ_REQUIRE(path == joined, "%s and %s joined as %s", quoted(directory).c_str(), name, quoted(path).c_str());
    checkPathOpen(path);
  }
  return 0;
}
