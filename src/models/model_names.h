#pragma once
// Name tests shared by the model transforms.

#include <string>
#include <string_view>

namespace qvt::models {

// True when text ends with suffix, each character folded to lower case (ASCII only).
bool EndsWithNoCase(std::string_view text, std::string_view suffix);

// The ".skel" sibling of a model name ending in ".m2": the last three characters replaced.
std::string SkeletonName(std::string_view modelName);

}  // namespace qvt::models
