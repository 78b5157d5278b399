// make_sample_bbs DIR: writes a small sample BBS into DIR for trying Quintarr out.
//
// DIR becomes both the system directory (SYSDAT2.DAT) and the main directory
// (SYSDAT1.DAT and MWORK with every file that Quintarr's start-up opens). The user file
// holds a few dozen users chosen so that one run with the defaults meets every outcome:
// recent and old callers, blank and invalid last calls, locked-out and already deleted
// users, levels on both sides of the window and on its edges, accented code page 437
// names, an empty name, and bytes that a write-back must clear.
//
// Last calls are dated relative to today in the local time of TZ, as Quintarr reckons
// it, so the sample behaves the same whenever it is made. The generator is not a BBS
// node: it takes no locks and refuses to write over any file that already exists, so it
// cannot damage a real BBS by mistake.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "datafile/records.h"
#include "text/local_time.h"
#include "tools/help_and_version.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// SYSDAT2DATA::mainDirectory holds at most this many characters.
constexpr size_t kMainDirectoryLimit = sizeof(SYSDAT2DATA::mainDirectory) - 1;

// Bits 2-9 of USERSDATA::flags: the BBS's own flags, which Quintarr keeps.
constexpr uint8_t kBbsFlagsLow = 0x3C;   // bits 2-5 in byte 0
constexpr uint8_t kBbsFlagsHigh = 0x03;  // bits 8-9 in byte 1

// What one sample user looks like before it is laid out as a record.
struct SampleUser {
  const char* name;
  int daysAgo;           // last call this many days before today, or -1 to use lastCall
  const char* lastCall;  // the stored text when daysAgo is -1
  int16_t level;
  bool lockedOut;
  bool deleted;
  bool bbsFlags;      // some of flag bits 2-9 set
  bool staleBytes;    // non-zero bits 10-79 of flags and a non-zero reserved tail
  const char* alias;  // entry in ALIAS.IDX, or null
};

// Ordered so that the outcomes of a default run (365 0 40) come out mixed, as on a real
// BBS. Names with bytes above 0x7F are code page 437: 0x82 e acute, 0x81 u umlaut,
// 0x94 o umlaut, 0xA4 n tilde.
const SampleUser kUsers[] = {
    {"Sam Sysop", 0, nullptr, 255, false, false, true, false, "SysOp"},
    {"Alice Archer", 1, nullptr, 20, false, false, false, false, "Night Owl"},
    {"Frank Foster", 366, nullptr, 20, false, false, false, false, nullptr},
    {"Bob Baker", 3, nullptr, 10, false, false, true, false, nullptr},
    {"Leo Lane", -1, "", 10, false, false, false, false, nullptr},
    {"Iris Ito", -1, "06/15/95", 10, false, false, false, false, nullptr},
    {"Rosa Reyes", 1000, nullptr, 0, false, false, false, false, nullptr},
    {"Vic Vance", 900, nullptr, 20, true, false, false, false, nullptr},
    {"Carol Chen", 30, nullptr, 25, false, false, false, false, nullptr},
    {"Ned Nash", -1, "never", 10, false, false, false, false, nullptr},
    {"Xavier Xu", 1200, nullptr, 20, false, true, false, false, nullptr},
    {"Jos\x82 M\x81ller", 700, nullptr, 20, false, false, true, false, nullptr},
    {"Stan Stone", 1000, nullptr, 40, false, false, false, false, nullptr},
    {"Dave Dalton", 180, nullptr, 30, false, false, false, false, "Dial Tone"},
    {"Olga Olsen", -1, "1/15/1995", 10, false, false, false, false, nullptr},
    {"Cleo Cruz", 600, nullptr, 25, false, false, true, true, "Zmodem Queen"},
    {"Gina Gray", 400, nullptr, 39, false, false, false, false, nullptr},
    {"Mia Moore", -1, "        ", 10, false, false, false, false, nullptr},
    {"Wanda West", 10, nullptr, 20, true, false, true, false, nullptr},
    {"Pete Park", -1, "03/04/21", 10, false, false, false, false, nullptr},
    {"Tina Tate", 2000, nullptr, 100, false, false, false, false, nullptr},
    {"Erin Ellis", 364, nullptr, 20, false, false, false, false, nullptr},
    {"Yolanda Young", 5, nullptr, 20, false, true, false, false, nullptr},
    {"", 1100, nullptr, 20, false, false, false, false, nullptr},
    {"Hugo Hale", 800, nullptr, 1, false, false, false, false, nullptr},
    {"Bj\x94rn Nu\xA4"
     "ez",
     2, nullptr, 20, false, false, false, false, "Fjord"},
    {"Uma Underwood", -1, "never", -5, false, false, false, false, nullptr},
    {"Jack Jones", -1, "12/31/99", 15, false, false, false, false, nullptr},
    {"Zack Zimmer", 1500, nullptr, 20, true, true, false, false, nullptr},
    {"Dan Drake", 20, nullptr, 25, false, false, true, true, nullptr},
    {"Quinn Quade", -1, "7-4-98", 12, false, false, false, false, nullptr},
    {"Abe Adler", -1, "05/05/96", 60, false, true, false, false, nullptr},
    {"Kim Kowalski", -1, "01/15/100", 20, false, false, false, false, nullptr},
    {"Eve Evans", -1, "02/30/97", 10, false, false, false, false, nullptr},
    {"Fay Field", 50, nullptr, 30, false, true, true, true, nullptr},
    {"Gus Grant", 0, nullptr, 5, false, false, true, false, nullptr},
};
constexpr size_t kUserCount = sizeof kUsers / sizeof kUsers[0];

