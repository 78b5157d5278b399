#include "purge/rules/user_decision.h"

#include <string_view>

#include "purge/rules/last_call.h"

UserAction decideUser(const USERSDATA& user, const PassSettings& settings) {
  const bool deleteMode = settings.deleteMode();
  if (isDeleted(user) && deleteMode) return UserAction::kAlreadyDeleted;
  if (isLockedOut(user)) return UserAction::kLockedOut;
  if (user.securityLevel <= settings.LOWER) return UserAction::kSkippedLower;
  if (user.securityLevel >= settings.UPPER) return UserAction::kSkippedUpper;
  if (!deleteMode) return isDeleted(user) ? UserAction::kUndelete : UserAction::kNothingToUndelete;

  const int64_t lastCall = storedLastCallTime(fieldText(user.lastCall), settings.zone, settings.today);
  // 0 is a blank last call, which never deletes; -1, a text that is no valid date, lies
  // before every cutoff that is not negative.
  if (lastCall == 0 || lastCall >= settings.cutoff) return UserAction::kKeep;
  return UserAction::kDelete;
}

void applyAction(UserAction action, USERSDATA& user) {
  if (!changesRecord(action)) return;
  markDeleted(user, action == UserAction::kDelete);
}
