// Device emulator: plays the Y-hive hub and the peripherals behind it, or a
// bare device (receipt printer, forwarding receipt printer, customer display,
// label printer), on a loopback TCP port, for tests and the demo. Its codecs
// are its own; it shares no code with the kit it checks.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tarn/emulator/Firmware.h"
#include "tarn/emulator/LabelPrinter.h"

namespace tarn::emu {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// How a forwarding printer answers the USB-peripheral probe GS I 4 (1D 49 04).
enum class ProbeAnswer {
  Forwarding,  // 5F 00 00 10 00 00: forwards to its USB peripherals
  Plain,       // 5F 00 00 00 00 00: a printer without the forwarding function
  None,        // no answer
};

struct Options {
  std::string host = "127.0.0.1";
  uint16_t port = 0;    // 0: an ephemeral port
  bool hubMode = true;  // false: a bare device, bytes are not framed
  std::string hubModel = "KAVELOR_YH100";
  std::string hubFirmware = "V1.00";
  std::vector<uint8_t> attached;  // device ids present at start
  bool record = true;             // false: count received bytes, keep no records (benchmarks)
  // A label printer: the bare device in bypass mode, at ids 1 to 9 behind the hub.
  bool labelPrinter = false;
  std::string labelModel = "KAVELOR_LE202";  // ^PI0
  std::string labelFirmware = "V1.00";       // ^PI2
  // A firmware transfer is read out of the raw bytes from its signature on.
  FirmwareLayout firmware = FirmwareLayout::None;
  // The clock of the firmware records, in ms; empty: the steady clock.
  std::function<int64_t()> clockMs;
  // A receipt printer reached directly (no hub: hubMode is taken as false) with USB host
  // ports: `attached` are the ids of the peripherals plugged into it. It
  // answers the probe with `probeAnswer`; 08 7E 50 01 with its presence
  // report 08 7E 50 01 n ids (08 7E 50 00 switches the reports off, as the
  // hub's presence); 08 7E 52 id e with 08 7E 52 id e 00; 08 7E 64 id
  // len(4, LE) data is recorded as a payload of that id; 08 7E id data
  // (any other second byte) as a payload of that id up to the next 08 7E or
  // the end of what arrived. Forwarding commands are recorded
  // (forwardingCommands); bytes outside them are the printer's own.
  bool forwardingPrinter = false;
  ProbeAnswer probeAnswer = ProbeAnswer::Forwarding;
  // A receipt printer: the bare device (hubMode false), at ids 10 to 19
  // behind the hub, or at ids 10 to 19 behind the forwarding printer (whose
  // own stream is a receipt printer in any case). Its answers to one
  // delivery (a hub frame, a forwarded block, a chunk on the bare link) go
  // out together in one frame or send: GS I 4 the probe answer (00; the
  // forwarding printer's own: `probeAnswer`), GS I 1 the model id byte
  // `receiptModelId` alone, GS I 65/66/67 "_" firmware /
  // "KAVELOR" / model 00, GS I 62 the battery 37 45 level 00, DLE EOT n one
  // real-time status byte (12, with 04 cover open and 20 paper out for n 2,
  // 60 paper out for n 4), 10 1D 7F 02 the print buffer 37 02 six digits 00,
  // 10 1D 7F 01 37 01 '1' 00, the statistics requests 08 0E 53 23 1E h c "_"
  // counter 00. GS a n (n not 0) switches automatic status back on and sends
  // a status block at once, in a send of its own; GS a 00 switches it off.
  bool receiptPrinter = false;
  std::string receiptModel = "KAVELOR_RP82";
  std::string receiptFirmware = "V1.00";
  uint8_t receiptModelId = 0x82;
  // A customer display: the bare device (hubMode false), or at ids 110 to
  // 119 behind the hub or the forwarding printer. Of the model-name request
  // pair (GS I 'C' and ESC ( I 'C') it answers one, "_" model 00: the first
  // form, or the second with displayFirmwareV2. Everything is recorded;
  // ESC I 00 n w h raster (w x h bytes as the header says) is kept in slot n,
  // ESC I 01 n clears slot n, ESC I 02 05 every slot.
  bool customerDisplay = false;
  std::string displayModel = "KAVELOR_CD40";
  bool displayFirmwareV2 = false;
};

// One chunk of bytes as it arrived from the client.
struct Received {
  Clock::time_point at;
  Bytes bytes;
};

// One hub frame payload as the emulator decoded it.
struct Payload {
  Clock::time_point at;
  uint8_t id;
  Bytes data;
};

// One command a device read. Receipt printer names: "ESC @", "GS I",
// "GS ( k", "DLE EOT", "GS v 0", "RLE frame", "LZMA frame", "LZ4 frame",
// "FS DLINE" / "FS DBOX" (1C 44 4C 49 4E 45 or 1C 44 42 4F 58, x1 y1 x2 y2
// little-endian, thickness), "ESC L" / "FF" (page mode in / out),
// "recognition" (08 53 43 r c, 08 53 53 n r1..rn c), "cut" (08 56 '0'/'1', or
// 'A'/'B' and a feed), "font" (08 4D 00 n), "statistics", ...; display names: "US $", "ESC Q", "ESC t", "ESC I 00" (store),
// "ESC I 01", "ESC I 02", "ESC I 03" (show), "GS I", "ESC ( I", "CAN", "FF", ...;
// both: "text" (a run of bytes from 20 on, split reads joined), "LF", "CR",
// "0x07" for other control bytes. bytes: the whole command. id: the device id
// it came to (0 on the direct link).
struct DeviceCommand {
  Clock::time_point at;
  uint8_t id;
  std::string name;
  Bytes bytes;
};
using ReceiptCommand = DeviceCommand;

// What a receipt printer printed as pictures: the strips of GS v 0
// (1D 76 30 m xL xH yL yH data; the scaling mode m is not applied), of the
// run-length frame (08 43 52 00 00 00 00 00 w(2) n(2) code 08 43 52 FF 00),
// of the LZMA frame (08 43 4C 00 00 L(3) LZMA-alone stream of a whole GS v 0
// command 08 43 4C FF), of the LZ4 frame (1D 28 7D FC 01 C(2, BE) R(2, BE)
// LZ4 block of line records 16 c data(c) 15 01, one width for all, then the
// CRC-8 (poly 07, init 00) of everything before it) and of the impact bands
// ESC * m nL nH (8 dot lines, 24 for m 32 and above), stacked top to bottom in
// the order they arrived. A strip narrower than the widest is padded white on
// the right. A frame whose fixed bytes, lengths, CRC, run-length code, LZMA
// stream, LZ4 block or records do not check adds no rows and counts in
// badFrames. Page mode positions are not applied: page strips stack as well.
struct ReceiptPicture {
  int width = 0;      // dots: the widest strip (8 x its bytes per row for the raster forms)
  int height = 0;     // dot lines
  Bytes rows;         // 1 bit per dot, MSB first, 1 black, ceil(width / 8) bytes per row
  int strips = 0;     // strips that decoded
  int badFrames = 0;  // frames that did not
  bool black(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return false;
    return rows[size_t(y) * size_t((width + 7) / 8) + size_t(x / 8)] & (0x80 >> (x % 8));
  }
};

// An image in a customer display's memory.
struct DisplayImage {
  uint8_t id;  // the display's device id (0 on the direct link)
  uint8_t slot;
  uint8_t widthBytes;  // as the header said
  uint8_t height;
  Bytes raster;  // the bytes that followed the header
};

// A hub command the emulator recognised and recorded.
struct HubCommand {
  Clock::time_point at;
  uint8_t opcode;  // 0x70 page start, 0x71 page finish, 0x72 read mode, ...
  Bytes args;      // bytes after the opcode
};

// What the hub keeps beyond its serial number, USB ids, serial settings and
// custom devices; read and replaced whole (Emulator::hubSettings). The
// configuration requests read and change it. Secrets are test values.
struct HubSettings {
  bool useBluetooth = true, useEthernet = true, useWifi = false;  // 0E, 07/0F
  uint8_t bluetoothMode = 0;                                      // 0 to 2; on the wire "1" to "3"
  std::string bluetoothName = "KAVELOR_YH100";
  std::string bluetoothPin = "0000";
  bool bluetoothCertification = false;
  bool bluetoothAutoConnection = true;
  std::array<uint8_t, 6> bluetoothMac{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  std::string webToolsVersion = "V1.00";  // 52
  std::string webAppsVersion = "V1.00";   // 53
  // The factory values A0 to AA report; 9F and 19 go back to them.
  std::string factorySerial = "100000000000001";
  std::string factoryBluetoothName = "KAVELOR_YH100";
  std::string factoryBluetoothPin = "0000";
  bool factoryCertification = false;
  uint8_t factoryBluetoothMode = 0;
  bool factoryAutoConnection = true;
  // The wired record (24/25/26): MAC 6, IP 4, mask 4, gateway 4, DNS 4, DHCP 1, 7 reserved.
  std::array<uint8_t, 30> lan{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x60, 192, 168, 0, 100, 255, 255,
                              255,  0,    192,  168,  0,    1,    192, 168, 0, 1,   0x01};
  // The wireless record (20 00 / 21 00), 592 bytes; a set replaces bytes 18 on.
  Bytes wlan;                                      // empty at construction: the emulator fills in its own record
  Bytes publicKey;                                 // 80 / 81, 294 bytes; empty: the emulator's own
  bool telnet = false, snmp = true;                // D0/D1, D2/D3
  std::string snmpCommunity = "public";            // D4/D5
  std::string snmpReadWriteCommunity = "private";  // D6/D7
  std::string snmpV3CommunityName = "public";      // D8/D9
  Bytes snmpV3AuthPassword = Bytes{'a', 'u', 't', 'h', 'p', 'a', 's', 's'};     // DA/DB
  Bytes snmpV3PrivacyPassword = Bytes{'p', 'r', 'i', 'v', 'p', 'a', 's', 's'};  // DC/DD
  uint8_t snmpV3AuthProtocol = 0, snmpV3PrivacyProtocol = 0;                    // DE/DF, E0/E1
};

// Faults of the hub's answers to its configuration requests (to id 0), set
// per request opcode.
enum class ConfigFault {
  None,
  NoReply,      // the request is carried out, the reply is not sent
  WrongLength,  // the reply is cut or zero-padded to `value` bytes
  WrongEcho,    // bytes 0 and 1 of the reply are inverted
  ErrorResult,  // requests with a result byte: refused, result `value` (0: 01)
};

class Emulator {
 public:
  explicit Emulator(Options options = {});
  ~Emulator();  // stops and joins
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  void start();  // listens; returns once the port is bound and served
  void stop();
  uint16_t port() const;
  std::u16string address16() const;  // u"127.0.0.1:<port>"
  std::string address() const;       // "127.0.0.1:<port>"

