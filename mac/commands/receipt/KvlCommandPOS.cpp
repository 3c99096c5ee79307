// Receipt builder: construction, model handling, basic and page-mode
// commands, sound, the label-language switch and the recognition sequence.
#include "KvlCommandPOS.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <iterator>
#include <mutex>
#include <new>
#include <random>
#include <string_view>
#include <utility>

#include "CatalogueModelNames.h"
#include "KvlDeviceInformation.h"

namespace tarn {

namespace {

// Builds receipt printer commands as bytes in mData and reports each outcome through setResult.
// The command methods check their arguments before appending, so a refused value leaves the buffer
// as it was. The device model decides which commands are refused, whether page-mode y values are
// doubled by default and which form of the recognition sequence is used; where isKnown() is false,
// the model checks let the command through. inPageMode_ follows the commands that enter and leave
// page mode and holds the sequence back in between. The sequence comes from the built-in generator
// or from a process-wide source, of which each thread caches a pointer by version number.
constexpr const char kNotSupportDevice[] = "Not support device.";
constexpr const char kXRange[] = "The x value range is from 0 to 65535";
constexpr const char kYRange[] = "The y value range is from 0 to 65535";
// A doubled y must still fit the 16-bit field.
constexpr const char kDoubledYRange[] = "The y value range is from 0 to 32767";

bool inRange(int64_t value, int64_t low, int64_t high) { return value >= low && value <= high; }

// Low byte first: 300 (0x012C) goes out as 2C 01. Bits above the sixteenth are dropped silently,
// so callers check the range beforehand.
void pushLE16(KvlBytes& out, uint64_t value) {
  out.push_back(static_cast<uint8_t>(value & 0xFF));
  out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

std::string args(std::initializer_list<int64_t> values) {
  std::string text;
  for (int64_t v : values) {
    if (!text.empty()) text += ", ";
    text += std::to_string(v);
  }
  return text;
}

// Sixteen random bytes for the recognition sequence, from one SplitMix64
// generator per thread: print calls on different threads neither wait for
// each other nor share a stream.
std::array<uint8_t, 16> randomBytes() {
  thread_local uint64_t state = 0;  // constant: no guard on every call
  uint64_t s = state;
  // Zero means that this thread has not been seeded yet. Both seeds below set the lowest bit, so a
  // fresh seed cannot be zero.
  if (s == 0) {
    try {
      std::random_device seed;
      s = ((uint64_t{seed()} << 32) ^ seed()) | 1;
    } catch (const std::exception&) {
      // No entropy source here: the clock and this thread's own state still
      // give each thread a stream of its own.
      s = (static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
           static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&state))) |
          1;
    }
  }
  std::array<uint8_t, 16> bytes;
  for (size_t k = 0; k < bytes.size(); k += 8) {
    // The state advances by an odd constant and only the mixed copy z is handed out, eight bytes a
    // round, so two rounds fill the array.
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    std::memcpy(bytes.data() + k, &z, 8);
  }
  // Without this store the next call on this thread would start from the old state and repeat the
  // same bytes.
  state = s;
  return bytes;
}

void appendShortForm(KvlBytes& out) {
  const uint8_t r = randomBytes()[0];
  // The last byte lets the random one be checked: r = 0x3C is followed by 0x99.
  const uint8_t sequence[] = {0x08, 0x53, 0x43, r, static_cast<uint8_t>(r ^ 0xA5)};
  out.insert(out.end(), std::begin(sequence), std::end(sequence));
}

// n from the first random byte, the n bytes from the ones after it.
void appendLongForm(KvlBytes& out) {
  const std::array<uint8_t, 16> random = randomBytes();
  // The remainder is 0 to 8, so n runs from 4 to 12 and the whole sequence from 9 to 17 bytes. A
  // first random byte of 100 gives n = 5 and ten bytes in all.
  const uint8_t n = static_cast<uint8_t>(4 + random[0] % 9);
  uint8_t sequence[5 + 12] = {0x08, 0x53, 0x53, n};
  // Twelve bytes are copied whatever n is; those past n stay out of the checksum and are
  // overwritten by it or left off by the insert.
  std::memcpy(sequence + 4, random.data() + 1, 12);
  uint8_t check = 0xA5;
  for (uint8_t i = 0; i < 12; ++i) check ^= i < n ? sequence[4 + i] : 0;
  // The check byte sits directly after the n random bytes, at index 9 for n = 5, which is why the
  // array has room for 5 + 12.
  sequence[4 + n] = check;
  out.insert(out.end(), sequence, sequence + 5 + n);
}

// Holds no state of its own. The generator behind it is per thread, so one instance can serve
// several threads without a lock.
class DefaultSecurityCodeSource : public KvlSecurityCodeSource {
 public:
  KvlBytes shortForm() override {
    KvlBytes out;
    appendShortForm(out);
    return out;
  }
  KvlBytes longForm() override {
    KvlBytes out;
    appendLongForm(out);
    return out;
  }
};

// Set while a source other than the default is in place: the default, taken
// on every print call, then needs neither the lock nor the shared pointer.
std::atomic<bool> gOtherSource{false};
// Guards gSource. The flag and the version are atomics so that printing threads can read them
// without this lock.
std::mutex gSourceMutex;
std::shared_ptr<KvlSecurityCodeSource> gSource;
// Counts the sources set; a thread's copy of the source is current while
// its count matches.
std::atomic<uint64_t> gSourceVersion{1};

// A null gSource is filled with the default here. That case arises when a thread saw gOtherSource
// set and the source was then taken away before it got this far. The returned pointer keeps the
// source alive after the lock is released.
std::shared_ptr<KvlSecurityCodeSource> sharedSource() {
  std::lock_guard<std::mutex> lock(gSourceMutex);
  if (!gSource) gSource = kvlDefaultSecurityCodeSource();
  return gSource;
}

// Each printing thread keeps its own copy of the source's pointer, so that
// builders on many threads take no common lock and touch no common count
// for it. A replaced source is let go by each thread at its next sequence
// or when the thread ends.
struct ThreadSource {
  // gSourceVersion starts at 1, so a new thread's copy counts as out of date and is fetched at
  // first use.
  uint64_t version = 0;
  std::shared_ptr<KvlSecurityCodeSource> source;
  ~ThreadSource();
};
// A plain bool has no destructor, so it can still be read after tThreadSource has been destroyed,
// for instance when another thread-local object prints from its own destructor.
thread_local bool tThreadSourceGone = false;  // set once the copy is destroyed
// Lets the default path find out that there is nothing to drop without touching tThreadSource
// itself.
thread_local bool tHoldsSource = false;       // the copy holds a source
thread_local int tInSourceCall = 0;           // the copy's source is running
thread_local ThreadSource tThreadSource;
ThreadSource::~ThreadSource() { tThreadSourceGone = true; }

// Not while the copy's source runs on this thread (a source that sets the
// source): the version tells the next sequence to refresh it instead.
void dropThreadSource() {
  // Letting go here could destroy the source while one of its own methods is still running.
  // tHoldsSource stays set, so a later call can still drop the copy.
  if (tInSourceCall > 0) return;
  if (!tThreadSourceGone) tThreadSource.source.reset();
  tHoldsSource = false;
}

// The source to call. Nothing here serialises the source's calls: a source
// that needs that keeps a lock of its own.
KvlSecurityCodeSource& currentSource(std::shared_ptr<KvlSecurityCodeSource>& hold) {
  // The version is read before the source is fetched. If a replacement slips in between, the new
  // source is stored under the old number and merely fetched again next time; the other order
  // could mark an old source as current.
  const uint64_t version = gSourceVersion.load(std::memory_order_acquire);
  if (tThreadSourceGone || tInSourceCall > 0) {
    // The thread is ending and its copy has gone, or the copy's source is
    // running further up this thread: the shared pointer serves.
    hold = sharedSource();
    return *hold;
  }
  ThreadSource& mine = tThreadSource;
  // The null test covers a copy emptied by dropThreadSource, which leaves the version number as it
  // was.
  if (mine.version != version || !mine.source) {
    mine.source = sharedSource();
    mine.version = version;
    tHoldsSource = true;
  }
  return *mine.source;
}

}  // namespace

