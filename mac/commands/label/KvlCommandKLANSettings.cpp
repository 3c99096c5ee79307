// Label builder: blocks, circles and the printer and media settings. Model
// gates act only for a model the catalogue knows.
#include <algorithm>

#include "KvlCommandKLAN.h"
#include "KvlDeviceInformation.h"
#include "internal/LabelText.h"

namespace tarn {

namespace {

using label::format;

// Printer code-page value of a builder code page; none when the printer has
// no table for it.
std::optional<int> printerCodePage(int64_t codePage) {
  if (codePage == 0) return 0;
  // Pages 2 to 23 go out one lower, so 2 becomes 1 and 23 becomes 22. Page 1 is in none of the
  // ranges and ends as none, like 24 to 39 and anything above 43.
  if (codePage >= 2 && codePage <= 23) return static_cast<int>(codePage - 1);
  // These four pages share the value 0 with page 0, so the printer cannot tell them apart; the
  // difference lives on only in codePage_, which addSetICS sets.
  if (codePage >= 40 && codePage <= 43) return 0;
  return std::nullopt;
}

}  // namespace

// Short form with thickness 0. It logs under its own name and then calls the full form, which logs
// again with the values, so one call leaves two log entries. The other short forms below work the
// same way.
bool KvlCommandKLAN::addBlockWithStartPosX(int64_t startPosX, int64_t startPosY, int64_t endPosX, int64_t endPosY,
                                           char options) {
  logCall("addBlockWithStartPosX:options:", "");
  return addBlockWithStartPosX(startPosX, startPosY, endPosX, endPosY, options, 0);
}

bool KvlCommandKLAN::addBlockWithStartPosX(int64_t startPosX, int64_t startPosY, int64_t endPosX, int64_t endPosY,
                                           char options, int64_t thickness) {
  logCall("addBlockWithStartPosX:options:thickness:",
          format("%ld, %ld, %ld, %ld, %c, %ld", startPosX, startPosY, endPosX, endPosY, options, thickness));
  // Only the option letter is checked; the coordinates and the thickness go out as given. The
  // check comes before appendLine, so a refused block adds nothing to the command data.
  if (std::string_view("BDEOS").find(options) == std::string_view::npos || options == 0) {
    return setResult(false, "Invalid options value.");
  }
  appendLine(format("BD%ld,%ld,%ld,%ld,%c,%ld\r\n", startPosX, startPosY, endPosX, endPosY, options, thickness));
  return setResult(true, std::nullopt);
}

// The command takes the size before the multiplier, the reverse of the parameter order. Position
// 10,20 with multiplier 2 and size 3 gives CD10,20,3,2, so swapping the last two format arguments
// would still compile but print another circle.
bool KvlCommandKLAN::addCircleWithPosX(int64_t posX, int64_t posY, int64_t multiplier, uint8_t size) {
  logCall("addCircleWithPosX:", format("%ld, %ld, %ld, %d", posX, posY, multiplier, size));
  if (multiplier < 1 || multiplier > 4) {
    return setResult(false, "The multiplier value range is from 1 to 4.");
  }
  if (size < 1 || size > 6) return setResult(false, "Invalid size value.");
  appendLine(format("CD%ld,%ld,%d,%ld\r\n", posX, posY, size, multiplier));
  return setResult(true, std::nullopt);
}

// Neither an unknown character set nor an unknown page stops the command: 0 is sent in its place,
// and the last setResult reports success over the earlier false. Set 20 with page 30 therefore
// sends CS0,0, while characterSet_ and codePage_ keep 20 and 30.
bool KvlCommandKLAN::addSetICS(int64_t internationalCharacterSet, int64_t codePage) {
  logCall("addSetICS:codePage:", format("%ld, %ld", internationalCharacterSet, codePage));
  int setValue = 0;
  if (internationalCharacterSet >= 0 && internationalCharacterSet <= 15) {
    setValue = static_cast<int>(internationalCharacterSet);
  } else {
    setResult(false, "not support international character set.");
  }
  const std::optional<int> pageValue = printerCodePage(codePage);
  if (!pageValue) setResult(false, "not support codepage.");
  // Later text is encoded with the page asked for, also when the printer
  // was told 0.
  characterSet_ = internationalCharacterSet;
  codePage_ = codePage;
  appendLine(format("CS%d,%d\r\n", setValue, pageValue.value_or(0)));
  return setResult(true, std::nullopt);
}

bool KvlCommandKLAN::addPrintWithSets(int64_t sets) {
  logCall("addPrintWithSets:", "");
  return addPrintWithSets(sets, 1);
}

// Both counts must lie in 1 to 65535, ends included, and are checked before anything is appended.
// Zero is refused, not taken as "print nothing".
bool KvlCommandKLAN::addPrintWithSets(int64_t sets, int64_t copies) {
  logCall("addPrintWithSets:copies:", format("%ld, %ld", sets, copies));
  if (sets < 1 || sets > 65535) return setResult(false, "The sets value range is from 1 to 65535.");
  if (copies < 1 || copies > 65535) {
    return setResult(false, "The copies value range is from 1 to 65535.");
  }
  appendLine(format("P%ld,%ld\r\n", sets, copies));
  return setResult(true, std::nullopt);
}

bool KvlCommandKLAN::addSetPrintingType(int64_t printingType) {
  logCall("addSetPrintingType:", std::to_string(printingType));
  char letter = 0;
  if (printingType == 1) {
    // supportMediaType is a bit mask: bit 0 stands for direct thermal and bit 1, tested in the
    // next branch, for thermal transfer. A mask of 3 lets both types through. modelLacks is handed
    // whether the capability is present, not whether it is absent.
    if (modelLacks((device_.supportMediaType() & 1) != 0)) {
      return setResult(false, "Not support Direct Thermal.");
    }
    letter = 'd';
  } else if (printingType == 2) {
    if (modelLacks((device_.supportMediaType() & 2) != 0)) {
      return setResult(false, "Not support Thermal Transfer.");
    }
    letter = 't';
  } else {
    return setResult(false, "Invalid printingType value.");
  }
  appendLine(format("ST%c\r\n", letter));
  return setResult(true, std::nullopt);
}

bool KvlCommandKLAN::addSetMarginWithHorizontalMargin(int64_t horizontalMargin, int64_t verticalMargin) {
  logCall("addSetMarginWithHorizontalMargin:", format("%ld, %ld", horizontalMargin, verticalMargin));
  appendLine(format("SM%ld,%ld\r\n", horizontalMargin, verticalMargin));
  return setResult(true, std::nullopt);
}

bool KvlCommandKLAN::addSetBackFeed(bool enable) {
  logCall("addSetBackFeed:", "");
  return addSetBackFeed(enable, 0);
}

bool KvlCommandKLAN::addSetBackFeed(bool enable, int64_t step) {
  logCall("addSetBackFeed:step:", format("%s, %ld", label::yn(enable), step));
  appendLine(format("SF%d,%ld\r\n", enable ? 0 : 1, step));
  return setResult(true, std::nullopt);
}

bool KvlCommandKLAN::addSetLength(int64_t length, int64_t gapLength) {
  logCall("addSetLength:gapLength:", "");
  return addSetLength(length, gapLength, 0);
}

bool KvlCommandKLAN::addSetLength(int64_t length, int64_t gapLength, int64_t sensorType) {
  logCall("addSetLength:gapLength:sensorType:", "");
  return addSetLength(length, gapLength, sensorType, 0);
}

// The full form, where the three shorter ones end up with sensorType and offsetLength defaulting
// to 0. A length over the model's maximum is cut to it without an error, while a wrong sensorType
// refuses the whole command.
bool KvlCommandKLAN::addSetLength(int64_t length, int64_t gapLength, int64_t sensorType, int64_t offsetLength) {
  logCall("addSetLength:gapLength:sensorType:offsetLength:",
          format("%ld, %ld, %ld, %ld", length, gapLength, sensorType, offsetLength));
  // Compared unsigned: a negative length counts as too long.
  int64_t sent = length;
  // With a maximum of 1000, a length of 1200 is sent as 1000. A length of -1 becomes a huge number
  // once unsigned, so it is sent as 1000 too.
  if (device_.maxLength() < static_cast<uint64_t>(length)) {
    sent = static_cast<int64_t>(device_.maxLength());
  }
  // The cast turns negatives into large values, so this one comparison leaves just 0, 1 and 2. It
  // has to stay ahead of the lookup in kSensorLetters, where those pick G, C and B.
  if (static_cast<uint64_t>(sensorType) > 2) return setResult(false, "Invalid sensorType value.");
  constexpr char kSensorLetters[] = "GCB";
  appendLine(format("SL%ld,%ld,%c,%ld\r\n", sent, gapLength, kSensorLetters[sensorType], offsetLength));
  return setResult(true, std::nullopt);
}

bool KvlCommandKLAN::addSetWidth(int64_t width) {
  logCall("addSetWidth:", std::to_string(width));
  appendLine(format("SW%ld\r\n", width));
  return setResult(true, std::nullopt);
}

bool KvlCommandKLAN::addSetUseDoubleBufferMode(bool enable) {
  logCall("addSetUseDoubleBufferMode:", label::yn(enable));
  appendLine(format("SB%d\r\n", enable ? 1 : 0));
  return setResult(true, std::nullopt);
}

bool KvlCommandKLAN::addClearPrinterBuffer() { return addFixedLine("addClearPrinterBuffer", "CB\r\n"); }

bool KvlCommandKLAN::addSetSpeedRaw(int64_t speedCode) {
  logCall("addSetSpeedRaw:", std::to_string(speedCode));
  // The code goes out as given for every model: the printer knows its codes.
  appendLine(format("SS%ld\r\n", speedCode));
  return setResult(true, std::nullopt);
}

// Turns a speed into the printer's speed code, which is the position of that speed in the model's
// catalogue list. A speed the list does not hold is moved to one it does, without an error.
// Callers that already have a code use addSetSpeedRaw.
bool KvlCommandKLAN::addSetSpeed(int64_t speedValue) {
  logCall("addSetSpeed:", std::to_string(speedValue));
  // Zero must be refused before the search: in the list it fills codes that have no speed, so
  // std::find would match such an entry and send its position.
  if (speedValue == 0) return setResult(false, "Not support speed value");
  std::optional<std::vector<int64_t>> list;
  // The list is read from the catalogue by model name on each call. An unknown model, a row
  // without the speed key and a value that is no integer list all leave it unset and lead to the
  // fixed rule below.
  if (std::optional<CapabilityDictionary> row = KvlDeviceInformation::getLabelDeviceInformation(device_.modelName())) {
    if (auto it = row->find(kLabelPrinterSpeed); it != row->end()) list = it->second.integerList();
  }
  int64_t code = 0;
  if (!list || list->empty()) {
    // Without a list, speeds 4 to 9 map to codes 1 to 6, and any other speed gives code 0.
    code = speedValue >= 4 && speedValue <= 9 ? speedValue - 3 : 0;
  } else {
    const std::vector<int64_t>& speeds = *list;
    auto it = std::find(speeds.begin(), speeds.end(), speedValue);
    if (it != speeds.end()) {
      code = it - speeds.begin();
    } else if (speedValue > speeds.back()) {
      code = static_cast<int64_t>(speeds.size()) - 1;
    } else if (speeds.front() != 0) {
      code = 0;
    } else {
      // A leading 0 means code 0 has no speed, so the slowest real one is at code 1: with 0,3,4,5
      // a request for 2 gives code 1. Lists of one or two entries give 0.
      code = speeds.size() > 2 ? 1 : 0;
    }
  }
  appendLine(format("SS%ld\r\n", code));
  return setResult(true, std::nullopt);
}

bool KvlCommandKLAN::addSetDensity(int64_t density) {
  logCall("addSetDensity:", std::to_string(density));
  if (density < 0 || density > 20) {
    return setResult(false, "The density value range is from 0 to 20.");
  }
  appendLine(format("SD%ld\r\n", density));
  return setResult(true, std::nullopt);
}

bool KvlCommandKLAN::addSetOrientation(int64_t orientation) {
  logCall("addSetOrientation:", std::to_string(orientation));
  // Only 0 and 1 are accepted, sent as the letters T and B.
  if (orientation != 0 && orientation != 1) return setResult(false, "Invalid orientation value.");
  appendLine(format("SO%c\r\n", orientation == 0 ? 'T' : 'B'));
  return setResult(true, std::nullopt);
}

bool KvlCommandKLAN::addSetOffset(int64_t offset) {
  logCall("addSetOffset:", std::to_string(offset));
  // Negative offsets are valid and keep their sign in the command, so -20 is sent as SA-20.
  if (offset < -100 || offset > 100) {
    return setResult(false, "The offset value range is from -100 to 100.");
  }
  appendLine(format("SA%ld\r\n", offset));
  return setResult(true, std::nullopt);
}

bool KvlCommandKLAN::addSetCuttingPosition(int64_t cuttingPosition) {
  logCall("addSetCuttingPosition:", std::to_string(cuttingPosition));
  if (cuttingPosition < -100 || cuttingPosition > 100) {
    return setResult(false, "The cuttingPosition value range is from -100 to 100.");
  }
  appendLine(format("TA%ld\r\n", cuttingPosition));
  return setResult(true, std::nullopt);
}

bool KvlCommandKLAN::addInitializePrinter() { return addFixedLine("addInitializePrinter", "@\r\n"); }

bool KvlCommandKLAN::addPrintInformation() { return addFixedLine("addPrintInformation", "PI\r\n"); }

bool KvlCommandKLAN::addSetAutoCutter(bool enable) {
  logCall("addSetAutoCutter:", "");
  return addSetAutoCutter(enable, 1);
}

// The period is sent unchecked and also when the cutter is turned off, so the short form with
// false sends CUTn,1. The model gate comes first and applies to switching off as well.
bool KvlCommandKLAN::addSetAutoCutter(bool enable, int64_t period) {
  logCall("addSetAutoCutter:period:", format("%s, %ld", label::yn(enable), period));
  if (modelLacks(device_.isSupportCutter())) return setResult(false, "Not support cutter");
  appendLine(format("CUT%c,%ld\r\n", enable ? 'y' : 'n', period));
  return setResult(true, std::nullopt);
}

bool KvlCommandKLAN::addSetRewinder(bool enable) {
  logCall("addSetRewinder:", label::yn(enable));
  if (modelLacks(device_.isSupportRewinder())) return setResult(false, "Not support rewinder.");
  appendLine(format("RWD%c\r\n", enable ? 'y' : 'n'));
  return setResult(true, std::nullopt);
}

}  // namespace tarn