  // Presence: attaching or detaching sends a new id-255 list while presence is on.
  void attach(uint8_t id);
  void detach(uint8_t id);
  std::vector<uint8_t> present() const;
  bool presenceOn() const;

  // Sending to the kit.
  // One hub frame (one per 65535 bytes; raw in bypass mode). Pushes go to every
  // connected client and are sent even while silent; without a client they are dropped.
  // A forwarding printer sends data of a peripheral (id 1 or more) as one
  // 08 7E 44 id len(4, LE) data reply, and id 0 raw as its own.
  void pushData(uint8_t id, const Bytes& data);
  void pushWritingAlarm(uint8_t id, uint8_t status);  // id 0 frame 7E id status
  void pushSystemAlarm(uint8_t type, uint8_t level);  // id 0 frame 7F type level
  void pushRaw(const Bytes& bytes);                   // exactly these bytes

  // Device queries: when a payload for `id` begins with `request`, answer with
  // a frame for `id` holding "_" text 00 (or `reply` verbatim with answerRaw).
  void answerQuery(uint8_t id, const Bytes& request, const std::string& text);
  // A later answer for the same (id, request) replaces the earlier one; answers
  // take precedence over the hub's own replies to id 0. In bypass mode the id is
  // ignored and the request is looked for anywhere in the received stream.
  void answerRaw(uint8_t id, const Bytes& request, const Bytes& reply);

