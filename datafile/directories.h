#pragma once

// The two directories where the BBS keeps its files: the system directory, where
// Quintarr is started and SYSDAT2.DAT lies, and the main directory named in SYSDAT2.DAT,
// which holds SYSDAT1.DAT and MWORK.

#include <string>
#include <string_view>

#include "datafile/records.h"

extern std::string systemDir;
extern std::string mainDir;

// Joins a DOS directory and a relative name with one backslash: the directory is copied
// unchanged, a backslash is added unless it already ends with one (an empty directory
// gets one too, for the root), then the name.
std::string makePath(std::string_view directory, std::string_view relativeName);

// The main directory named by a SYSDAT2.DAT record: its text up to the NUL, or its first
// 80 characters when the field holds none.
std::string mainDirectoryOf(const SYSDAT2DATA& record);

// Sets systemDir to the current directory and mainDir from record 1 of SYSDAT2.DAT
// there, which must hold at least one record; SYSDAT2.DAT is closed again afterwards.
void locateBbs();