// Dates of days before today in local time. Counting back from local noon keeps a whole
// number of days from crossing midnight when daylight saving differs between the two.
class Calendar {
 public:
  Calendar() : zone_(localZone()) {
    const int64_t now = time(nullptr);
    const LocalTime here = localTimeOf(now, zone_);
    noon_ = now - (here.hour * 3600 + here.minute * 60 + here.second) + 12 * 3600;
  }

  // The date daysAgo days before today as the BBS stores it: MM/DD/YY with YY the year
  // less 1900, so 1995 is "95" and 2026 is "126".
  std::string dateDaysAgo(int daysAgo) const {
    const LocalTime day = localTimeOf(noon_ - int64_t{daysAgo} * 86400, zone_);
    char text[32];
    std::snprintf(text, sizeof text, "%02d/%02d/%02d", static_cast<int>(day.month), static_cast<int>(day.day),
                  static_cast<int>(day.year - 1900));
    return text;
  }

 private:
  TimeZone zone_;
  int64_t noon_ = 0;
};

template <size_t N>
void setText(char (&field)[N], const std::string& text) {
  std::snprintf(field, N, "%s", text.c_str());
}

USERSDATA userRecord(const SampleUser& user, size_t index, const Calendar& calendar) {
  USERSDATA record{};
  setText(record.name, user.name);
  setText(record.lastCall, user.daysAgo >= 0 ? calendar.dateDaysAgo(user.daysAgo) : std::string(user.lastCall));
  record.securityLevel = user.level;
  // Opaque ranges get varied bytes, so that a comparison of the file before and after a
  // run shows that Quintarr keeps them.
  for (size_t i = 0; i < sizeof record.opaque410; ++i)
    record.opaque410[i] = static_cast<uint8_t>(index * 7 + i * 3 + 1);
  record.number448 = static_cast<int32_t>(index * 37 + 12);
  for (size_t i = 0; i < sizeof record.opaque452; ++i) record.opaque452[i] = static_cast<uint8_t>(0xA0 + index + i);
  if (user.lockedOut) record.flags[0] |= kLockedOutBit;
  if (user.deleted) record.flags[0] |= kDeletedBit;
  if (user.bbsFlags) {
    record.flags[0] |= kBbsFlagsLow;
    record.flags[1] |= kBbsFlagsHigh;
  }
  if (user.staleBytes) {
    // Left over from another program: bits 10-79 and the tail, which every write-back
    // of the record sets to 0.
    record.flags[1] |= 0xF4;
    for (size_t i = 2; i < sizeof record.flags; ++i) record.flags[i] = static_cast<uint8_t>(0x11 * i);
    static const char kLeftover[] = "leftover bytes of an older BBS version";
    std::memcpy(record.reserved, kLeftover, sizeof kLeftover);
    record.reserved[sizeof record.reserved - 1] = 0xFF;
  }
  return record;
}

