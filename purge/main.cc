#include "purge/run_driver.h"
#include "share/standard_descriptors.h"

int main(int argc, char** argv) {
  openClosedStandardDescriptors();
  return runQuintarr(argc, argv);
}
