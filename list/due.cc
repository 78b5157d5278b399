#include "list/due.h"

#include "list/users.h"
#include "purge/rules/last_call.h"
#include "purge/rules/user_decision.h"

namespace {

// A moment of the local day `day`: noon or one in the afternoon, never another day
// whichever way daylight saving moves the clock.
int64_t momentOf(int64_t day, const TimeZone& zone) { return localMidnight(day, zone) + 12 * 3600; }

bool marks(const DuePlan& plan, size_t day, const USERSDATA& user) {
  return decideUser(user, plan.runs[day]) == UserAction::kDelete;
}

}  // namespace

DuePlan duePlanFor(PassSettings given, int16_t days, int64_t now, const TimeZone& zone) {
  DuePlan plan;
  const LocalTime local = localTimeOf(now, zone);
  plan.today = daysToMonthStart(local.year, local.month) + local.day - 1;
  plan.runs.reserve(static_cast<size_t>(days) + 1);
  plan.runs.push_back(settingsAt(given, now, zone));
  // Counted in 32 bits: a 16-bit count would never pass a `days` of 32767.
  for (int32_t k = 1; k <= days; ++k) plan.runs.push_back(settingsAt(given, momentOf(plan.today + k, zone), zone));
  return plan;
}

std::optional<int32_t> daysUntilDue(const DuePlan& plan, const USERSDATA& user) {
  // Only a user whom today's run keeps for a recent enough last call can become due:
  // every other outcome does not depend on the day.
  if (decideUser(user, plan.runs.front()) != UserAction::kKeep) return std::nullopt;
  const size_t last = plan.runs.size() - 1;
  const PassSettings& today = plan.runs.front();
  const int64_t lastCall = storedLastCallTime(fieldText(user.lastCall), today.zone, today.today);
  if (lastCall == 0) return std::nullopt;  // a blank last call is never marked
  if (lastCall < 0) {
    // No date, kept by a cutoff before 1970; a later day may read it as a date, so each
    // day is asked in turn.
    for (size_t k = 1; k <= last; ++k)
      if (marks(plan, k, user)) return static_cast<int32_t>(k);
    return std::nullopt;
  }
  // A date that is valid today stays the same date on every later day, and each day's
  // cutoff is no earlier than the day before's: once marked, marked on every later day,
  // so the first such day is found by halving.
  if (!marks(plan, last, user)) return std::nullopt;
  size_t notYet = 0, marked = last;
  while (marked - notYet > 1) {
    const size_t middle = notYet + (marked - notYet) / 2;
    (marks(plan, middle, user) ? marked : notYet) = middle;
  }
  return static_cast<int32_t>(marked);
}

std::string dueDate(const DuePlan& plan, int32_t inDays) { return dateText(plan.today + inDays); }
