/*
 * Looks a model up among the receipt printers and marks it supported only if its row gives both a
 * text name and a numeric device type; otherwise the members keep their initial values.
 */
#include "YhiveDeviceObject.h"

namespace tarn {

YhiveDeviceObject::YhiveDeviceObject(const std::optional<std::string>& modelName) {
  const auto found = KvlDeviceInformation::getPosDeviceInformation(modelName);
  if (!found) return;
  const auto name = found->find(kModelName);
  const auto type = found->find(kDeviceType);
  if (name == found->end() || type == found->end() || !name->second.text() || !type->second.integer()) {
    return;
  }
  modelName_ = *name->second.text();
  deviceType_ = *type->second.integer();
  isSupportModel_ = true;
}

}  // namespace tarn
