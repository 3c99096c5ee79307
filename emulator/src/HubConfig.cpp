#include "HubConfig.h"

#include <algorithm>
#include <tuple>

namespace tarn::emu::detail {

namespace {

constexpr uint8_t kSerialNumber = 0x18;
constexpr uint8_t kUsbDevice = 0x45;
constexpr uint8_t kGetSerialSettings = 0x0D;
constexpr uint8_t kSetSerialSettings = 0x0C;
constexpr uint8_t kListCustom = 0x40;
constexpr uint8_t kAddCustom = 0x41;
constexpr uint8_t kDeleteCustom = 0x42;
constexpr uint8_t kClearCustom = 0x43;

// Request length of each configuration request, opcode included.
std::optional<size_t> requestLength(uint8_t opcode)
{
    switch (opcode) {
    case kSerialNumber: return 1;
    case kUsbDevice:
    case kGetSerialSettings:
    case kListCustom:
    case kClearCustom: return 2;
    case kAddCustom:
    case kDeleteCustom: return 6;
    case kSetSerialSettings: return 7;
    default: return std::nullopt;
    }
}

// Requests whose reply carries a result byte at offset 2.
bool hasResult(uint8_t opcode)
{
    return opcode == kGetSerialSettings || opcode == kSetSerialSettings || opcode == kAddCustom ||
           opcode == kDeleteCustom || opcode == kClearCustom;
}

}  // namespace

void HubConfig::setUsbDevice(uint8_t id, uint16_t vendor, uint16_t product)
{
    usb_[id] = {uint8_t(vendor >> 8), uint8_t(vendor), uint8_t(product >> 8), uint8_t(product)};
}

HubConfig::Settings HubConfig::serialSettings(uint8_t id) const
{
    auto it = settings_.find(id);
    return it == settings_.end() ? Settings{} : it->second;
}

Bytes HubConfig::customDevices(uint8_t type) const
{
    Bytes out;
    auto it = custom_.find(type);
    if (it != custom_.end())
        for (const Entry& e : it->second) out.insert(out.end(), e.begin(), e.end());
    return out;
}

void HubConfig::setFault(uint8_t request, ConfigFault fault, uint8_t value)
{
    if (fault == ConfigFault::None) faults_.erase(request);
    else faults_[request] = {fault, value};
}

uint8_t HubConfig::addEntry(uint8_t type, const Entry& e)
{
    auto& list = custom_[type];
    if (std::find(list.begin(), list.end(), e) != list.end()) return kRefused;
    list.push_back(e);
    return kOk;
}

uint8_t HubConfig::deleteEntry(uint8_t type, const Entry& e)
{
    auto& list = custom_[type];
    auto it = std::find(list.begin(), list.end(), e);
    if (it == list.end()) return kRefused;
    list.erase(it);
    return kOk;
}

// The hub's own reply; `refuse` (the error-result fault) leaves its state alone.
std::optional<Bytes> HubConfig::reply(const uint8_t* data, size_t size, bool refuse)
{
    const uint8_t op = data[0];
    const uint8_t arg = size > 1 ? data[1] : 0;
    switch (op) {
    case kSerialNumber: {
        Bytes out{kSerialNumber, 0x00};
        out.insert(out.end(), serial_.begin(), serial_.end());
        return out;
    }
    case kUsbDevice: {
        auto it = usb_.find(arg);
        const Entry e = it == usb_.end() ? Entry{} : it->second;
        return Bytes{kUsbDevice, arg, e[0], e[1], e[2], e[3]};
    }
    case kGetSerialSettings: {
        const Settings s = serialSettings(arg);
        Bytes out{kGetSerialSettings, arg, kOk};
        out.insert(out.end(), s.begin(), s.end());
        return out;
    }
    case kSetSerialSettings:
        if (!refuse) std::copy(data + 2, data + 2 + kSettings, settings_[arg].begin());
        return Bytes{kSetSerialSettings, arg, kOk};
    case kListCustom: {
        Bytes out{kListCustom, arg};
        const Bytes entries = customDevices(arg);
        out.insert(out.end(), entries.begin(), entries.end());
        return out;
    }
    case kAddCustom:
    case kDeleteCustom: {
        const Entry e{data[2], data[3], data[4], data[5]};
        uint8_t result = kOk;
        if (!refuse) result = op == kAddCustom ? addEntry(arg, e) : deleteEntry(arg, e);
        return Bytes{op, arg, result};
    }
    case kClearCustom:
        if (!refuse) custom_.erase(arg);
        return Bytes{kClearCustom, arg, kOk};
    default:
        return std::nullopt;
    }
}

std::optional<Bytes> HubConfig::answer(const uint8_t* data, size_t size)
{
    if (size == 0) return std::nullopt;
    const auto length = requestLength(data[0]);
    if (!length || *length != size) return std::nullopt;

    ConfigFault fault = ConfigFault::None;
    uint8_t value = 0;
    if (auto it = faults_.find(data[0]); it != faults_.end()) std::tie(fault, value) = it->second;

    const bool refuse = fault == ConfigFault::ErrorResult && hasResult(data[0]);
    auto out = reply(data, size, refuse);
    if (!out) return out;
    switch (fault) {
    case ConfigFault::None: break;
    case ConfigFault::NoReply: return std::nullopt;
    case ConfigFault::WrongLength: out->resize(value, 0x00); break;
    case ConfigFault::WrongEcho:
        (*out)[0] = uint8_t(~(*out)[0]);
        (*out)[1] = uint8_t(~(*out)[1]);
        break;
    case ConfigFault::ErrorResult:
        if (refuse) (*out)[2] = value != 0 ? value : kRefused;
        break;
    }
    return out;
}

}  // namespace tarn::emu::detail
