/*
 * Starts the tarn-emulator executable as a child process and checks it from outside: what it
 * prints, what it answers on its loopback port, and its exit status. A Program owns the child and
 * its pipes. Most tests take the port from the first printed line, connect a LoopbackPeer to it,
 * compare the reply bytes, then stop the child with a signal. Printed output can be read once
 * only: nextLine() takes it line by line, and wait() moves what is left into output(), so a line a
 * test wants to see by itself must be read before wait().
 */
#include "LoopbackPeer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace tarn::emu::test {
namespace {

// Runs tarn-emulator with its stdout and stderr on one pipe and, when asked,
// its stdin on another.
class Program {
 public:
  // Takes the arguments by value: posix_spawn wants pointers to writable characters, and these
  // point into this copy.
  explicit Program(std::vector<std::string> args, bool withInput = false) {
    // The path becomes argv[0] and is also what gets spawned. It has to go in before the pointers
    // are taken, since an insertion moves the strings.
    args.insert(args.begin(), TARN_EMULATOR_EXE);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    int in[2] = {-1, -1};
    // Close-on-exec keeps the pipes' original ends out of the child. The copies that dup2 makes at
    // 0, 1 and 2 do not inherit the flag and stay open there.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (withInput && ::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    if (withInput) posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
    // The parent gives up its copy of the write end next. While it held one, the read end would
    // never see the end of the stream, which wait() relies on.
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    out_ = fds[0];
    if (withInput) {
      ::close(in[0]);
      in_ = in[1];
    }
    if (rc != 0) throw std::runtime_error("cannot start tarn-emulator");
  }
  // A child that wait() has reaped has pid_ at -1 and is left alone. One still running, as after a
  // failed assertion, is killed and reaped here.
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
    if (in_ >= 0) ::close(in_);
  }

  // Needs a Program made with withInput, as in_ is -1 otherwise. A short write counts as a
  // failure.
  void input(const std::string& text) {
    if (::write(in_, text.data(), text.size()) != ssize_t(text.size())) throw std::runtime_error("write");
  }

  // Reads one byte at a time so that nothing behind the newline is taken from the pipe. The line
  // comes back with its newline; on a timeout or at the end of the output it is whatever had
  // arrived, possibly empty.
  std::string nextLine(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    char c;
    while (line.empty() || line.back() != '\n') {
      // Worked out anew for each byte, so the timeout covers the whole line and not each wait
      // within it.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{out_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0 || ::read(out_, &c, 1) != 1) break;
      line += c;
    }
    return line;
  }

  // Exit status, or -1 when it did not exit normally within the timeout.
  int wait(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    // Its stdout closes when it exits: wait for that instead of polling waitpid.
    pollfd p{out_, POLLIN, 0};
    char sink[256];
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // On a timeout pid_ stays set, so the destructor still ends the child.
      if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) return -1;
      // Reading the output away also keeps a child that prints a lot from blocking on a full pipe
      // and never exiting.
      const ssize_t n = ::read(out_, sink, sizeof sink);
      if (n <= 0) break;
      output_.append(sink, size_t(n));
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Tells the destructor that there is no child left to kill.
    pid_ = -1;
    // A child that a signal killed did not exit normally and gives -1 as well.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // For use only before wait() has reaped the child: pid_ is -1 after that, which kill() takes to
  // mean every process it may signal.
  void signal(int sig) { ::kill(pid_, sig); }
  // What it printed after the lines read so far, once wait() returned.
  const std::string& output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int in_ = -1;
  std::string output_;
};

