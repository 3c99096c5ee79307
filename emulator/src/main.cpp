// tarn-emulator: the hub emulator as a program, for the demo and manual use.
// Prints the address it listens on and runs until SIGINT or SIGTERM.
#include "tarn/emulator/Emulator.h"

#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <thread>

#ifndef TARN_SDK_VERSION_TEXT
// Used when the build does not define the macro itself, so that --version still compiles and has
// something to print.
#define TARN_SDK_VERSION_TEXT "unknown"
#endif

namespace {

// The stream is a parameter because --help prints to stdout and exits 0, while an unknown option
// prints to stderr and exits 2.
void usage(FILE* to) {
  std::fputs(
      "usage: tarn-emulator [--port N] [--bypass] [--model NAME] [--device KIND[,KIND...]]\n"
      "                     [--attach ID[,ID...]] [--push ID] [--trace] [--show]\n"
      "                     [--picture FILE] [--version]\n"
      "  --port N      TCP port on 127.0.0.1 (default: any free port)\n"
      "  --bypass      a bare device: no hub framing\n"
      "  --model NAME  hub model name (default KAVELOR_YH100)\n"
      "  --device KIND a device that answers the kit (may repeat):\n"
      "                  receipt     receipt printer KAVELOR_RP82, with card readers\n"
      "                  label       label printer KAVELOR_LE202\n"
      "                  display     customer display KAVELOR_CD40\n"
      "                  forwarding  a receipt printer reached directly that forwards\n"
      "                              to USB peripherals at the --attach ids (no hub)\n"
      "                Behind the hub (or the forwarding printer) each answers at\n"
      "                the ids of its class that --attach names; with --bypass\n"
      "                the device itself is the link.\n"
      "  --attach IDS  device ids present at start, e.g. 10,40,131 (may repeat)\n"
      "  --push ID     send each line read on standard input as data from device\n"
      "                ID, an attached id (0: the bare or forwarding device itself)\n"
      "  --trace       print every frame received (raw chunks in bypass mode)\n"
      "  --show        print what the emulated devices read: the label printer's\n"
      "                command lines and pictures, the receipt printer's and the\n"
      "                display's commands, and at each cut the receipt picture's size\n"
      "  --picture FILE  with --show, write the receipt picture at each cut to\n"
      "                FILE as a PBM (P4) image\n"
      "  --version     print the version and exit\n"
      "Device ids by class: 1-9 label printer, 10-19 receipt printer, 20-29 HID,\n"
      "30-39 magnetic stripe reader, 40-49 scanner, 60-69 RFID, 70-79 Dallas key,\n"
      "80-89 NFC, 100-109 USB serial, 110-119 customer display, 120-129 TTY over USB,\n"
      "130-139 scale. Devices without --device take what the kit sends and answer\n"
      "nothing; their data comes from --push. 0 is the hub itself.\n"
      "Options taking a value also accept --option=VALUE.\n",
      to);
}

// Takes plain decimal digits only, so signs and spaces, which strtoul would let through, are
// refused along with the empty string. The limit of five characters keeps strtoul from overflowing
// and counts leading zeros too: "00080" is 80, "000080" is refused. A value above max returns
// false but has already been written to out.
bool parseNumber(const std::string& s, unsigned long max, unsigned long& out) {
  if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos || s.size() > 5) return false;
  out = std::strtoul(s.c_str(), nullptr, 10);
  return out <= max;
}

