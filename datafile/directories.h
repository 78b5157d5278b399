#pragma once

// Pure functions on the BBS's DOS paths: joining a directory and a relative name, and
// the main directory that a SYSDAT2.DAT record names.

#include <string>
#include <string_view>

#include "datafile/records.h"

// Joins a DOS directory and a relative name with one backslash: the directory is copied
// unchanged, a backslash is added unless it already ends with one (an empty directory
// gets one too, for the root), then the name.
std::string makePath(std::string_view directory, std::string_view relativeName);

// The main directory named by a SYSDAT2.DAT record: its text up to the NUL, or its first
// 80 characters when the field holds none.
std::string mainDirectoryOf(const SYSDAT2DATA& record);
