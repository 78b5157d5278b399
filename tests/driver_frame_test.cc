#include "program/driver_frame.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// The line naming the user file: its host path, its records, the drive where the DOS
// path has one and what stands for it, and the zone.
TEST(UserFileLine, NamesThePathTheRecordsTheDriveAndTheZone) {
  ASSERT_EQ(::setenv("QUINTARR_DRIVE_C", "/srv", 1), 0);
  ASSERT_EQ(::setenv("QUINTARR_DRIVE_D", "", 1), 0);
  ASSERT_EQ(::unsetenv("QUINTARR_DRIVE_E"), 0);
  const struct {
    const char* dosPath;
    int records;
    const char* tz;
    std::string line;
  } cases[] = {
      {"C:\\BBS\\MAIN\\MWORK\\USERS.DAT", 24, nullptr,
       "user file /srv/BBS/MAIN/MWORK/USERS.DAT (24 records; C: is /srv by QUINTARR_DRIVE_C), zone EST5EDT (TZ not "
       "set)"},
      {"c:\\BBS\\MWORK\\USERS.DAT", 1, "CST6CDT",
       "user file /srv/BBS/MWORK/USERS.DAT (1 record; C: is /srv by QUINTARR_DRIVE_C), zone CST6CDT"},
      // A drive whose variable is empty or unset stands for the host root.
      {"D:\\BBS\\MWORK\\USERS.DAT", 0, "JST-9",
       "user file /BBS/MWORK/USERS.DAT (0 records; D: is the host root, QUINTARR_DRIVE_D not set), zone JST-9"},
      {"E:\\BBS\\MWORK\\USERS.DAT", 2, "Europe/Berlin",
       "user file /BBS/MWORK/USERS.DAT (2 records; E: is the host root, QUINTARR_DRIVE_E not set), zone EST5EDT (TZ "
       "\"Europe/Berlin\" is not in the DOS form)"},
      // No drive, no drive told.
      {"\\SRV\\BBS\\MWORK\\USERS.DAT", 32768, "EST5EDT",
       "user file /SRV/BBS/MWORK/USERS.DAT (32768 records), zone EST5EDT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dosPath);
    std::string host = c.line.substr(10, c.line.find(" (") - 10);
    EXPECT_EQ(userFileLine(host, c.records, c.dosPath, c.tz), c.line);
  }
  ::unsetenv("QUINTARR_DRIVE_C");
  ::unsetenv("QUINTARR_DRIVE_D");
}
