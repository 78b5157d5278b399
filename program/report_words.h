#pragma once

// The words of a report line (QUINTARR.OUT) after the user's name, shared by the pass
// that writes the lines and quintarr-undo, which reads them back:
// " deleted (level L), last call: C" or " UNDELETED".

#include <string_view>

inline constexpr std::string_view kReportDeletedWords = " deleted (level ";
inline constexpr std::string_view kReportLastCallWords = "), last call: ";
inline constexpr std::string_view kReportUndeletedWords = " UNDELETED";
