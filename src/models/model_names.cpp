/*
 * Drops a name's last three characters and appends ".skel"; shorter names give ".skel".
 */
#include "models/model_names.h"

namespace qvt::models {

std::string SkeletonName(std::string_view modelName) {
  std::string name(modelName.substr(0, modelName.size() < 3 ? 0 : modelName.size() - 3));
  name += ".skel";
  return name;
}

}  // namespace qvt::models
