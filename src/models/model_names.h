#pragma once
// Names the model transforms derive from a model's name.

#include <string>
#include <string_view>

namespace qvt::models {

// The ".skel" sibling of a model name ending in ".m2": the last three characters replaced.
std::string SkeletonName(std::string_view modelName);

}  // namespace qvt::models
