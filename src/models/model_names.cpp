#include "models/model_names.h"

namespace qvt::models {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  const std::string_view tail = text.substr(text.size() - suffix.size());
  for (size_t i = 0; i < suffix.size(); ++i) {
    if (Lower(tail[i]) != Lower(suffix[i])) return false;
  }
  return true;
}

std::string SkeletonName(std::string_view modelName) {
  std::string name(modelName.substr(0, modelName.size() < 3 ? 0 : modelName.size() - 3));
  name += ".skel";
  return name;
}

}  // namespace qvt::models
