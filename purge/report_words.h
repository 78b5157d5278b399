#pragma once

// The words of a report line (QUINTARR.OUT) after the user's name:
// " deleted (level L), last call: C" or " UNDELETED".

#include <string_view>

inline constexpr std::string_view kReportDeletedWords = " deleted (level ";
inline constexpr std::string_view kReportLastCallWords = "), last call: ";
inline constexpr std::string_view kReportUndeletedWords = " UNDELETED";
