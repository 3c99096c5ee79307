#include "UsbHost.h"

namespace tarn::platform {

namespace {
class LibusbHost : public UsbHost {
 public:
  int matchingServices(const UsbMatch&, Services& services) override {
    services.clear();
    return kUsbSuccess;
  }
  int watch(const UsbMatch&, Arrival, Removal, std::unique_ptr<UsbWatch>&) override { return kUsbErrorNotSupported; }
  std::string errorText(int) override { return "error"; }
};
}  // namespace

std::shared_ptr<UsbHost> makeLibusbHost(const std::string&) { return std::make_shared<LibusbHost>(); }

}  // namespace tarn::platform