SYSDAT1DATA systemRecord() {
  SYSDAT1DATA record{};
  setText(record.bbsName, "Quintarr Sample BBS");
  setText(record.sysopName, "Sam Sysop");
  setText(record.archiveType, "ZIP");
  setText(record.scanCommand, "SCAN.EXE %1 /NOMEM");
  static const char* const kArchivers[][2] = {
      {"ZIP.EXE -j %1 %2", "UNZIP.EXE -o %1 %2"},
      {"ARJ.EXE a %1 %2", "ARJ.EXE e %1 %2"},
      {"LHA.EXE a %1 %2", "LHA.EXE e %1 %2"},
  };
  size_t line = 0;
  for (const auto& pair : kArchivers) {
    setText(record.archiverCommands[line++], pair[0]);
    setText(record.archiverCommands[line++], pair[1]);
  }
  // Eight characters fill the field, so this date stays in the 1900s.
  setText(record.opaqueDate1418, "09/15/94");
  record.nodeCount = 4;
  // A few of the BBS's system flags, all within bits 0-18.
  record.systemFlags[0] = 0x2D;
  record.systemFlags[1] = 0x01;
  record.systemFlags[2] = 0x05;
  return record;
}

USERSINDEX indexRecord(const char* name, size_t userNumber) {
  USERSINDEX record{};
  setText(record.indexedName, name);
  record.userRecord = static_cast<int32_t>(userNumber);
  return record;
}

void printError(const std::string& what) { std::fprintf(stderr, "make_sample_bbs: %s\n", what.c_str()); }

// Writes bytes to a new file; refuses one that already exists.
bool writeNewFile(const std::string& path, const void* bytes, size_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) {
    printError(path + ": " + std::strerror(errno));
    return false;
  }
  const char* next = static_cast<const char*>(bytes);
  size_t left = size;
  while (left > 0) {
    const ssize_t written = write(fd, next, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      printError(path + ": " + std::strerror(errno));
      close(fd);
      return false;
    }
    next += written;
    left -= static_cast<size_t>(written);
  }
  if (close(fd) != 0) {
    printError(path + ": " + std::strerror(errno));
    return false;
  }
  return true;
}

template <typename T>
bool writeRecords(const std::string& path, const std::vector<T>& records) {
  return writeNewFile(path, records.data(), records.size() * sizeof(T));
}

bool makeDirectory(const std::string& path) {
  if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) {
    struct stat status;
    if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return true;
    printError(path + ": not a directory");
    return false;
  }
  printError(path + ": " + std::strerror(errno));
  return false;
}

