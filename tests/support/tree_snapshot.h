#pragma once

// What a directory tree holds, for a test that a program changed nothing in it.

#include <map>
#include <string>

// Every file and directory under root, by its path below root, with its mode, its time
// of last change and, for a file, its bytes: a write of the same bytes shows as well as
// a new file.
std::map<std::string, std::string> treeSnapshot(const std::string& root);
