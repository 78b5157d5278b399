// make_bench_bbs DIR COUNT: writes the benchmark BBS of bench/compare into DIR, an
// existing empty directory, which becomes both the system and the main directory.
//
// MWORK\USERS.DAT holds COUNT users, every one of them a user that a delete pass with
// the defaults (365 0 40) deletes: a level from 1 to 39, a last call of 01/01/90, not
// deleted and not locked out. Their unused flag bits and reserved tails are zero, so
// that the undelete pass that follows gives back the file's first bytes exactly. Some
// of the BBS's own flag bits and the opaque bytes vary from user to user, so that a
// comparison shows they are kept. The other files of MWORK are empty; SYSDAT1.DAT holds
// one record.

#include <sys/stat.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "datafile/records.h"

namespace {

bool fail(const std::string& what) {
  std::fprintf(stderr, "make_bench_bbs: %s: %s\n", what.c_str(), std::strerror(errno));
  return false;
}

// Writes count records that make(i, record) fills, i from 0, to a new file.
template <typename T, typename Make>
bool writeFile(const std::string& path, long count, Make make) {
  FILE* file = std::fopen(path.c_str(), "wbx");
  if (!file) return fail(path);
  bool written = true;
  for (long i = 0; i < count && written; ++i) {
    T record{};
    make(i, record);
    written = std::fwrite(&record, sizeof record, 1, file) == 1;
  }
  if (std::fclose(file) != 0) written = false;
  return written || fail(path);
}

bool writeEmptyFile(const std::string& path) {
  return writeFile<USERSSUPFILES>(path, 0, [](long, USERSSUPFILES&) {});
}

void makeUser(long i, USERSDATA& user) {
  std::snprintf(user.name, sizeof user.name, "Bench Caller %ld", i + 1);
  std::snprintf(user.lastCall, sizeof user.lastCall, "01/01/90");
  user.securityLevel = static_cast<int16_t>(1 + i % 39);
  for (size_t k = 0; k < sizeof user.opaque410; ++k) user.opaque410[k] = static_cast<uint8_t>(i * 7 + k * 3 + 1);
  user.number448 = static_cast<int32_t>(i);
  for (size_t k = 0; k < sizeof user.opaque452; ++k) user.opaque452[k] = static_cast<uint8_t>(0xA0 + i + k);
  // Bits 2-9 of the flags belong to the BBS; a write-back keeps them.
  user.flags[0] = static_cast<uint8_t>((i % 16) << 2);
  user.flags[1] = static_cast<uint8_t>(i % 4);
}

}  // namespace

int main(int argc, char** argv) {
  char* end = nullptr;
  const long count = argc == 3 ? std::strtol(argv[2], &end, 10) : -1;
  if (argc != 3 || *end != '\0' || count < 0 || count > INT_MAX) {
    std::fprintf(stderr, "usage: make_bench_bbs DIR COUNT\n");
    return 2;
  }
  char resolved[PATH_MAX];
  if (!realpath(argv[1], resolved)) {
    fail(argv[1]);
    return 1;
  }
  const std::string root = resolved;
  std::string mainDirectory = root;
  for (char& c : mainDirectory)
    if (c == '/') c = '\\';
  if (mainDirectory.size() >= sizeof SYSDAT2DATA::mainDirectory) {
    std::fprintf(stderr, "make_bench_bbs: %s is longer than the %zu characters of SYSDAT2.DAT\n", root.c_str(),
                 sizeof SYSDAT2DATA::mainDirectory - 1);
    return 2;
  }
  const std::string work = root + "/MWORK";
  if (mkdir(work.c_str(), 0755) != 0) {
    fail(work);
    return 1;
  }

  const bool written =
      writeFile<SYSDAT2DATA>(
          root + "/SYSDAT2.DAT", 1,
          [&](long, SYSDAT2DATA& r) { std::memcpy(r.mainDirectory, mainDirectory.data(), mainDirectory.size()); }) &&
      writeFile<SYSDAT1DATA>(root + "/SYSDAT1.DAT", 1,
                             [](long, SYSDAT1DATA& r) {
                               std::snprintf(r.bbsName, sizeof r.bbsName, "Quintarr Bench BBS");
                               r.nodeCount = 4;
                             }) &&
      writeFile<USERSDATA>(work + "/USERS.DAT", count, makeUser) && writeEmptyFile(work + "/USERS.IDX") &&
      writeEmptyFile(work + "/ALIAS.IDX") && writeEmptyFile(work + "/USERS.SPM") &&
      writeEmptyFile(work + "/USERS.SPF") && writeEmptyFile(work + "/MCONF.DAT") && writeEmptyFile(work + "/FAREA.DAT");
  return written ? 0 : 1;
}