std::string dosForm(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  if (answeredHelpOrVersion(argc, argv, "make_sample_bbs",
                            "usage: make_sample_bbs DIR\n"
                            "Writes a small sample BBS into DIR for trying Quintarr out: SYSDAT2.DAT,\n"
                            "SYSDAT1.DAT and MWORK with a user file of a few dozen users, dated relative\n"
                            "to today, that meet every outcome of a run with the defaults. Refuses to\n"
                            "write over any file that already exists. A DIR that begins with '-' is\n"
                            "written as ./-NAME.\n"))
    return 0;
  // A word that looks like an option is never taken for a directory to write into.
  if (argc != 2 || argv[1][0] == '\0' || argv[1][0] == '-') {
    if (argc == 2 && argv[1][0] == '-') std::fprintf(stderr, "make_sample_bbs: unknown option: %s\n", argv[1]);
    std::fprintf(stderr, "usage: make_sample_bbs DIR\n");
    return kExitUsage;
  }
  const std::string directory = argv[1];
  struct stat status;
  const bool existed = stat(directory.c_str(), &status) == 0;
  if (!makeDirectory(directory)) return kExitFailed;

  char resolved[PATH_MAX];
  if (realpath(directory.c_str(), resolved) == nullptr) {
    printError(directory + ": " + std::strerror(errno));
    return kExitFailed;
  }
  const std::string root = resolved;
  const std::string mainDirectory = dosForm(root);
  if (mainDirectory.size() > kMainDirectoryLimit) {
    printError(root + " has " + std::to_string(mainDirectory.size()) +
               " characters; SYSDAT2.DAT holds a main directory of at most " + std::to_string(kMainDirectoryLimit));
    if (!existed) rmdir(root.c_str());
    return kExitUsage;
  }

  const std::string base = root == "/" ? root : root + "/";
  const char* const kFiles[] = {"SYSDAT2.DAT",     "SYSDAT1.DAT",     "MWORK/USERS.DAT",
                                "MWORK/USERS.IDX", "MWORK/ALIAS.IDX", "MWORK/USERS.SPM",
                                "MWORK/USERS.SPF", "MWORK/MCONF.DAT", "MWORK/FAREA.DAT"};
  // Checked before anything is written, so that a directory that already holds a BBS is
  // left exactly as it was.
  for (const char* file : kFiles) {
    if (lstat((base + file).c_str(), &status) == 0 || errno != ENOENT) {
      printError(base + file +
                 " already exists; the sample is written only into a "
                 "directory without a BBS");
      return kExitFailed;
    }
  }
  if (!makeDirectory(base + "MWORK")) return kExitFailed;

  const Calendar calendar;
  SYSDAT2DATA locator{};
  setText(locator.mainDirectory, mainDirectory);

  std::vector<USERSDATA> users;
  std::vector<USERSINDEX> names;
  std::vector<USERSINDEX> aliases;
  for (size_t i = 0; i < kUserCount; ++i) {
    users.push_back(userRecord(kUsers[i], i, calendar));
    names.push_back(indexRecord(kUsers[i].name, i + 1));
    if (kUsers[i].alias != nullptr) aliases.push_back(indexRecord(kUsers[i].alias, i + 1));
  }

  const bool written = writeRecords(base + "SYSDAT2.DAT", std::vector<SYSDAT2DATA>{locator}) &&
                       writeRecords(base + "SYSDAT1.DAT", std::vector<SYSDAT1DATA>{systemRecord()}) &&
                       writeRecords(base + "MWORK/USERS.DAT", users) && writeRecords(base + "MWORK/USERS.IDX", names) &&
                       writeRecords(base + "MWORK/ALIAS.IDX", aliases) &&
                       writeRecords(base + "MWORK/USERS.SPM", std::vector<USERSSUPMESSAGES>(kUserCount)) &&
                       writeRecords(base + "MWORK/USERS.SPF", std::vector<USERSSUPFILES>(kUserCount)) &&
                       writeRecords(base + "MWORK/MCONF.DAT", std::vector<MCONFDATA>(1)) &&
                       writeRecords(base + "MWORK/FAREA.DAT", std::vector<FAREADATA>(1));
  if (!written) return kExitFailed;

  std::printf(
      "make_sample_bbs: wrote a sample BBS with %zu users and %zu aliases to %s "
      "(main directory %s): SYSDAT2.DAT, SYSDAT1.DAT, MWORK\\USERS.DAT, "
      "USERS.IDX, ALIAS.IDX, USERS.SPM, USERS.SPF, MCONF.DAT, FAREA.DAT\n",
      users.size(), aliases.size(), root.c_str(), mainDirectory.c_str());
  return 0;
}