// Appends to ids, which is how a repeated --attach adds to the earlier ones. An empty piece fails,
// so "10,,40" and "10," are both refused; ids read before the bad piece stay in the vector, and
// the caller exits in that case.
bool parseIds(const std::string& list, std::vector<uint8_t>& ids) {
  size_t start = 0;
  for (;;) {
    size_t comma = list.find(',', start);
    unsigned long id;
    // Without a further comma the length is npos - start, which substr cuts down to the rest of
    // the string. After a trailing comma start equals the size, which substr allows and answers
    // with an empty string.
    if (!parseNumber(list.substr(start, comma - start), 255, id)) return false;
    ids.push_back(static_cast<uint8_t>(id));
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

// Splits like parseIds, but each kind only sets its flag, so kinds may repeat and several --device
// options add up. An unknown or empty kind returns false, with the flags of earlier kinds already
// set.
bool parseDevices(const std::string& list, tarn::emu::Options& options) {
  size_t start = 0;
  for (;;) {
    const size_t comma = list.find(',', start);
    const std::string kind = list.substr(start, comma - start);
    if (kind == "receipt")
      options.receiptPrinter = true;
    else if (kind == "label")
      options.labelPrinter = true;
    else if (kind == "display")
      options.customerDisplay = true;
    else if (kind == "forwarding")
      options.forwardingPrinter = true;
    else
      return false;
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

// An APDU for a smart card (1F 53 15 n apdu) shows as its length only; past
// `limit` bytes "..." stands for the rest.
std::string hexBytes(const tarn::emu::Bytes& bytes, size_t limit = SIZE_MAX) {
  std::string line;
  // Sized for the longest text printed into it: " (", 20 digits of a 64-bit size, " bytes not
  // shown)" and the terminator make exactly 40.
  char hex[40];
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i >= limit) {
      line += " ...";
      break;
    }
    std::snprintf(hex, sizeof hex, " %02X", bytes[i]);
    line += hex;
    // Checked after the length byte itself has been printed: 1F 53 15 05 and five more bytes show
    // as "1F 53 15 05 (5 bytes not shown)". The test i >= 3 keeps the look back inside the buffer.
    if (i >= 3 && bytes[i - 3] == 0x1F && bytes[i - 2] == 0x53 && bytes[i - 1] == 0x15) {
      // The length byte may claim more than has arrived, so the count is cut to the bytes that
      // follow it.
      const size_t hidden = std::min<size_t>(bytes[i], bytes.size() - i - 1);
      std::snprintf(hex, sizeof hex, " (%zu bytes not shown)", hidden);
      line += hex;
      // Leaves i on the last hidden byte; the loop's own increment then goes to the first byte
      // after the APDU.
      i += hidden;
    }
  }
  return line;
}

// Builds the whole line first and writes it with one call, because the watcher thread and
// pushLines on the main thread both print here and pieces could mix. The flush gets it out at once
// when stdout is a pipe.
void printBytes(const char* head, const tarn::emu::Bytes& bytes) {
  const std::string line = head + hexBytes(bytes) + '\n';
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

// Hub requests that carry a Bluetooth PIN, the WLAN record's keys, an SNMP
// community or an SNMPv3 password: the trace shows their opcode and length only.
bool carriesSecret(uint8_t id, const tarn::emu::Bytes& payload) {
  // Only requests to the hub itself, id 0, are checked. An empty payload returns false before
  // payload[0] is read, and watchTraffic relies on that when it prints the opcode of a payload
  // reported here.
  if (id != 0 || payload.empty()) return false;
  switch (payload[0]) {
    case 0x14:
    case 0x21:
    case 0xD5:
    case 0xD7:
    case 0xD9:
    case 0xDB:
    case 0xDD: return true;
    default: return false;
  }
}

// Filled in by main before the watcher thread starts and only read afterwards, so the thread can
// hold a reference to it without a lock.
struct Watch {
  bool trace = false;       // every frame or chunk received
  bool show = false;        // what the emulated devices decoded
  std::string picturePath;  // the receipt picture at each cut, as PBM
};

// Prints the full byte count but at most the first 16 positions of the command in hex, so a large
// raster stays on one line.
void showCommand(const char* device, const tarn::emu::DeviceCommand& c) {
  std::printf("%s id %u: %-12s %5zu bytes %s\n", device, unsigned(c.id), c.name.c_str(), c.bytes.size(),
              hexBytes(c.bytes, 16).c_str());
}

// Small pictures are drawn as well, a character a dot.
void showLabelGraphic(const tarn::emu::LabelGraphic& g) {
  std::printf("label id %u: picture at %u,%u: %u bytes a row, %u rows, %u coded bytes, %s\n", unsigned(g.id),
              unsigned(g.x), unsigned(g.y), unsigned(g.bytesPerRow), unsigned(g.rows), unsigned(g.codedLength),
              g.decoded ? "decoded" : "not decoded");
  // Draws nothing wider than 8 bytes, which is 64 dots, or taller than 64 rows. The raster is read
  // only when the picture was decoded.
  if (!g.decoded || g.bytesPerRow > 8 || g.rows > 64) return;
  for (size_t row = 0; row < g.rows; ++row) {
    std::string line = "    ";
    // The leftmost dot is the top bit of each byte: dot 10 of a row is in byte 1 under the mask
    // 0x80 >> 2, or 0x20.
    for (size_t bit = 0; bit < size_t(g.bytesPerRow) * 8; ++bit)
      line += g.raster[row * g.bytesPerRow + bit / 8] & (0x80 >> (bit % 8)) ? '#' : '.';
    std::printf("%s\n", line.c_str());
  }
}

// PBM's packed rows are the picture's own: 1 black, MSB first, whole bytes.
bool writePbm(const std::string& path, const tarn::emu::ReceiptPicture& picture) {
  // Opening with "wb" empties an existing file, so each cut replaces the picture of the one
  // before.
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool ok = std::fprintf(file, "P4\n%d %d\n", picture.width, picture.height) > 0 &&
            std::fwrite(picture.rows.data(), 1, picture.rows.size(), file) == picture.rows.size();
  // fclose stands first so that the file is closed even after a failed write, and an error while
  // flushing the last buffered bytes counts as a failure too.
  return std::fclose(file) == 0 && ok;
}

void showReceiptPicture(const tarn::emu::Emulator& emulator, const std::string& path) {
  const auto picture = emulator.receiptPicture();
  // The class-receipt example waits for "receipt picture:" and searches this line for " 0 strips"
  // and ", 0 bad frames", so a change of wording or spacing here must be made there as well.
  std::printf("receipt picture: %d strips, %d x %d dots, %d bad frames\n", picture.strips, picture.width,
              picture.height, picture.badFrames);
  if (path.empty() || picture.width <= 0 || picture.height <= 0) return;
  if (writePbm(path, picture))
    std::printf("receipt picture written to %s\n", path.c_str());
  else
    std::fprintf(stderr, "tarn-emulator: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
}

// Prints what the clients send, frame by frame, and what the devices made of
// it, until `stop` is set.
void watchTraffic(const tarn::emu::Emulator& emulator, bool hubMode, const Watch& watch,
                  const std::atomic<bool>& stop) {
  // Linux limits a thread name to 15 characters and the terminator; a longer one is refused and
  // not set.
  pthread_setname_np(pthread_self(), "tarn-emu-watch");
  // How many items of each list have been printed, used as the index of the next one. This relies
  // on the emulator's lists only growing. seen counts payloads in hub mode and raw chunks
  // otherwise, as count() below does.
  size_t seen = 0, lines = 0, graphics = 0, receipt = 0, display = 0;
  char head[32];
  auto count = [&] { return hubMode ? emulator.payloads().size() : emulator.received().size(); };
  auto moreShown = [&] {
    return emulator.labelLines().size() > lines || emulator.labelGraphics().size() > graphics ||
           emulator.receiptCommands().size() > receipt || emulator.displayCommands().size() > display;
  };
  while (!stop) {
    // The condition includes stop, so that a wake-up at shutdown ends the wait even without new
    // traffic. After a timeout the code below finds nothing new and prints nothing.
    emulator.waitFor([&] { return stop || (watch.trace && count() > seen) || (watch.show && moreShown()); },
                     std::chrono::milliseconds(500));
    if (watch.trace && hubMode) {
      // const auto takes a copy, so the loop works on a fixed list; a payload that arrives during
      // printing is picked up on the next pass because seen stops at the copy's size.
      const auto payloads = emulator.payloads();
      for (; seen < payloads.size(); ++seen) {
        const auto& p = payloads[seen];
        if (carriesSecret(p.id, p.data)) {
          std::printf("<- id %u: %02X (%zu bytes not shown)\n", unsigned(p.id), p.data[0], p.data.size() - 1);
          std::fflush(stdout);
          continue;
        }
        std::snprintf(head, sizeof head, "<- id %u:", unsigned(p.id));
        printBytes(head, p.data);
      }
    } else if (watch.trace) {
      const auto chunks = emulator.received();
      for (; seen < chunks.size(); ++seen) printBytes("<-", chunks[seen].bytes);
    }
    if (!watch.show) continue;
    // Label command lines and pictures in the order they arrived.
    const auto labelLines = emulator.labelLines();
    const auto labelGraphics = emulator.labelGraphics();
    while (lines < labelLines.size() || graphics < labelGraphics.size()) {
      // Merges two lists by their at values, the text line first on a tie: lines at 1 and 4 with a
      // picture at 3 print as line, picture, line. When the pictures have run out, the loop
      // condition guarantees that a line is left, so neither index passes its end.
      if (graphics == labelGraphics.size() ||
          (lines < labelLines.size() && labelLines[lines].at <= labelGraphics[graphics].at)) {
        std::printf("label id %u: %s\n", unsigned(labelLines[lines].id), labelLines[lines].text.c_str());
        ++lines;
      } else {
        showLabelGraphic(labelGraphics[graphics++]);
      }
    }
    const auto receiptCommands = emulator.receiptCommands();
    for (; receipt < receiptCommands.size(); ++receipt) {
      showCommand("receipt", receiptCommands[receipt]);
      if (receiptCommands[receipt].name == "cut") showReceiptPicture(emulator, watch.picturePath);
    }
    const auto displayCommands = emulator.displayCommands();
    for (; display < displayCommands.size(); ++display) showCommand("display", displayCommands[display]);
    // The --show output above uses plain printf, so one flush a pass sends it on to a reader
    // behind a pipe.
    std::fflush(stdout);
  }
}

// Sends each complete line of standard input (without its end of line; empty
// lines skipped) as data from the device. Returns false at end of input.
bool pushLines(tarn::emu::Emulator& emulator, uint8_t id, bool trace, std::string& pending) {
  char buf[4096];
  const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
  // A read error ends the input just as its end does; main then stops polling standard input but
  // keeps the emulator running.
  if (n <= 0) return false;
  pending.append(buf, size_t(n));
  size_t eol;
  // One read may hold several lines or part of one. From "abc\ndef", "abc" is sent and "def" waits
  // in pending for the next call.
  while ((eol = pending.find('\n')) != std::string::npos) {
    std::string line = pending.substr(0, eol);
    pending.erase(0, eol + 1);
    // Drops the CR of a CRLF ending, before the empty check, so that a blank CRLF line is skipped
    // too.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    // The line has already left pending, so it is dropped with a message and not kept for a client
    // that connects later.
    if (!emulator.connected()) {
      std::fprintf(stderr, "tarn-emulator: no client connected, line not sent\n");
      continue;
    }
    const tarn::emu::Bytes data(line.begin(), line.end());
    // Printed first, so that the trace shows it before any answer to it.
    if (trace) {
      char head[32];
      std::snprintf(head, sizeof head, "-> id %u:", unsigned(id));
      printBytes(head, data);
    }
    emulator.pushData(id, data);
  }
  return true;
}

}  // namespace

// Reads and checks the options, blocks the stop signals, starts the emulator and the optional
// watcher thread, then polls until a signal arrives and shuts down in order. Exit status is 2 for
// a bad command line, 1 when signalfd or the start fails, 0 otherwise.
int main(int argc, char** argv) {
  tarn::emu::Options options;
  // Optional because 0 is a valid id and cannot stand for "not given".
  std::optional<uint8_t> pushId;
  Watch watch;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::optional<std::string> inlineValue;
    // Splits at the first '=' only, so "--picture=a=b.pbm" gives the option --picture and the
    // value "a=b.pbm".
    if (const size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      inlineValue = arg.substr(eq + 1);
      arg.erase(eq);
    }
    // Moves i past the argument it takes, so each option must call it exactly once. An inline
    // value wins and leaves i alone; "--port=" yields an empty string, which parseNumber then
    // refuses.
    auto value = [&]() -> std::string {
      if (inlineValue) return *inlineValue;
      if (i + 1 >= argc) {
        std::fprintf(stderr, "tarn-emulator: %s needs a value\n", arg.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    auto flag = [&]() {
      if (inlineValue) {
        std::fprintf(stderr, "tarn-emulator: %s takes no value\n", arg.c_str());
        std::exit(2);
      }
    };
    unsigned long n;
    if (arg == "--port") {
      const std::string v = value();
      if (!parseNumber(v, 65535, n)) {
        std::fprintf(stderr, "tarn-emulator: bad port '%s' (0 to 65535)\n", v.c_str());
        return 2;
      }
      options.port = static_cast<uint16_t>(n);
    } else if (arg == "--bypass") {
      flag();
      options.hubMode = false;
    } else if (arg == "--model") {
      options.hubModel = value();
    } else if (arg == "--device") {
      const std::string v = value();
      if (!parseDevices(v, options)) {
        std::fprintf(stderr,
                     "tarn-emulator: bad --device '%s': receipt, label, display or forwarding, "
                     "separated by commas\n",
                     v.c_str());
        return 2;
      }
    } else if (arg == "--attach") {
      const std::string v = value();
      if (!parseIds(v, options.attached)) {
        std::fprintf(stderr, "tarn-emulator: bad --attach '%s': ids 0-255 separated by commas\n", v.c_str());
        return 2;
      }
    } else if (arg == "--push") {
      const std::string v = value();
      if (!parseNumber(v, 255, n)) {
        std::fprintf(stderr, "tarn-emulator: bad --push '%s': a device id 0-255\n", v.c_str());
        return 2;
      }
      pushId = static_cast<uint8_t>(n);
    } else if (arg == "--trace") {
      flag();
      watch.trace = true;
    } else if (arg == "--show") {
      flag();
      watch.show = true;
    } else if (arg == "--picture") {
      watch.picturePath = value();
    } else if (arg == "--version") {
      flag();
      std::printf("tarn-emulator %s\n", TARN_SDK_VERSION_TEXT);
      return 0;
    } else if (arg == "--help" || arg == "-h") {
      usage(stdout);
      return 0;
    } else {
      // Prints argv[i] because arg has lost its "=value" part by now.
      std::fprintf(stderr, "tarn-emulator: unknown option %s\n", argv[i]);
      usage(stderr);
      return 2;
    }
  }

  // Tested after the loop, since --show may follow --picture on the command line.
  if (!watch.picturePath.empty() && !watch.show) {
    std::fprintf(stderr, "tarn-emulator: --picture needs --show\n");
    return 2;
  }
  // Must come before the --push check, which works from the final hubMode.
  if (options.forwardingPrinter) options.hubMode = false;  // the printer is reached directly
  // Pushed data must come from a device that is there: an attached id, or
  // 0 for a device reached directly.
  if (pushId) {
    const bool direct = !options.hubMode;
    const bool attached =
        std::find(options.attached.begin(), options.attached.end(), *pushId) != options.attached.end();
    const bool forwards = options.hubMode || options.forwardingPrinter;
    // Behind the hub only attached ids pass, with --bypass only 0, and with the forwarding printer
    // both. So "--bypass --attach 10 --push 10" is refused.
    if (!(direct && *pushId == 0) && !(forwards && attached)) {
      std::fprintf(stderr, "tarn-emulator: --push %u: no such device (%s)\n", unsigned(*pushId),
                   forwards ? "attach it with --attach" : "a bare device pushes as id 0");
      return 2;
    }
  }

  // Block the stop signals before the IO thread starts, so that only the
  // signalfd below sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // Makes the stop signals a readable descriptor, so one poll can wait for them and for standard
  // input, and the shutdown runs as ordinary code instead of in a signal handler.
  const int signals = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
  if (signals < 0) {
    std::perror("tarn-emulator: signalfd");
    return 1;
  }

  tarn::emu::Emulator emulator(options);
  try {
    emulator.start();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tarn-emulator: %s\n", e.what());
    return 1;
  }
  std::printf("tarn-emulator listening on %s (%s)\n", emulator.address().c_str(),
              options.forwardingPrinter ? "forwarding"
              : options.hubMode         ? "hub"
                                        : "bypass");
  // With the default port the system chooses the number, so a program that starts this one through
  // a pipe needs this line at once.
  std::fflush(stdout);

  std::atomic<bool> stopTrace{false};
  std::thread tracer;
  if (watch.trace || watch.show)
    tracer = std::thread(watchTraffic, std::cref(emulator), options.hubMode, std::cref(watch), std::cref(stopTrace));

  std::string pending;
  bool readInput = pushId.has_value();
  for (;;) {
    pollfd fds[2] = {{signals, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    // Once input has ended, or without --push, only the first entry is polled; a standard input at
    // its end would otherwise make every poll return immediately.
    if (::poll(fds, readInput ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) break;
    // Tests for any event, not just POLLIN, because a closed pipe may report only POLLHUP; the
    // read then finds the end and turns input off.
    if (readInput && fds[1].revents != 0) readInput = pushLines(emulator, *pushId, watch.trace, pending);
  }

  // The clients' links close first, so that programs see the loss at once;
  // stopping wakes the tracer too.
  stopTrace = true;
  // Called after stopTrace is set, so that the watcher it wakes finds the flag true and leaves its
  // loop.
  emulator.stop();
  // The thread holds references to emulator, watch and stopTrace, so it must end before main's
  // locals are destroyed. Without --trace or --show it was never started and is not joinable.
  if (tracer.joinable()) tracer.join();
  ::close(signals);
  return 0;
}