  // The label printer (Options::labelPrinter). It answers ^PI0 and ^PI2 with
  // the model and firmware plus CR LF, ^PI3,a,b with "a,b,<labels printed>"
  // plus CR LF, and ^cp with the two status bytes set here (00 00 at start).
  // Registered answers win over these.
  void setLabelStatus(uint8_t byte0, uint8_t byte1);
  std::vector<LabelLine> labelLines() const;
  std::vector<LabelGraphic> labelGraphics() const;
  // The hub's configuration: the serial number that request 18 reports, the
  // USB ids request 45 reports per device id (0000/0000 when none is set),
  // and what requests 0C and 41 to 43 have stored: the five serial settings
  // per device id (all 0 at start) and the custom devices of each type,
  // 4 bytes per entry (vendor high, low, product high, low).
  void setHubSerial(const std::string& serial);
  void setUsbDevice(uint8_t id, uint16_t vendor, uint16_t product);
  std::array<uint8_t, 5> serialSettings(uint8_t id) const;
  Bytes customDevices(uint8_t type) const;
  // Applies to every later request with this opcode; ConfigFault::None clears it.
  void setConfigFault(uint8_t request, ConfigFault fault, uint8_t value = 0);
  // The rest of the hub's configuration. Answered at their request lengths
  // (payload after the opcode): 03 d: 03 d baud data stop parity; 02 d b d s p
  // stores them, no reply; 0E: 0E 00 01 b 02 e 03 w; 07 or 0F 01 b 02 e 03 w:
  // 0F 00; 10-13: op 00 00 00 00 value 0D (mode "1"-"3", name, PIN,
  // certification "1"/"0"); 14 00 c m pin(4) 0D name 0D stores, no reply;
  // 17 + 15 digits stores the serial, 19 restores the factory serial, no
  // reply; 20 00: 20 00 record(592); 21 00 + 574 bytes: 21 00
  // "__[I_F]__[IF__SUC]" 0D 0A; 24: 24 00 record(30); 25 + 30: 25 00;
  // 26 + 6: 26 00; 44: 44 and 4 bytes per USB id set (vendor, product, by
  // device id); 52/53: op 00 text 00; 56: 56 00 mac(6); 58: 58 f; 59 f, 57:
  // no reply; 60: 60; 73 d t data: 73 d 00; 80: 80 key; 81 + 294: 81 00;
  // 9F: 9F 00 and the factory values; A0/A2/A4: op text; A6/A8: op digit;
  // AA: AA f; D0/D2/DE/E0: op value; D4/D6/D8/DA/DC: op bytes; D1/D3/D5/D7/
  // D9/DB/DD/DF/E1 store, no reply. The serial number's default is 15 digits.
  HubSettings hubSettings() const;
  void setHubSettings(const HubSettings& settings);
  // The forwarding printer's twins of the configuration requests share the
  // custom lists (customDevices) and USB ids (setUsbDevice): 08 7E 53 id b d s
  // p f: 08 7E 53 id 00; 08 7E 73 id: 08 7E 73 id 00 b d s p f (as last set,
  // wire bytes; 00 00 00 00 01 at start); 08 7E 43 47 t: 08 7E 43 47 t 00 00
  // entries; 08 7E 43 41/44 t vid pid: 08 7E 43 41/44 t vid pid result;
  // 08 7E 43 49 t: 08 7E 43 49 t 00; 08 7E 49 id: 08 7E 49 id status vid pid
  // (status 01, zeros, without USB ids); 08 7E 4E id: 08 7E 4E id n serial.
  void setUsbSerial(uint8_t id, const std::string& serial);  // empty at start
  std::array<uint8_t, 5> printerSerialSettings(uint8_t id) const;

