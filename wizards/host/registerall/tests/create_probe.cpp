// Creates the class named by its identifier (the only argument) from the
// registry, in this fresh process: exit status 0 when it can, 1 when it
// cannot (the reason on standard error), 2 for a wrong command line.
#include <cstdio>
#include <exception>

#include "platform/com/com_runtime.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  try {
    auto object = solvan::com::CreateComObject<IUnknown>(solvan::com::GuidFromString(argv[1]));
    return object ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
