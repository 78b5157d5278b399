#include "list/ages.h"

#include <algorithm>
#include <cstdio>

#include "purge/rules/last_call.h"
#include "purge/rules/user_decision.h"

namespace {

constexpr int kBarWidth = 40;

}  // namespace

AgesTable agesTableFor(int16_t lower, int16_t upper, int64_t now, const TimeZone& zone) {
  AgesTable table;
  table.lower = lower;
  table.upper = upper;
  for (size_t i = 0; i < kAgeCutoffDays.size(); ++i) {
    PassSettings& pass = table.passes[i];
    pass.DAYS = kAgeCutoffDays[i];
    pass.LOWER = lower;
    pass.UPPER = upper;
    pass.zone = zone;
    pass.cutoff = cutoffTime(now, pass.DAYS, zone);
    pass.today = todayMidnight(now, zone);
  }
  return table;
}

void countAges(AgesTable& table, const USERSDATA& user, bool kept) {
  std::array<UserAction, kAgeCutoffDays.size()> actions;
  for (size_t i = 0; i < actions.size(); ++i) actions[i] = decideUser(user, table.passes[i]);
  // Whether a delete pass works on the user at all does not depend on its cutoff.
  if (actions[0] != UserAction::kDelete && actions[0] != UserAction::kKeep) return;
  ++table.inWindow;
  if (kept && table.kept >= 0) ++table.kept;
  for (size_t i = 0; i < actions.size(); ++i)
    if (actions[i] == UserAction::kDelete && !kept) ++table.marked[i];
  // The passes' own conversion: a blank last call is kept by every one of them, one that
  // is not a valid date marked by every one.
  const int64_t lastCall =
      storedLastCallTime(fieldText(user.lastCall), table.passes.front().zone, table.passes.front().today);
  if (lastCall == 0) ++table.blank;
  if (lastCall == -1) ++table.invalid;
}

std::string agesText(const AgesTable& table) {
  char line[256];
  std::string text;
  std::snprintf(line, sizeof line,
                "Users with a level between %d and %d whom a delete pass would mark, by days\n"
                "since the last call; %d users in the window are neither deleted nor locked out.\n\n",
                table.lower, table.upper, table.inWindow);
  text += line;
  text += "   DAYS  USERS  SHARE\n";
  const int32_t largest = *std::max_element(table.marked.begin(), table.marked.end());
  for (size_t i = 0; i < kAgeCutoffDays.size(); ++i) {
    const int32_t count = table.marked[i];
    const double share = table.inWindow > 0 ? 100.0 * count / table.inWindow : 0.0;
    // At least one mark for a count that is not 0, so that no user is hidden by rounding.
    const int bar = largest > 0
                        ? std::max(count > 0 ? 1 : 0,
                                   static_cast<int>((static_cast<int64_t>(count) * kBarWidth + largest / 2) / largest))
                        : 0;
    std::snprintf(line, sizeof line, "  %5d  %5d  %4.0f%%", kAgeCutoffDays[i], count, share);
    text += line;
    if (bar > 0) text += "  " + std::string(static_cast<size_t>(bar), '#');
    text += '\n';
  }
  std::snprintf(line, sizeof line,
                "\nBlank last calls (never marked): %d\nInvalid last calls (marked at every cutoff): %d\n", table.blank,
                table.invalid);
  text += line;
  if (table.kept >= 0) {
    std::snprintf(line, sizeof line, "Kept by QUINTARR.KEP (never marked): %d\n", table.kept);
    text += line;
  }
  return text;
}
