#pragma once
// Alias names under which a requested item texture or model may exist when its exact name
// does not: textures listed together in one name ("a;b.blp"), race/gender model variants,
// the shared "Collections" folders and texture gender variants. Pure functions.

#include <string>
#include <string_view>
#include <vector>

namespace qvt::host {

// Every alias of the request, in the order they are to be tried. Never holds an empty name,
// the request itself or any name twice (names compare byte for byte).
std::vector<std::string> BuildPathAliases(std::string_view request);

// Appends alias unless it is empty, equal to the request or already listed.
void AddUniqueAlias(std::vector<std::string>& aliases, std::string_view request, std::string alias);

// The model-variant family: race/gender spellings, Collections forms and .m2/.mdx swaps of
// an "Item\ObjectComponents\" model or skin, each variant rewritten in turn.
void AppendObjectComponentRaceGenderAliases(std::vector<std::string>& aliases,
                                            std::string_view request);

}  // namespace qvt::host
