/*
 * Fills any closed standard descriptors first, so no file runList opens takes their numbers.
 */
#include "list/driver.h"
#include "share/standard_descriptors.h"

int main(int argc, char** argv) {
  openClosedStandardDescriptors();
  return runList(argc, argv);
}