TEST(CommandLine, ServesTheHubAndStopsOnSigterm) {
  Program prog({"--model", "KAVELOR_YH200", "--attach", "5,40", "--attach", "131"});
  std::string line = prog.nextLine();
  auto colon = line.find("127.0.0.1:");
  ASSERT_NE(colon, std::string::npos) << line;
  // The address with its colon is ten characters, so the port starts ten past the match; stoi
  // stops at the first character that is no digit.
  uint16_t port = uint16_t(std::stoi(line.substr(colon + 10)));

  LoopbackPeer peer(port);
  peer.send(frame(255, {0x01}) + frame(0, {0x50}));
  // The ids from both --attach options come back in one list, followed by the model name given on
  // the command line.
  Bytes expected =
      frame(255, bytes({5, 40, 131})) + frame(0, bytes({0x50, 0x00, 0x5F}) + text("KAVELOR_YH200") + bytes({0}));
  EXPECT_EQ(peer.read(expected.size()), expected);

  prog.signal(SIGTERM);
  // Status 0 shows that the program handled SIGTERM; dying from it would give -1.
  EXPECT_EQ(prog.wait(), 0);
}

TEST(CommandLine, RefusesBadOptionsNamingTheValue) {
  struct Case {
    std::vector<std::string> args;
    std::string named;  // what the error message must name
  };
  // Several values sit just outside what is allowed: 256 does not fit a one-byte id, 70000 is
  // above the highest port, 65535, and 7x has a letter behind its number. The --push cases name an
  // id that the other options do not provide.
  for (const auto& c : std::vector<Case>{{{"--attach", "256"}, "'256'"},
                                         {{"--attach", "1,,2"}, "'1,,2'"},
                                         {{"--port", "70000"}, "'70000'"},
                                         {{"--port=7x"}, "'7x'"},
                                         {{"--push", "300"}, "'300'"},
                                         {{"--attach", "10", "--push", "40"}, "--push 40"},
                                         {{"--bypass", "--push", "10"}, "--push 10"},
                                         {{"--device", "forwarding", "--push", "40"}, "--push 40"},
                                         {{"--device", "receipt,printer"}, "'receipt,printer'"},
                                         {{"--port"}, "--port"},
                                         {{"--trace=1"}, "--trace"},
                                         {{"--picture", "p.pbm"}, "--picture needs --show"},
                                         {{"--colour"}, "--colour"}}) {
    Program prog(c.args);
    EXPECT_EQ(prog.wait(), 2) << c.args[0];
    // No line was read before wait(), so output() holds all that was printed.
    EXPECT_NE(prog.output().find(c.named), std::string::npos) << prog.output();
  }
}

// Uses up the first printed line, so later reads start with the one after it.
uint16_t portOf(Program& prog) {
  const std::string line = prog.nextLine();
  const auto colon = line.find("127.0.0.1:");
  if (colon == std::string::npos) throw std::runtime_error("no address in: " + line);
  return uint16_t(std::stoi(line.substr(colon + 10)));
}

// Every device the emulator plays answers the kit's model query from the
// command line: bare, behind the hub at its class's ids, or behind the
// forwarding printer.
TEST(CommandLine, PlaysEveryDeviceBareOrAtItsIds) {
  const Bytes gsI = {0x1D, 0x49, 0x43};
  const Bytes receipt = bytes({0x5F}) + text("KAVELOR_RP82") + bytes({0});
  const Bytes display = bytes({0x5F}) + text("KAVELOR_CD40") + bytes({0});
  struct Case {
    std::vector<std::string> args;
    Bytes request, answer;
  };
  // The framed cases expect the answer under the id that was asked; the bare ones send and expect
  // the same bytes without a header.
  for (const auto& c : std::vector<Case>{
           {{"--device", "receipt", "--attach", "10"}, frame(10, gsI), frame(10, receipt)},
           {{"--device=receipt,display", "--attach", "12,115"}, frame(115, gsI), frame(115, display)},
           {{"--device", "label", "--attach", "3"}, frame(3, text("^PI0\r\n")), frame(3, text("KAVELOR_LE202\r\n"))},
           {{"--device", "receipt", "--bypass"}, gsI, receipt},
           {{"--device", "display", "--bypass"}, gsI, display},
           {{"--device", "label", "--bypass"}, text("^PI0\r\n"), text("KAVELOR_LE202\r\n")},
           {{"--device", "forwarding"}, {0x1D, 0x49, 0x04}, {0x5F, 0, 0, 0x10, 0, 0}},
       }) {
    // Each case needs at least two arguments for args[1] to exist.
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args.back());
    Program prog(c.args);
    LoopbackPeer peer(portOf(prog));
    peer.send(c.request);
    EXPECT_EQ(peer.read(c.answer.size()), c.answer);
    prog.signal(SIGINT);
    EXPECT_EQ(prog.wait(), 0);
  }
  // A device answers only at the ids of its class.
  Program prog({"--device", "receipt", "--attach", "40"});
  LoopbackPeer peer(portOf(prog));
  peer.send(frame(40, gsI) + frame(0, {0x51}));
  const Bytes firmware = frame(0, bytes({0x51, 0x00}) + text("V1.00") + bytes({0}));
  // The receipt printer at id 40 stayed silent: an answer from it would have come before the
  // hub's, to the request sent behind it.
  EXPECT_EQ(peer.read(firmware.size()), firmware);
}