std::shared_ptr<KvlSecurityCodeSource> kvlDefaultSecurityCodeSource() {
  return std::make_shared<DefaultSecurityCodeSource>();
}

void KvlCommandPOS::setSecurityCodeSource(std::shared_ptr<KvlSecurityCodeSource> source) {
  // Declared outside the locked block so that a source's destructor does not run under
  // gSourceMutex, where setting a source again would deadlock.
  std::shared_ptr<KvlSecurityCodeSource> previous;
  {
    std::lock_guard<std::mutex> lock(gSourceMutex);
    // A null source means going back to the default. An object from kvlDefaultSecurityCodeSource
    // passed in explicitly still counts as another source and takes the cached path.
    gOtherSource = source != nullptr;
    previous = std::exchange(gSource, std::move(source));
    // Raised after the exchange and still under the lock, so a thread that sees the new number
    // also gets the new source from sharedSource.
    gSourceVersion.fetch_add(1, std::memory_order_release);
  }
  // This thread's copy goes now; the old source is released outside the lock.
  dropThreadSource();
}

KvlCommandPOS::KvlCommandPOS() = default;

KvlCommandPOS::KvlCommandPOS(const std::string& modelName) : KvlCommandPOS(modelName, 0) {}

// The recognition sequence is on unless the three-argument form says otherwise.
KvlCommandPOS::KvlCommandPOS(const std::string& modelName, int64_t codePage)
    : KvlCommandPOS(modelName, codePage, true) {}

