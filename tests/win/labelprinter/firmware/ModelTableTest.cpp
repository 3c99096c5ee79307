// The printer model table: its rows, their parsing and the look-up by name.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>

#include "tarn/catalogue/CKVLDeviceList.h"
#include "tarn/core/XStringW.h"
#include "tarn/labelprinter/CTarnControllerLabelPrinter.h"
#include "tarn/labelprinter/FirmwareDownload.h"
#include "tarn/labelprinter/PrinterModelTable.h"

namespace {

using namespace tarn::labelprinter;

// Cuts each UTF-16 unit down to one char, which keeps ASCII model names readable in failure
// messages and would garble others.
std::string narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

TEST(PrinterModelTable, SeventyFiveRowsInSevenGroupsNamingCatalogueModels) {
  // The last entry is an empty string that ends the table, which is why the loops below stop at i
  // + 1 < kPrinterModelTableEntries.
  EXPECT_STREQ(printerModelTable[kPrinterModelTableEntries - 1], "");
  using Group = std::tuple<int, int, int, int, int, int, int>;
  // Counts the rows for each combination of type and pauses. The expected counts add up to the 75
  // rows: 42 + 4 + 10 + 6 + 6 + 5 + 2. A new row changes one of them or adds a group.
  std::map<Group, int> groups;
  const CKVLDeviceList catalogue;
  for (size_t i = 0; i + 1 < kPrinterModelTableEntries; ++i) {
    const KVLPRT_INFO row = parsePrinterInfo(printerModelTable[i]);
    ++groups[{row.type, row.serialPause, row.parallelPause, row.usbPause, row.seventh, row.networkPause,
              row.bluetoothPause}];
    EXPECT_EQ(row.productId.size(), 8u) << i;
    // rfind with start 0 can match at the front alone, so this is a prefix test. With the length
    // of 8 it leaves four characters after "pid_".
    EXPECT_EQ(row.productId.rfind(u"pid_", 0), 0u) << i;
    // Checks one direction: a row whose model is not in the catalogue fails, while a catalogue
    // model without a row goes unnoticed.
    const CKVLDeviceInfo* entry = catalogue.FindByAddress(XStringW(row.modelName));
    EXPECT_NE(entry, nullptr) << narrow(row.modelName) << " is not a catalogue model";
  }
  const std::map<Group, int> expected = {
      {{11, 25, 25, 25, 25, 100, 25}, 42}, {{11, 25, 25, 25, 25, 0, 25}, 4},  {{21, 25, 25, 25, 100, 80, 25}, 10},
      {{31, 25, 25, 0, 25, 100, 25}, 6},   {{1, 25, 25, 25, 25, 100, 25}, 6}, {{2, 25, 25, 25, 25, 100, 25}, 5},
      {{13, 25, 25, 0, 25, 100, 25}, 2},
  };
  EXPECT_EQ(groups, expected);
}

TEST(PrinterModelTable, EveryRowIsFoundByItsNameAndByANameHoldingIt) {
  CTarnControllerLabelPrinter printer;
  EXPECT_EQ(printer.findPrinterInfo(u"KAVELOR_LP410"), nullptr) << "empty until loaded";
  printer.loadPrinterInfoTable();
  for (size_t i = 0; i + 1 < kPrinterModelTableEntries; ++i) {
    const std::u16string name = parsePrinterInfo(printerModelTable[i]).modelName;
    const KVLPRT_INFO* exact = printer.findPrinterInfo(name);
    ASSERT_NE(exact, nullptr) << narrow(name);
    EXPECT_EQ(exact->modelName, name);
    // A suffix the printer adds, and text before the name.
    const KVLPRT_INFO* held = printer.findPrinterInfo(u"(" + name + u"-B2)");
    ASSERT_NE(held, nullptr) << narrow(name);
    EXPECT_EQ(held->modelName, name) << "the most specific row is taken";
  }
  EXPECT_EQ(printer.findPrinterInfo(u""), nullptr);
  EXPECT_EQ(printer.findPrinterInfo(u"kavelor_lp410"), nullptr) << "names compare case-sensitively";
  EXPECT_EQ(printer.findPrinterInfo(u"KAVELOR_LP4"), nullptr) << "a row inside the name, not the other way";
  printer.clearPrinterInfoTable();
  EXPECT_EQ(printer.findPrinterInfo(u"KAVELOR_LP410"), nullptr);
}

TEST(PrinterModelTable, RowsParseFieldByField) {
  struct Case {
    std::string entry;
    KVLPRT_INFO want;
  };
  // The first comma stands at index 300, past the 255 characters that are read. The name is
  // therefore cut to 255 and the other eight fields keep their defaults.
  const std::string longName(300, 'N');
  const Case cases[] = {
      {"M,pid_0001,21,1,2,3,4,5,6", {u"M", u"pid_0001", 21, 1, 2, 3, 4, 5, 6}},
      // Missing pieces keep the record's defaults.
      {"M,pid_0001,31", {u"M", u"pid_0001", 31, 25, 25, 25, 25, 100, 100}},
      {"M", {u"M", u"", 11, 25, 25, 25, 25, 100, 100}},
      // Leading digits count; none give 0; pieces past the ninth are ignored.
      {"M,p,12ms,x,,7 ,8,9,10,11,12", {u"M", u"p", 12, 0, 0, 7, 8, 9, 10}},
      // Only the first 255 characters are read.
      {longName + ",pid_0001,21", {std::u16string(255, u'N'), u"", 11, 25, 25, 25, 25, 100, 100}},
  };
  for (const auto& c : cases) {
    const KVLPRT_INFO got = parsePrinterInfo(c.entry);
    // Ties all nine fields into a tuple of references, so one comparison covers the whole record.
    // Both records outlive the comparison.
    const auto fields = [](const KVLPRT_INFO& r) {
      return std::tie(r.modelName, r.productId, r.type, r.serialPause, r.parallelPause, r.usbPause, r.seventh,
                      r.networkPause, r.bluetoothPause);
    };
    EXPECT_EQ(fields(got), fields(c.want)) << c.entry.substr(0, 40);
  }
}

TEST(PrinterModelTable, ChunkSizesAndPausesFollowTheInterface) {
  // Each pause in the row has its own value from 11 to 16, so a pause taken from the wrong field
  // shows at once. The 14 of the seventh field is expected for no interface, and interface 8 gets
  // 25, which comes from no field of the row.
  const KVLPRT_INFO row{u"M", u"pid_0001", 21, 11, 12, 13, 14, 15, 16};
  const std::tuple<int32_t, int32_t, int32_t> cases[] = {
      {1, 1460, 15}, {2, 1460, 15}, {4, 1024, 16}, {16, 5120, 13}, {32, 1024, 11}, {64, 2048, 12}, {8, 1024, 25},
  };
  for (const auto& [type, chunk, pause] : cases) {
    const FirmwareChunking got = firmwareChunking(type, row);
    EXPECT_EQ(got.chunkSize, chunk) << type;
    EXPECT_EQ(got.pauseMs, pause) << type;
  }
}

}  // namespace
