#include "host/modes.h"

namespace qvt::host {

int RunServeMode() { return 0; }

}  // namespace qvt::host
