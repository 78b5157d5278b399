#pragma once

// What the pass does with one user record, as a function of the record and the
// settings alone, so that it can be asked apart from any file.

#include "datafile/records.h"
#include "purge/rules/settings.h"

enum class UserAction {
  kAlreadyDeleted,     // delete mode, deleted bit set: counted, left alone
  kLockedOut,          // locked-out bit set: counted, left alone
  kSkippedLower,       // level at or below LOWER
  kSkippedUpper,       // level at or above UPPER
  kKeep,               // delete mode: blank last call, or not before the cutoff
  kNothingToUndelete,  // undelete mode: not deleted
  kDelete,             // delete mode: last call before the cutoff, or not a valid date
  kUndelete,           // undelete mode: deleted bit set
  // The keep list's (purge/rules/keep_list.h): a user whom the rules would change, left
  // as it is.
  kKeptFromDelete,
  kKeptFromUndelete,
};

UserAction decideUser(const USERSDATA& user, const PassSettings& settings);

// Whether the action changes the record, which is then written back.
inline bool changesRecord(UserAction action) {
  return action == UserAction::kDelete || action == UserAction::kUndelete;
}

// What the record counts as when a change is not made after all: kKeep for kDelete,
// kNothingToUndelete for kUndelete; any other action as it is.
inline UserAction unchangedAction(UserAction action) {
  if (action == UserAction::kDelete) return UserAction::kKeep;
  if (action == UserAction::kUndelete) return UserAction::kNothingToUndelete;
  return action;
}

// What a change becomes for a user on the keep list: kKeptFromDelete for kDelete,
// kKeptFromUndelete for kUndelete; any other action as it is.
inline UserAction keptAction(UserAction action) {
  if (action == UserAction::kDelete) return UserAction::kKeptFromDelete;
  if (action == UserAction::kUndelete) return UserAction::kKeptFromUndelete;
  return action;
}

// Makes the record what the action writes: the deleted bit set or cleared, and the
// write rule applied. Nothing for an action that changes nothing.
void applyAction(UserAction action, USERSDATA& user);