  // The receipt printers' state. A change of cover or paper (or a block set
  // here) sends the status block on every route whose automatic status back
  // is on: 10|20 cover open, 00, 0C paper out, 0F. setReceiptStatusBlock
  // replaces the computed block until cleared with std::nullopt.
  void setReceiptCover(bool open);
  void setReceiptPaper(bool empty);
  void setReceiptStatusBlock(std::optional<std::array<uint8_t, 4>> block);
  void setReceiptStatistic(int index, const std::string& text);  // 0 to 5, "0" at start
  void setReceiptBattery(uint8_t level);                         // the level character, '3' at start
  void setReceiptPrintBuffer(uint32_t size);                     // 0 at start
  std::vector<ReceiptCommand> receiptCommands() const;
  std::vector<ReceiptCommand> receiptCommands(uint8_t id) const;
  // The card readers of the receipt printers: one state for every route.
  // Memory switches: GS ( E 02 00 04 n (1D 28 45 02 00 04 n) is answered
  // 37 21, the eight characters of group n, 00 ("00000000" until set);
  // GS ( E 0A 00 03 n and eight characters stores group n; GS ( E 01/02
  // (setting mode in/out) is recorded only. Group 8 holds the magnetic
  // stripe reader's set-up: character 1 other than '0' means encrypted
  // tracks, characters 2 and 3 "00", "01", "10" the sentinel modes 0, 1, 2
  // (any other pair: none; swipes then send nothing).
  // The reader's commands 08 4D 53 pL pH function ...:
  //   31 m (m 0 to 2): sets the sentinel mode (group 8's characters 2, 3);
  //   32 t text / 33 t text (t '1' to '3', 1 to 10 characters 20-7F): the
  //     start / end sentinel of track t; anything else is ignored;
  //   34 t: answered 37 81 t start 1F end 00 (t '1' to '3'; else nothing);
  //   35 (08 4D 53 02 00 35, six bytes whatever the length says): answered
  //     with one byte, 01 when group 8 says encrypted, else 00.
  // Sentinels start as "%" "?" (track 1), ";" "?" (tracks 2 and 3).
  // ESC M n (the read mode) is recorded only.
  // setReceiptMemorySwitch throws std::invalid_argument unless the value
  // has 8 characters; the sentinel calls take track 1 to 3 and throw
  // std::out_of_range otherwise.
  void setReceiptMemorySwitch(uint8_t group, const std::string& value);
  std::string receiptMemorySwitch(uint8_t group) const;
  void setReceiptSentinels(int track, const std::string& start, const std::string& end);
  std::array<std::string, 2> receiptSentinels(int track) const;  // start, end
  // A swipe of a card with these tracks (absent: not on the card), in the
  // form of the current sentinel mode. Modes 0 and 1: 02, a letter naming
  // the tracks (A 1, B 2, C 1+2, D 3, E 2+3, F 1+2+3), 31 31 1C, a second 1C
  // for C, E and F, the tracks separated by 1C, track 1 as '%' data '?',
  // tracks 2 and 3 as ';' data '?', then 03 0D 0A. Mode 2: for each present
  // track in order its start sentinel, the data, its end sentinel, 0D 0A.
  // The data goes out as given (an encrypted track is the test's bytes).
  // Throws std::invalid_argument for tracks 1 and 3 alone or no track in
  // modes 0/1, and when group 8 names no mode.
  Bytes receiptCardRecord(const std::optional<std::string>& track1, const std::optional<std::string>& track2,
                          const std::optional<std::string>& track3) const;
  // Pushes receiptCardRecord to the printer at `id` (0: the bare or
  // forwarding printer itself; 10 to 19 behind the hub or the forwarding
  // printer) as pushData(id, ...) sends it. To send a swipe together with
  // other bytes (an end-of-job answer "_KAVELOR" 00, say) in one send, use
  // pushData(id, receiptCardRecord(...) + more).
  void swipeCard(uint8_t id, const std::optional<std::string>& track1, const std::optional<std::string>& track2,
                 const std::optional<std::string>& track3);
  // The smart card reader: 1F 53 11 (power down), 12 (power up), 15 n apdu
  // (n bytes), 16 m (mode), 17 (status), 20 t (type), any other 1F 53 f
  // (three bytes). Each is answered, in the delivery's reply, with
  // 02 80 L body FF where body is what the responder gives for the whole
  // request (1F 53 ...); no answer when it gives nullopt or more than 255
  // bytes. The body may hold FF. The responder runs on the emulator's IO
  // thread with the emulator locked: it must not call the emulator. An
  // empty function brings back the built-in card: 11 -> 00 (card off),
  // 12 -> 00 3B 02 14 50 (card on), 15 -> 00 90 00, 16 -> 00,
  // 17 -> 00 0C when on, 00 08 when off, 20 t -> t.
  void answerSmartCard(std::function<std::optional<Bytes>(const Bytes& request)> responder);