// Ctrl-C closes the client links before anything else ends, also while the
// trace is printing.
TEST(CommandLine, CtrlCClosesTheClientLinks) {
  Program prog({"--attach", "40", "--trace"});
  LoopbackPeer peer(portOf(prog));
  peer.send(frame(0, {0x51}));
  const Bytes firmware = frame(0, bytes({0x51, 0x00}) + text("V1.00") + bytes({0}));
  // The reply proves that the link is being served before the signal arrives.
  ASSERT_EQ(peer.read(firmware.size()), firmware);
  prog.signal(SIGINT);
  EXPECT_TRUE(peer.closedByPeer());
  EXPECT_EQ(prog.wait(), 0);
}

TEST(CommandLine, PrintsItsVersion) {
  Program prog({"--version"});
  // Read before wait(), which would otherwise move the line into output().
  std::string line = prog.nextLine();
  EXPECT_EQ(prog.wait(), 0);
  // Searching backwards from position 0 can match at the very start only, so this tests for a
  // prefix.
  EXPECT_EQ(line.rfind("tarn-emulator ", 0), 0u) << line;
  EXPECT_NE(line.find_first_of("0123456789"), std::string::npos) << line;
}

// Lines typed on stdin go out as the device's data; --trace prints what the
// client sends and what was pushed. --opt=value works like --opt value.
TEST(CommandLine, PushesInputLinesAndTracesFrames) {
  Program prog({"--port=0", "--attach=40", "--push", "40", "--trace"}, true);
  std::string line = prog.nextLine();
  auto colon = line.find("127.0.0.1:");
  ASSERT_NE(colon, std::string::npos) << line;
  LoopbackPeer peer(uint16_t(std::stoi(line.substr(colon + 10))));
  // A reply proves the connection is served before the push.
  peer.send(frame(0, {0x51}));
  const Bytes firmware = frame(0, bytes({0x51, 0x00}) + text("V1.00") + bytes({0}));
  ASSERT_EQ(peer.read(firmware.size()), firmware);

  prog.input("\n4006381333931\r\n");
  // The thirteen digits and a six-byte header make 19 bytes. The empty line typed first sends no
  // frame, and the line end is not part of the data.
  EXPECT_EQ(peer.read(19), frame(40, text("4006381333931")));
  peer.send(frame(0, bytes({0xD5}) + text("s3cret")));  // an SNMP community
  // The second APDU announces nine bytes but brings one, so the trace must also hide a body that
  // is cut short.
  peer.send(frame(10, bytes({0x1F, 0x53, 0x15, 0x03, 0xAB, 0xCD, 0xEF, 0x1F, 0x53, 0x15, 0x09, 0xAB})));  // APDUs
  peer.send(frame(10, {0x1B, 0x40}));

  std::vector<std::string> lines;
  // The last frame sent serves as the end mark. An empty string means that nothing more came in
  // time, and the checks below then show what did.
  while (lines.empty() || lines.back() != "<- id 10: 1B 40\n") {
    lines.push_back(prog.nextLine());
    if (lines.back().empty()) break;
  }
  std::string all;
  for (const auto& l : lines) all += l;
  EXPECT_NE(all.find("<- id 0: 51\n"), std::string::npos) << all;
  EXPECT_NE(all.find("-> id 40: 34 30 30 36 33 38 31 33 33 33 39 33 31\n"), std::string::npos) << all;
  EXPECT_EQ(lines.back(), "<- id 10: 1B 40\n") << all;
  EXPECT_NE(all.find("<- id 0: D5 (6 bytes not shown)\n"), std::string::npos) << all;
  // These are the hex digits of "s3c", the start of the community.
  EXPECT_EQ(all.find("73 33 63"), std::string::npos) << all;
  EXPECT_NE(all.find("<- id 10: 1F 53 15 03 (3 bytes not shown) 1F 53 15 09 (1 bytes not shown)\n"), std::string::npos)
      << all;
  // Both APDU bodies begin with AB, so its absence covers the complete one and the short one.
  EXPECT_EQ(all.find("AB"), std::string::npos) << all;
  prog.signal(SIGINT);
  EXPECT_EQ(prog.wait(), 0);
}

}  // namespace
// Reads lines until one equals `last` (or nothing more comes); all of them.
std::string linesUntil(Program& prog, const std::string& last) {
  std::string all;
  // An empty string is a timeout or the end of the output, so a missing last line ends the loop
  // and shows up in the caller's checks.
  for (std::string line; (line = prog.nextLine()) != "";) {
    all += line;
    if (line == last) break;
  }
  return all;
}

