/*
 * Runs the undo after closed standard descriptors are opened, so that no journal gets their
 * numbers.
 */
#include "share/standard_descriptors.h"
#include "undo/driver.h"

int main(int argc, char** argv) {
  openClosedStandardDescriptors();
  return runUndo(argc, argv);
}
