/*
 * Builds the BBS data files that tests run programs against, and reads back what those programs
 * changed. User records start zeroed in makeUser, and writeBbs lays them out on disk beside the
 * two system files. The date helpers share one UTC day conversion, so both forms of a day agree.
 * The remaining functions work out what a run did or should say, from the user file's bytes before
 * and after, or from a preview's warnings.
 */
#include "tests/support/bbs_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/pinned_clock.h"
#include "tests/support/temp_dir.h"

USERSDATA makeUser(const std::string& name, const std::string& lastCall, int16_t level, bool lockedOut, bool deleted) {
  USERSDATA user{};
  // Copying at most one byte less than the field leaves its last byte 0, so an overlong name is
  // cut but still terminated.
  std::memcpy(user.name, name.data(), std::min(name.size(), sizeof user.name - 1));
  std::memcpy(user.lastCall, lastCall.data(), std::min(lastCall.size(), sizeof user.lastCall - 1));
  user.securityLevel = level;
  if (lockedOut) user.flags[0] |= kLockedOutBit;
  if (deleted) user.flags[0] |= kDeletedBit;
  return user;
}

std::string sysdat2Bytes(const std::string& mainDirectory) {
  SYSDAT2DATA record{};
  std::memcpy(record.mainDirectory, mainDirectory.data(),
              std::min(mainDirectory.size(), sizeof record.mainDirectory - 1));
  return recordBytes(record);
}

void writeBbs(const std::string& dir, const std::vector<USERSDATA>& users) {
  const std::string mainDirectory = dosForm(dir);
  // Checked before anything is written, because sysdat2Bytes would silently cut a longer path and
  // the record would name another directory.
  if (mainDirectory.size() > 80) {
    ADD_FAILURE() << "BBS directory longer than 80 characters: " << dir;
    return;
  }
  writeFile(dir + "/SYSDAT2.DAT", sysdat2Bytes(mainDirectory));
  SYSDAT1DATA system{};
  std::memcpy(system.bbsName, "Test BBS", 8);
  system.nodeCount = 2;
  writeFile(dir + "/SYSDAT1.DAT", recordBytes(system));
  const std::string work = dir + "/MWORK";
  // A directory left by an earlier call is accepted, so the same BBS can be written again.
  if (::mkdir(work.c_str(), 0777) != 0 && errno != EEXIST) {
    ADD_FAILURE() << "cannot make " << work;
    return;
  }
  writeFile(work + "/USERS.DAT", recordsBytes(users));
  for (const char* name : {"MCONF.DAT", "FAREA.DAT", "USERS.IDX", "ALIAS.IDX", "USERS.SPM", "USERS.SPF"})
    writeFile(work + "/" + name, "");
}

ChildResult writeSampleBbs(const std::string& dir) {
  return runProgram({{MAKE_SAMPLE_BBS_BINARY, dir}, pinnedClock(kDecember22, "EST5EDT"), ""});
}

namespace {

struct tm dayOf(int64_t daysSince1970) {
  // Whole days read back with gmtime_r keep the test's time zone from shifting the date.
  const time_t t = static_cast<time_t>(daysSince1970 * 86400);
  struct tm day;
  gmtime_r(&t, &day);
  return day;
}

}  // namespace

std::string storedDate(int64_t daysSince1970) {
  const struct tm day = dayOf(daysSince1970);
  char text[48];
  // tm_year counts from 1900, so day 10957, 2000-01-01, gives "01/01/100".
  std::snprintf(text, sizeof text, "%02d/%02d/%d", day.tm_mon + 1, day.tm_mday, day.tm_year);
  return text;
}

std::string isoDate(int64_t daysSince1970) {
  const struct tm day = dayOf(daysSince1970);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &day);
  return text;
}

std::vector<int> newlyDeleted(const std::string& before, const std::string& now) {
  std::vector<int> deleted;
  for (size_t at = 0; at + sizeof(USERSDATA) <= now.size(); at += sizeof(USERSDATA)) {
    // A record past the end of `before` counts as not deleted, so one appended already deleted is
    // reported.
    const bool was = at + sizeof(USERSDATA) <= before.size() &&
                     isDeleted(recordFromBytes<USERSDATA>(before.substr(at, sizeof(USERSDATA))));
    if (!was && isDeleted(recordFromBytes<USERSDATA>(now.substr(at, sizeof(USERSDATA)))))
      deleted.push_back(static_cast<int>(at / sizeof(USERSDATA)) + 1);
  }
  return deleted;
}

std::vector<USERSDATA> oldCallers(int count) {
  std::vector<USERSDATA> users;
  for (int i = 1; i <= count; ++i)
    users.push_back(makeUser("Old Caller " + std::to_string(i), "01/01/90", 10, false, false));
  return users;
}

std::string oldCallerReportLine(int i) {
  // Name, level and date repeat what oldCallers puts in the records, so change them together.
  return " Old Caller " + std::to_string(i) + " deleted (level 10), last call: 01/01/90\r\n";
}

std::string previewWarnings(const std::string& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"--preview"};
  argv.insert(argv.end(), args.begin(), args.end());
  const ChildResult preview = runProgram(programCommand(QUINTARR_LIST_BINARY, argv, dir, kDecember22));
  const std::string prefix = "quintarr-list: warning: ";
  std::istringstream lines(preview.err);
  std::string said;
  // getline drops the "\n", and the loop puts back "\r\n"; lines without the prefix are left out.
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with(prefix)) said += "quintarr: warning: " + line.substr(prefix.size()) + "\r\n";
  return said;
}
