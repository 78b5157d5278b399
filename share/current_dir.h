#pragma once

#include <string>

// The current directory in DOS form: every '/' becomes '\', case unchanged ("/srv/bbs"
// is "\srv\bbs"). Empty when it cannot be read.
std::string currentDosDirectory();
