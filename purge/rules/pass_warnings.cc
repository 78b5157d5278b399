/*
 * Gathers two facts while the records go by, how many levels lie inside the window and which last
 * call is the newest, and then turns them and the pass's counts into warning lines. see() must
 * have met every record before lines() is asked, since a later one could still fill the window or
 * be the newest.
 */
#include "purge/rules/pass_warnings.h"

#include <cstdio>

#include "purge/rules/last_call.h"
#include "text/local_time.h"

void PassWarnings::see(int32_t record, const USERSDATA& user, const PassSettings& settings) {
  if (user.securityLevel > settings.LOWER && user.securityLevel < settings.UPPER) ++levelInWindow_;
  char text[sizeof user.lastCall + 1] = {};  // terminated, as lastCallTime reads it
  fieldText(user.lastCall).copy(text, sizeof text - 1);
  const int64_t time = lastCallTime(text, settings.zone, settings.today);
  // newestLastCall_ starts at 0, so a time of 0 or below is never noted; of equal times the first
  // record stays.
  if (time > newestLastCall_) {
    newestLastCall_ = time;
    newestRecord_ = record;
    newestText_ = text;
  }
}

std::vector<std::string> PassWarnings::lines(const PassSettings& settings, const PassCounts& counts,
                                             int64_t now) const {
  std::vector<std::string> said;
  char line[512];
  // Doubling avoids a rounded half: 3 of 5 gives 6 > 5 and warns, 2 of 4 gives 4 > 4 and does not.
  if (settings.deleteMode() && counts.newDeletions * 2 > counts.realUsers) {
    std::snprintf(line, sizeof line, "the pass would delete %d of the %d users in the window, more than half",
                  counts.newDeletions, counts.realUsers);
    said.emplace_back(line);
  }
  if (newestLastCall_ > now) {
    std::string clock = renderTime(now, settings.zone);
    // Drops the line feed that renderTime ends with, as the sentence goes on after the time.
    clock.pop_back();
    said.push_back("the clock (" + clock + ") is earlier than the newest last call in the file (" + newestText_ +
                   ", record " + std::to_string(newestRecord_) + "); has the clock been reset?");
  }
  if (levelInWindow_ == 0) {
    std::snprintf(line, sizeof line, "no user has a level between %d and %d; the pass would work on nobody",
                  settings.LOWER, settings.UPPER);
    said.emplace_back(line);
  }
  return said;
}