  // The pictures printed so far: of every route, or of one (0 the direct
  // link, 10 to 19 behind the hub or the forwarding printer). Kept only
  // with Options::record; clearRecords and clearReceiptPicture drop them.
  ReceiptPicture receiptPicture() const;
  ReceiptPicture receiptPicture(uint8_t id) const;
  void clearReceiptPicture();

  // The customer displays (Options::customerDisplay).
  std::vector<DeviceCommand> displayCommands() const;
  std::vector<DeviceCommand> displayCommands(uint8_t id) const;
  std::vector<DisplayImage> displayImages() const;  // by id, then slot

  // The firmware transfer (Options::firmware) as read so far.
  std::vector<FirmwareSection> firmwareSections() const;
  std::vector<FirmwareBurst> firmwareBursts() const;
  uint64_t firmwareBytes() const;
  // Takes only the first `bytes` of a transfer, then drops the client (a
  // printer that fails part way).
  void failFirmwareAfter(uint64_t bytes);

  // Faults.
  void setSilent(bool silent);       // receive and record, answer nothing
  void setSplitReplies(bool split);  // send every reply (and push) one byte per send
  // The receipt printer out of paper: it keeps its end-of-job requests (GS I B,
  // GS I 1) unanswered and still answers real-time requests; false sends the kept answers.
  void setHoldEndOfJob(bool hold);
  // Every reply (not pushes) to a request read from now on goes out this long
  // after it; the emulator reads nothing meanwhile. 0: at once.
  void setReplyDelay(std::chrono::milliseconds delay);
  // A slow printer: every reply (not pushes) to a request read from now on goes out one byte per
  // send, `gap` between two bytes; the emulator reads nothing meanwhile, so
  // later requests are answered after it, in order. 0: at once.
  void setReplyDrip(std::chrono::milliseconds gap);
  // A label printer that cuts its answers: each later answer goes out as its
  // first half, then, `gap` later, the rest (two frames behind the hub, two
  // sends on the bare link). 0: whole.
  void setLabelReplyCut(std::chrono::milliseconds gap);
  void setJunkBeforeFrames(const Bytes& junk);  // sent before every frame; empty: none
  void disconnect();                            // close the clients; keep listening and accept again
  void setReading(bool reading);                // false: leave the clients' bytes unread until true again

  // Records and waiting.
  std::vector<Received> received() const;
  Bytes receivedBytes() const;  // everything, concatenated
  std::vector<Payload> payloads() const;
  std::vector<Payload> payloads(uint8_t id) const;
  std::vector<HubCommand> hubCommands() const;
  // The forwarding printer's commands: opcode is the letter after 08 7E
  // (50, 52, 53, 73, 43, 49, 4E), args what follows; 64 is recorded as a payload.
  std::vector<HubCommand> forwardingCommands() const;
  uint64_t receivedCount() const;  // bytes received since start or clearRecords, kept also without records
  size_t connections() const;      // connections accepted so far
  bool connected() const;
  void clearRecords();
  // Waits until pred() holds (checked on every change of the emulator's state,
  // and once more at the deadline), or the deadline passes. pred runs unlocked
  // and may call the accessors above.
  bool waitFor(const std::function<bool()>& pred,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarn::emu
