// The floors of the product hold in its includes: each folder includes only the folders
// below it (the libraries link in the same order, so the linker would refuse the call
// too), and under the programs no two files call each other in a circle (a.cc includes
// b.h while b.cc includes a.h, or longer), which would make two rooms one.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// Each folder of the product, with the folders that it may include.
const std::map<std::string, std::set<std::string>> kFloors = {
    {"host", {}},
    {"text", {}},
    {"console", {"host", "text"}},
    {"paths", {"host", "text"}},
    {"share", {"host", "text", "paths"}},
    {"datafile", {"host", "text", "console", "paths", "share"}},
    {"purge/rules", {"host", "text", "console", "paths", "share", "datafile"}},
    {"program", {"host", "text", "console", "paths", "share", "datafile"}},
    {"purge", {"host", "text", "console", "paths", "share", "datafile", "purge/rules", "program"}},
    {"list", {"host", "text", "console", "paths", "share", "datafile", "purge/rules", "program"}},
    {"undo", {"host", "text", "console", "paths", "share", "datafile", "program"}},
};

// The floors where no circle of files may stand: everything under the programs.
const std::set<std::string> kWithoutCircles = {"host", "text", "console", "paths", "share", "datafile", "program"};

// A file of the product by its path from the source's top ("paths/dos_path.cc").
struct SourceFile {
  std::string folder;                 // "paths", "purge/rules"
  std::string unit;                   // the path without its ending: the .h and .cc as one
  std::vector<std::string> includes;  // the quoted includes, as written
};

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string unitOf(const std::string& path) { return path.substr(0, path.rfind('.')); }

std::vector<std::string> quotedIncludes(const fs::path& file) {
  std::vector<std::string> includes;
  std::ifstream in(file);
  const std::string directive = "#include \"";
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, directive.size(), directive) != 0) continue;
    const size_t end = line.find('"', directive.size());
    if (end != std::string::npos) includes.push_back(line.substr(directive.size(), end - directive.size()));
  }
  return includes;
}

std::vector<SourceFile> productFiles(const fs::path& top) {
  std::vector<SourceFile> files;
  for (const auto& [folder, below] : kFloors) {
    for (const auto& entry : fs::directory_iterator(top / folder)) {
      const std::string ending = entry.path().extension().string();
      if (!entry.is_regular_file() || (ending != ".h" && ending != ".cc")) continue;
      const std::string path = folder + "/" + entry.path().filename().string();
      files.push_back({folder, unitOf(path), quotedIncludes(entry.path())});
    }
  }
  return files;
}

// The circles of a graph of units: each strongly connected set of more than one, as
// Tarjan's walk finds them.
class Circles {
 public:
  explicit Circles(const std::map<std::string, std::set<std::string>>& arrows) : arrows_(arrows) {
    for (const auto& [unit, to] : arrows_)
      if (!index_.count(unit)) visit(unit);
  }
  const std::vector<std::vector<std::string>>& found() const { return found_; }

 private:
  void visit(const std::string& unit) {
    index_[unit] = low_[unit] = next_++;
    stack_.push_back(unit);
    onStack_.insert(unit);
    const auto to = arrows_.find(unit);
    if (to != arrows_.end()) {
      for (const std::string& other : to->second) {
        if (!index_.count(other)) {
          visit(other);
          low_[unit] = std::min(low_[unit], low_[other]);
        } else if (onStack_.count(other)) {
          low_[unit] = std::min(low_[unit], index_[other]);
        }
      }
    }
    if (low_[unit] != index_[unit]) return;
    std::vector<std::string> circle;
    std::string member;
    do {
      member = stack_.back();
      stack_.pop_back();
      onStack_.erase(member);
      circle.push_back(member);
    } while (member != unit);
    if (circle.size() > 1) {
      std::sort(circle.begin(), circle.end());
      found_.push_back(circle);
    }
  }

  const std::map<std::string, std::set<std::string>>& arrows_;
  std::map<std::string, int> index_, low_;
  std::vector<std::string> stack_;
  std::set<std::string> onStack_;
  int next_ = 0;
  std::vector<std::vector<std::string>> found_;
};

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

class Floors : public ::testing::Test {
 protected:
  void SetUp() override {
    files_ = productFiles(QUINTARR_SOURCE_DIR);
    for (const SourceFile& file : files_) units_.insert(file.unit);
  }
  std::vector<SourceFile> files_;
  std::set<std::string> units_;
};

TEST_F(Floors, EachFolderIncludesOnlyTheFoldersBelowIt) {
  std::set<std::string> foldersSeen;
  std::vector<std::string> upward;
  for (const SourceFile& file : files_) {
    foldersSeen.insert(file.folder);
    for (const std::string& include : file.includes) {
      const std::string folder = folderOf(include);
      if (folder == file.folder || !kFloors.count(folder)) continue;
      if (!kFloors.at(file.folder).count(folder)) upward.push_back(file.unit + " -> " + include);
    }
  }
  EXPECT_EQ(foldersSeen.size(), kFloors.size()) << "a folder of the floors holds no source file";
  EXPECT_TRUE(upward.empty()) << "includes up or sideways: " << joined(upward);
}

TEST_F(Floors, NoFilesUnderTheProgramsCallEachOtherInACircle) {
  std::map<std::string, std::set<std::string>> arrows;
  for (const SourceFile& file : files_) {
    if (!kWithoutCircles.count(file.folder)) continue;
    for (const std::string& include : file.includes) {
      const std::string to = unitOf(include);
      if (to != file.unit && units_.count(to) && kWithoutCircles.count(folderOf(include))) arrows[file.unit].insert(to);
    }
  }
  ASSERT_GT(arrows.size(), 20u) << "the includes were not read";
  std::vector<std::string> circles;
  const Circles found(arrows);
  for (const auto& circle : found.found()) circles.push_back("{" + joined(circle) + "}");
  EXPECT_TRUE(circles.empty()) << "files that call each other: " << joined(circles);
}

// The check itself finds a circle, however long, and only a circle.
TEST(FloorsCheck, FindsEveryCircleAndNothingElse) {
  const std::map<std::string, std::set<std::string>> arrows = {
      {"a", {"b"}}, {"b", {"c"}}, {"c", {"a", "d"}}, {"d", {"e"}}, {"e", {}}, {"f", {"g"}}, {"g", {"f"}},
  };
  const std::vector<std::vector<std::string>> expected = {{"a", "b", "c"}, {"f", "g"}};
  std::vector<std::vector<std::string>> found = Circles(arrows).found();
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, expected);
}

}  // namespace
