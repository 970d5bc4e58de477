#pragma once
// The "db2" resolver: FileDataIDs to client paths through the client tables of the game data
// under the client root. The tables are loaded once, at the first call, which the
// registry's resolver warmer makes at start-up; callers that arrive meanwhile wait for it.

#include <cstdint>
#include <string>

namespace qvt::host::db2 {

// Registers the resolver hook "db2"; called once, in the fixed hook order.
void RegisterDb2Resolver();

}  // namespace qvt::host::db2

namespace qvt::scripts::hostext {

// The hook: loads the tables at the first call, then resolves through the texture path
// table and the model path table. False (out unchanged) when unresolved or when the tables
// could not be loaded.
bool Resolve(uint32_t fileDataId, std::string& out);

}  // namespace qvt::scripts::hostext
