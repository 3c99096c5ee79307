// The road of a request through a controller library over a serial line: a
// pseudo-terminal whose other side the hub emulator serves.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ControllerLibrary.h"
#include "tarn/emulator/Emulator.h"
#include "tarn/emulator/PtyLink.h"

namespace {

using tarn::emu::Bytes;

constexpr int32_t kSerial = 32;

std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

TEST(SerialRoad, OpenWriteReceiveAndCloseOverAPseudoTerminal)
{
    tarn::emu::Options options;
    options.attached = {40};
    tarn::emu::Emulator hub(options);
    hub.start();
    tarn::emu::PtyLink line(hub);
    ControllerLibrary lib("TarnControllerScanner");
    auto& log = CallbackLog::instance();
    log.clear();

    const int32_t key = lib.selectInterface(kSerial, u16(line.devicePath() + ":9600").c_str());
    ASSERT_GT(key, 0);
    ASSERT_EQ(lib.setStatusUpdateEvent(key, &CallbackLog::onStatus), 0);
    ASSERT_EQ(lib.openService(key), 0);
    EXPECT_EQ(lib.getDeviceId(key), 40);
    EXPECT_TRUE(lib.isOpen(key));
    const auto payloads = hub.payloads();
    ASSERT_EQ(payloads.size(), 4u);
    EXPECT_EQ(payloads[0].data, (Bytes{0x72, 40, 0x01}));
    EXPECT_EQ(payloads[1].data, Bytes{0x50});
    EXPECT_EQ(payloads[2].data, Bytes{0x51});
    EXPECT_EQ(payloads[3].id, 255);

    ASSERT_EQ(lib.setDataEvent(key, &CallbackLog::onData), 0);
    hub.pushData(40, {'4', '2', 0x00});
    EXPECT_TRUE(log.waitForText(u"42"));

    // Page start, the data frame and page finish, byte for byte.
    hub.clearRecords();
    const Bytes reset = {0x1B, 0x40};
    ASSERT_EQ(lib.directIO(key, reset.data(), int32_t(reset.size())), 0);
    Bytes unit = frame(0, {0x70, 40});
    for (const Bytes& part : {frame(40, reset), frame(0, {0x71, 40})})
        unit.insert(unit.end(), part.begin(), part.end());
    EXPECT_TRUE(hub.waitFor([&] { return hub.receivedBytes().size() >= unit.size(); }));
    EXPECT_EQ(hub.receivedBytes(), unit);

    hub.detach(40);
    EXPECT_TRUE(log.waitForLastStatus(16));
    EXPECT_FALSE(lib.isOpen(key));
    hub.attach(40);
    EXPECT_TRUE(log.waitForLastStatus(0));

    ASSERT_EQ(lib.closeService(key, 0), 0);
    EXPECT_TRUE(hub.waitFor([&] {
        for (const auto& c : hub.hubCommands())
            if (c.opcode == 0x72 && c.args == Bytes{40, 0x02})
                return true;
        return false;
    }));
    EXPECT_EQ(lib.getDeviceId(key), -1);

    // The line and its lock were let go: another port on it opens.
    const int32_t again = lib.selectInterface(kSerial, u16(line.devicePath()).c_str());
    EXPECT_EQ(lib.openService(again), 0);
    EXPECT_EQ(lib.closeService(again, 0), 0);
}

// "COMn" is a serial port name as the user's settings file maps it.
TEST(SerialRoad, ComNamesFollowTheSettingsFile)
{
    tarn::emu::Options options;
    options.attached = {40};
    tarn::emu::Emulator hub(options);
    hub.start();
    tarn::emu::PtyLink line(hub);

    char pattern[] = "/tmp/tarn-config-XXXXXX";
    const std::filesystem::path config = ::mkdtemp(pattern);
    std::filesystem::create_directories(config / "tarn");
    std::ofstream(config / "tarn" / "serialports.conf") << "COM7 = " << line.devicePath() << "\n";
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    const std::string savedConfig = saved != nullptr ? saved : "";
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);

    ControllerLibrary lib("TarnControllerScanner");
    const int32_t key = lib.selectInterface(kSerial, u"com7:19200");
    EXPECT_EQ(lib.openService(key), 0);
    EXPECT_EQ(lib.getDeviceId(key), 40);
    EXPECT_EQ(lib.closeService(key, 0), 0);

    // The file names COM ports, so no other COM name exists.
    const int32_t missing = lib.selectInterface(kSerial, u"COM1");
    EXPECT_EQ(lib.openService(missing), 1006);
    EXPECT_EQ(lib.closeService(missing, 0), 0);

    if (saved != nullptr)
        ::setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(config);
}

// True when nothing holds the line's exclusive lock.
bool lineFree(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

TEST(SerialRoad, CloseReleasesTheLineAfterASecondOpenWithAnotherId)
{
    tarn::emu::Options options;
    options.attached = {40, 41};
    tarn::emu::Emulator hub(options);
    hub.start();
    tarn::emu::PtyLink line(hub);
    ControllerLibrary lib("TarnControllerScanner");

    const int32_t key = lib.selectInterface(kSerial, u16(line.devicePath()).c_str());
    ASSERT_EQ(lib.openServiceById(key, 40, 2000), 0);
    // The open road runs again for the other id, over the open controller.
    ASSERT_EQ(lib.openServiceById(key, 41, 2000), 0);
    EXPECT_EQ(lib.getDeviceId(key), 41);
    EXPECT_FALSE(lineFree(line.devicePath()));

    ASSERT_EQ(lib.closeService(key, 0), 0);
    EXPECT_TRUE(lineFree(line.devicePath()));
    const int32_t again = lib.selectInterface(kSerial, u16(line.devicePath()).c_str());
    EXPECT_EQ(lib.openServiceById(again, 40, 2000), 0);
    EXPECT_EQ(lib.closeService(again, 0), 0);
}

}  // namespace
