#include "host/modes.h"

namespace qvt::host {

int RunProvideMode(const ProvideList&) { return 1; }

}  // namespace qvt::host
