#pragma once

// The BBS's user in the tests: the unprivileged user that the nodes run as and that owns
// the BBS's files in the runs as root. Its login group is not its user id, so that code
// which took one id for the other cannot pass: games (uid 5, group 60) is in the user
// database of every Debian system (BbsUser.IsInTheUserDatabaseWithAnotherGroup checks).

#include <sys/types.h>

#include <string>

inline constexpr uid_t kBbsUser = 5;
inline constexpr gid_t kBbsGroup = 60;

// The user as the programs' messages name it.
inline const std::string kBbsUserShown = "games (uid 5)";

// "UID:GID", for chown(1).
inline const std::string kBbsOwner = std::to_string(kBbsUser) + ":" + std::to_string(kBbsGroup);
// setpriv's words that take the BBS user's ids and no other group.
inline const std::string kBbsReuid = "--reuid=" + std::to_string(kBbsUser);
inline const std::string kBbsRegid = "--regid=" + std::to_string(kBbsGroup);