KvlCommandPOS::KvlCommandPOS(const std::string& modelName, int64_t codePage, bool useSecurityCode)
    : KvlCommandObjectCommon(std::string(), codePage), device_(modelName), useSecurityCode_(useSecurityCode) {}

// The old device is replaced even when the result is false. Bytes already in mData are not
// touched, so the new model affects only the commands added from here on.
bool KvlCommandPOS::setDeviceInformationWithModelName(const std::string& modelName) {
  device_ = PosPrinterDeviceObject(modelName);
  return device_.modelName().has_value();
}

// deviceType() is a set of bits, so one model can be mobile and impact at once.
bool KvlCommandPOS::isMobile() const { return (device_.deviceType() & DeviceTypeMobile) != 0; }
bool KvlCommandPOS::isImpact() const { return (device_.deviceType() & DeviceTypeImpact) != 0; }

// Recognition sequence.

bool KvlCommandPOS::appendSecurityCode() {
  // Having nothing to append counts as success, so callers need not test for page mode or the
  // switch themselves.
  if (!useSecurityCode_ || inPageMode_) return true;
  const int64_t type = device_.deviceType();
  // Both bits are required: an impact device without the receipt bit gets the long form.
  const bool impactReceipt = (type & DeviceTypeReceiptPrinter) != 0 && (type & DeviceTypeImpact) != 0;
  try {
    if (!gOtherSource.load(std::memory_order_acquire)) {
      if (tHoldsSource) dropThreadSource();  // the application's source, replaced
      if (impactReceipt) {
        appendShortForm(mData);
      } else {
        appendLongForm(mData);
      }
      return true;
    }
    std::shared_ptr<KvlSecurityCodeSource> hold;
    KvlSecurityCodeSource& source = currentSource(hold);
    // Counted so that a source which itself prints or sets a source on this thread is recognised
    // as nested, and the cached pointer is neither replaced nor dropped beneath it.
    ++tInSourceCall;
    // A destructor does the counting down, so the count is also right when the source throws. A
    // count left too high would keep this thread on the locked path for good.
    struct Leave {
      ~Leave() { --tInSourceCall; }
    } leave;
    const KvlBytes sequence = impactReceipt ? source.shortForm() : source.longForm();
    // Whatever the source returns is appended as it stands, with no check of its length or
    // content. Exceptions other than bad_alloc pass through to the caller.
    appendData(sequence);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool KvlCommandPOS::addSecurityCode() {
  // Leaving the sequence out is reported as success, with a text that gives the reason.
  if (!useSecurityCode_) return setResult(true, "Not use SecurityCode");
  if (inPageMode_) return setResult(true, "Not supper in PageMode");
  if (!appendSecurityCode()) return setResult(false, "cmd Allocation fail");
  return setResult(true, std::nullopt);
}

// A command followed by the recognition sequence, both or neither.
bool KvlCommandPOS::appendWithSecurityCode(const KvlBytes& command) {
  // Remembered so that a failed sequence can take its command back out; shrinking to this size
  // needs no memory.
  const size_t before = mData.size();
  appendData(command);
  if (!appendSecurityCode()) {
    mData.resize(before);
    return setResult(false, "cmd Allocation fail");
  }
  return setResult(true, std::nullopt);
}

// Basic commands.

bool KvlCommandPOS::addInitialize() {
  logCall("addInitialize", "");
  appendData(KvlBytes{0x1B, 0x40});
  // ESC @ puts the printer back in standard mode. With the flag still set, later cuts would go out
  // without their recognition sequence.
  inPageMode_ = false;
  return setResult(true, std::nullopt);
}

bool KvlCommandPOS::addLineFeed() {
  logCall("addLineFeed", "");
  appendByte(0x0A);
  return setResult(true, std::nullopt);
}

bool KvlCommandPOS::addLineFeed(uint64_t count) {
  // A count of zero succeeds without a log entry and without adding bytes.
  if (count > 0) logCall("addLineFeed:", std::to_string(count));
  // A count beyond memory is refused rather than thrown out of the builder.
  if (count > mData.max_size() - mData.size()) return setResult(false, "cmd Allocation fail");
  // Beyond max_size the insert would throw length_error, which this handler does not catch; the
  // test before it keeps that case out.
  try {
    mData.insert(mData.end(), count, 0x0A);
  } catch (const std::bad_alloc&) {
    return setResult(false, "cmd Allocation fail");
  }
  return setResult(true, std::nullopt);
}

bool KvlCommandPOS::addSetCharacterRightSpace(uint64_t space) {
  logCall("addSetCharacterRightSpace:", std::to_string(space));
  if (space > 255) return setResult(false, "The space value range is from 0 to 255");
  appendData(KvlBytes{0x1B, 0x20, static_cast<uint8_t>(space)});
  return setResult(true, std::nullopt);
}

bool KvlCommandPOS::addSetLineSpace(uint64_t space) {
  logCall("addSetLineSpace:", std::to_string(space));
  if (space > 255) return setResult(false, "The space value range is from 0 to 255");
  appendData(KvlBytes{0x1B, 0x33, static_cast<uint8_t>(space)});
  return setResult(true, std::nullopt);
}

bool KvlCommandPOS::addCutPaper() {
  logCall("addCutPaper", "");
  if (isKnown() && isMobile()) return setResult(false, kNotSupportDevice);
  return appendWithSecurityCode({0x1B, 0x69});
}

bool KvlCommandPOS::addCutPaper(int64_t cutType, uint64_t feed) {
  logCall("addCutPaper:feed:", args({cutType, static_cast<int64_t>(feed)}));
  if (isKnown() && isMobile()) return setResult(false, kNotSupportDevice);
  if (!inRange(cutType, 0, 1)) return setResult(false, "Invalid cutType value.");
  // The feed matters only to cut type 1. With type 0 it is ignored, so a feed of 1000 is accepted
  // there.
  if (cutType == 1 && feed > 255) {
    return setResult(false, "The feedLine value range is from 0 to 255");
  }
  // Type 1 with a feed of 3 gives 1D 56 41 03, while type 0 has a fixed command with no feed byte.
  if (cutType == 1) return appendWithSecurityCode({0x1D, 0x56, 0x41, static_cast<uint8_t>(feed)});
  return appendWithSecurityCode({0x1D, 0x56, 0x00});
}

bool KvlCommandPOS::addCutPaper(int64_t cutType, int64_t cutterType, uint64_t feed) {
  logCall("addCutPaper:cutterType:feed:", args({cutType, cutterType, static_cast<int64_t>(feed)}));
  if (isKnown() && isMobile()) return setResult(false, kNotSupportDevice);
  const std::string name = device_.modelName().value_or(std::string());
  // Models of this family use the two-argument form. cutterType is dropped before its range check,
  // so no value of it is refused for them.
  if (!name.empty() && std::string_view(name).starts_with(model_names::kPlainCutFamilyPrefix)) {
    return addCutPaper(cutType, feed);
  }
  if (!inRange(cutType, 0, 1)) return setResult(false, "Invalid cutType value.");
  if (!inRange(cutterType, 0, 1)) return setResult(false, "Invalid cutterType value.");
  if (cutType == 1 && feed > 255) {
    return setResult(false, "The feedLine value range is from 0 to 255");
  }
  if (cutType == 1) {
    // The cutter is added to the base byte: cutter 1 with a feed of 10 gives 08 56 42 0A, and the
    // form without feed below gives 08 56 31.
    return appendWithSecurityCode({0x08, 0x56, static_cast<uint8_t>(0x41 + cutterType), static_cast<uint8_t>(feed)});
  }
  return appendWithSecurityCode({0x08, 0x56, static_cast<uint8_t>(0x30 + cutterType)});
}

// Page mode.

bool KvlCommandPOS::addPageModeIn() {
  logCall("addPageModeIn", "");
  const size_t before = mData.size();
  // The sequence has to go in while inPageMode_ is still false, as appendSecurityCode writes
  // nothing once it is set.
  if (!appendSecurityCode()) return setResult(false, "cmd Allocation fail");
  try {
    appendData(KvlBytes{0x1B, 0x4C});
  } catch (const std::bad_alloc&) {
    // Takes out the sequence as well, so that it does not stay behind without the command it
    // belongs to.
    mData.resize(before);
    return setResult(false, "cmd Allocation fail");
  }
  // Set only once the command is in the buffer, so a failure leaves the mode as it was.
  inPageMode_ = true;
  return setResult(true, std::nullopt);
}

bool KvlCommandPOS::addStandardModeIn() {
  logCall("addStandardModeIn", "");
  appendData(KvlBytes{0x1B, 0x53});
  inPageMode_ = false;
  return setResult(true, std::nullopt);
}

bool KvlCommandPOS::addPageModeOut() {
  logCall("addPageModeOut", "");
  const bool wasInPageMode = inPageMode_;
  // Cleared before the append, or appendSecurityCode would still see page mode and leave the
  // sequence out.
  inPageMode_ = false;
  const bool done = appendWithSecurityCode({0x0C});
  // On failure the form feed has been taken back out, so the printer would still be in page mode
  // and the flag has to say so again.
  if (!done) inPageMode_ = wasInPageMode;
  return done;
}

bool KvlCommandPOS::addPageModeCancel() {
  logCall("addPageModeCancel", "");
  // Cancelling discards the page's data but does not leave page mode, so inPageMode_ stays as it
  // is.
  appendByte(0x18);
  return setResult(true, std::nullopt);
}

bool KvlCommandPOS::addPageModeDirection(uint8_t direction) {
  logCall("addPageModeDirection:", std::to_string(direction));
  // The direction is the character '0' to '3', not the number: 0x31 is accepted and 1 is refused.
  if (direction < 0x30 || direction > 0x33) return setResult(false, "Invalid direction value.");
  appendData(KvlBytes{0x1B, 0x54, direction});
  return setResult(true, std::nullopt);
}

bool KvlCommandPOS::addPageModePrintAreaWithPosX(int64_t x, int64_t y, int64_t width, int64_t height) {
  // Without an explicit choice, y is doubled for mobile models and sent as given for others.
  return addPageModePrintAreaWithPosX(x, y, width, height, isMobile());
}

bool KvlCommandPOS::addPageModePrintAreaWithPosX(int64_t x, int64_t y, int64_t width, int64_t height, bool adjustPosY) {
  logCall("addPageModePrintAreaWithPosX:posY:width:height:adjustPosY:", args({x, y, width, height, adjustPosY}));
  if (!inRange(x, 0, 65535)) return setResult(false, kXRange);
  if (!inRange(y, 0, 65535)) return setResult(false, kYRange);
  if (!inRange(width, 1, 65535)) return setResult(false, "The Width value range is from 1 to 65535");
  if (!inRange(height, 1, 65535)) {
    return setResult(false, "The Height value range is from 1 to 65535");
  }
  // The area's y is in the same dots as the position commands' y.
  if (adjustPosY && y > 32767) return setResult(false, kDoubledYRange);
  KvlBytes command{0x1B, 0x57};
  pushLE16(command, static_cast<uint64_t>(x));
  // Only y is doubled, not x, width or height: 100 goes out as 200, bytes C8 00. The largest y
  // accepted for doubling, 32767, gives 65534 and still fits.
  pushLE16(command, static_cast<uint64_t>(adjustPosY ? 2 * y : y));
  pushLE16(command, static_cast<uint64_t>(width));
  pushLE16(command, static_cast<uint64_t>(height));
  appendData(command);
  return setResult(true, std::nullopt);
}

bool KvlCommandPOS::addPageModePositionWithPosX(int64_t x) {
  logCall("addPageModePositionWithPosX:", std::to_string(x));
  if (!inRange(x, 0, 65535)) return setResult(false, kXRange);
  KvlBytes command{0x1B, 0x24};
  pushLE16(command, static_cast<uint64_t>(x));
  appendData(command);
  return setResult(true, std::nullopt);
}

bool KvlCommandPOS::addPageModePositionWithPosY(int64_t y) { return addPageModePositionWithPosY(y, isMobile()); }

bool KvlCommandPOS::addPageModePositionWithPosY(int64_t y, bool adjustPosY) {
  logCall("addPageModePositionWithPosY:adjustPosY:", args({y, adjustPosY}));
  if (!inRange(y, 0, 65535)) return setResult(false, kYRange);
  if (adjustPosY && y > 32767) return setResult(false, kDoubledYRange);
  KvlBytes command{0x1D, 0x24};
  // With doubling, a y of 300 becomes 600 (0x0258) and goes out as 58 02.
  pushLE16(command, static_cast<uint64_t>(adjustPosY ? 2 * y : y));
  appendData(command);
  return setResult(true, std::nullopt);
}

bool KvlCommandPOS::addPageModePositionWithPosX(int64_t x, int64_t y) {
  return addPageModePositionWithPosX(x, y, isMobile());
}

bool KvlCommandPOS::addPageModePositionWithPosX(int64_t x, int64_t y, bool adjustPosY) {
  logCall("addPageModePositionWithPosX:posY:adjustPosY:", args({x, y, adjustPosY}));
  if (!inRange(x, 0, 65535)) return setResult(false, kXRange);
  if (!inRange(y, 0, 65535)) return setResult(false, kYRange);
  if (adjustPosY && y > 32767) return setResult(false, kDoubledYRange);
  // Two commands, one for x and one for y, are joined and appended together after all checks, so a
  // refused y does not leave the x command behind.
  KvlBytes command{0x1B, 0x24};
  pushLE16(command, static_cast<uint64_t>(x));
  command.push_back(0x1D);
  command.push_back(0x24);
  pushLE16(command, static_cast<uint64_t>(adjustPosY ? 2 * y : y));
  appendData(command);
  return setResult(true, std::nullopt);
}

// Common body of the box and line commands, which differ only in the opcode and the logged name.
// The parameters are unsigned, so upper limits are enough; a negative argument arrives as a huge
// number and is refused.
bool KvlCommandPOS::addPageModeFigure(const char* name, const KvlBytes& opcode, uint64_t startPosX, uint64_t startPosY,
                                      uint64_t endPosX, uint64_t endPosY, uint64_t thickness) {
  logCall(name, args({static_cast<int64_t>(startPosX), static_cast<int64_t>(startPosY), static_cast<int64_t>(endPosX),
                      static_cast<int64_t>(endPosY), static_cast<int64_t>(thickness)}));
  if (startPosX > 832) return setResult(false, "The startPosX value range is from 0 to 832");
  if (endPosX > 832) return setResult(false, "The endPosX range is from 0 to 832");
  if (startPosY > 65535) return setResult(false, "The startPosY range is from 0 to 65535");
  if (endPosY > 65535) return setResult(false, "The endPosY value range is from 0 to 65535");
  if (thickness > 16) return setResult(false, "The thickness value range is from 0 to 16");
  // Four 16-bit coordinates and the thickness add nine bytes to the opcode, which makes 14 for a
  // box and 15 for a line. The y values are sent undoubled on every model.
  KvlBytes command = opcode;
  pushLE16(command, startPosX);
  pushLE16(command, startPosY);
  pushLE16(command, endPosX);
  pushLE16(command, endPosY);
  command.push_back(static_cast<uint8_t>(thickness));
  appendData(command);
  return setResult(true, std::nullopt);
}

bool KvlCommandPOS::addPageModeDrawBox(uint64_t startPosX, uint64_t startPosY, uint64_t endPosX, uint64_t endPosY,
                                       uint64_t thickness) {
  return addPageModeFigure("addPageModeDrawBox:startPosY:endPosX:endPosY:thickness:", {0x1C, 0x44, 0x42, 0x4F, 0x58},
                           startPosX, startPosY, endPosX, endPosY, thickness);
}

bool KvlCommandPOS::addPageModeDrawLine(uint64_t startPosX, uint64_t startPosY, uint64_t endPosX, uint64_t endPosY,
                                        uint64_t thickness) {
  return addPageModeFigure("addPageModeDrawLine:startPosY:endPosX:endPosY:thickness:",
                           {0x1C, 0x44, 0x4C, 0x49, 0x4E, 0x45}, startPosX, startPosY, endPosX, endPosY, thickness);
}

// Sound and language switch.

bool KvlCommandPOS::addDownloadSoundWithType(int64_t type, const std::optional<KvlBytes>& data) {
  if (isKnown() && !device_.supportDownloadSound()) return setResult(false, kNotSupportDevice);
  // The flag tells the base method whether this is the kLarkModel. An absent model name compares
  // unequal and passes false.
  return KvlCommandObjectCommon::addDownloadSoundWithType(type, data,
                                                          device_.modelName() == std::string(model_names::kLarkModel));
}

bool KvlCommandPOS::addTestSoundWithType(int64_t type) {
  // The same gate as for downloading: a known model without download support is refused before the
  // base method is reached.
  if (isKnown() && !device_.supportDownloadSound()) return setResult(false, kNotSupportDevice);
  return KvlCommandObjectCommon::addTestSoundWithType(type,
                                                      device_.modelName() == std::string(model_names::kLarkModel));
}

bool KvlCommandPOS::addChangeKLAN() {
  logCall("addChangeKLAN", "");
  // Among known models only kLarkModel may switch, and nothing is appended for the others.
  if (isKnown() && device_.modelName() != std::string(model_names::kLarkModel)) {
    return setResult(false, kNotSupportDevice);
  }
  appendData(KvlBytes{0x1B, 0x19, 0x19, 0x50, 0x00});
  return setResult(true, std::nullopt);
}

}  // namespace tarn
