#include "host/entry.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  // Background threads may still hold process-wide state: end without static destructors.
  qvt::platform::ExitProcess(qvt::host::RunHost(argc, argv));
}