// --show prints what the devices decoded: the label printer's lines and
// pictures, the receipt printer's commands (smart card APDUs by length
// only) and at the cut its picture, which --picture writes as PBM.
TEST(CommandLine, ShowsWhatTheDevicesDecoded) {
  {
    Program prog({"--bypass", "--device", "label", "--show"});
    LoopbackPeer peer(portOf(prog));
    peer.send(text("SL400,24,G,0\r\nP1\r\n"));
    // A device without the hub is shown under id 0.
    const std::string all = linesUntil(prog, "label id 0: P1\n");
    EXPECT_NE(all.find("label id 0: SL400,24,G,0\n"), std::string::npos) << all;
  }
  // The process id keeps test runs that go on at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("tarn-show-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string pbm = (dir / "receipt.pbm").string();
  {
    Program prog({"--bypass", "--device", "receipt", "--show", "--picture", pbm});
    LoopbackPeer peer(portOf(prog));
    peer.send(bytes({0x1F, 0x53, 0x15, 0x03, 0xAB, 0xCD, 0xEF}));
    // The raster is one byte wide and two rows high, 01 00 and 02 00 with the low byte first,
    // which makes the 8 x 2 dots expected below. F0 and 0F are its rows, and the last four bytes
    // are the cut that completes the picture.
    peer.send(bytes({0x1D, 0x76, 0x30, 0x00, 0x01, 0x00, 0x02, 0x00, 0xF0, 0x0F, 0x08, 0x56, 0x42, 0x00}));
    // Waiting for this line means the file has been written by the time it is read below.
    const std::string all = linesUntil(prog, "receipt picture written to " + pbm + "\n");
    EXPECT_NE(all.find("receipt id 0: GS v 0"), std::string::npos) << all;
    EXPECT_NE(all.find("receipt id 0: cut"), std::string::npos) << all;
    EXPECT_NE(all.find("receipt picture: 1 strips, 8 x 2 dots, 0 bad frames\n"), std::string::npos) << all;
    EXPECT_NE(all.find("1F 53 15 03 (3 bytes not shown)"), std::string::npos) << all;
    EXPECT_EQ(all.find("AB"), std::string::npos) << all;
  }
  std::ifstream in(pbm, std::ios::binary);
  // Nine bytes in all: seven of header, with the width and height as text, then the two rows
  // exactly as they were sent.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string("P4\n8 2\n\xF0\x0F", 9));
  std::filesystem::remove_all(dir);
}

}  // namespace tarn::emu::test
