// Checks over the generated tables and our model names: every row is
// reachable, the name relations are exactly the ones the rows are ordered
// for, and each model-name set hits exactly the rows it stands for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "CatalogueModelNames.h"
#include "CatalogueTables.h"
#include "KvlDeviceInformation.h"
#include "TarnModelNames.h"

namespace tarn {
namespace {

using catalogue_tables::Row;
using catalogue_tables::Table;
using Lookup = std::optional<CapabilityDictionary> (*)(const std::optional<std::string>&);
using Pair = std::pair<std::string, std::string>;

// Joins the raw rows with the public lookup over them, so a test can compare what is stored with
// what a caller gets.
struct TableUnderTest {
  const char* name;
  const Table& table;
  Lookup lookup;
};

// The order receipt, label, display matters: the public name list is compared with the rows joined
// in this order.
const TableUnderTest kTables[] = {
    {"receipt", catalogue_tables::kPosTable, &KvlDeviceInformation::getPosDeviceInformation},
    {"label", catalogue_tables::kLabelTable, &KvlDeviceInformation::getLabelDeviceInformation},
    {"display", catalogue_tables::kVdsTable, &KvlDeviceInformation::getVdsDeviceInformation},
};

// The pointers lead into the table itself, so they stay valid after the vector is gone, and the
// index in the vector is the row's rank in the lookup.
std::vector<const Row*> rowsOf(const Table& table) {
  std::vector<const Row*> rows;
  for (size_t i = 0; i < table.rowCount; ++i) rows.push_back(&table.rows[i]);
  return rows;
}

// Gives null for an unknown label, and callers follow the result unchecked, so pass labels that
// exist, such as R02 or D5.
const Row* rowByLabel(const std::string& label) {
  for (const auto& t : kTables) {
    for (const Row* row : rowsOf(t.table)) {
      if (label == row->label) return row;
    }
  }
  return nullptr;
}

std::string lower(std::string text) {
  // The cast through unsigned char is needed because std::tolower is undefined for negative
  // values, which a plain char can hold.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool contains(const std::string& name, const std::string& part, bool ignoreCase = false) {
  return ignoreCase ? lower(name).find(lower(part)) != std::string::npos : name.find(part) != std::string::npos;
}

// Asks the receipt lookup and does not read the cells, so it serves receipt rows. A name not
// found, a missing key and a value without an integer reading all give -1; tests comparing with 1
// therefore count a row lacking the key as lacking the feature.
int64_t integerOf(const Row& row, const char* key) {
  const auto found = KvlDeviceInformation::getPosDeviceInformation(row.name);
  if (!found || !found->count(key)) return -1;
  return found->at(key).integer().value_or(-1);
}

// Labels of the receipt rows whose name passes the test.
std::set<std::string> receiptRowsWhere(const std::function<bool(const Row&)>& test) {
  // A sorted set, so two selections compare equal by their members, whatever the order of the
  // rows.
  std::set<std::string> labels;
  for (const Row* row : rowsOf(catalogue_tables::kPosTable)) {
    if (test(*row)) labels.insert(row->label);
  }
  return labels;
}

// Turns the literals into strings, so that labels are compared by text and not by pointer.
std::set<std::string> labelsOf(std::initializer_list<const char*> labels) { return {labels.begin(), labels.end()}; }

TEST(CatalogueTables, RowCountsAndMatchKinds) {
  EXPECT_EQ(catalogue_tables::kPosTable.rowCount, 60u);
  EXPECT_EQ(catalogue_tables::kLabelTable.rowCount, 100u);
  EXPECT_EQ(catalogue_tables::kVdsTable.rowCount, 5u);
  size_t posEqual = 0, labelEqual = 0;
  // Each equal row adds 1 and each starts-with row 0. With the totals above, 17 of 60 leaves 43
  // starts-with receipt rows, and 11 of 100 leaves 89 label rows.
  for (const Row* row : rowsOf(catalogue_tables::kPosTable)) posEqual += !row->startsWith;
  for (const Row* row : rowsOf(catalogue_tables::kLabelTable)) labelEqual += !row->startsWith;
  EXPECT_EQ(posEqual, 17u);
  EXPECT_EQ(labelEqual, 11u);
  for (const Row* row : rowsOf(catalogue_tables::kVdsTable)) EXPECT_TRUE(row->startsWith);
}

// The public list of model names is the catalogue's, row for row, in order.
TEST(CatalogueTables, PublicModelNamesAreTheRowNames) {
  std::vector<std::string> rows;
  for (const auto& t : kTables) {
    for (const Row* row : rowsOf(t.table)) rows.emplace_back(row->name);
  }
  const std::vector<std::string> listed(std::begin(kTarnModelNames), std::end(kTarnModelNames));
  // Compares vectors and not sets, so a moved name fails as well as a missing one; a new row needs
  // its entry at the same place in the public list.
  EXPECT_EQ(listed, rows);
  EXPECT_STREQ(TARN_MODEL_RP82, "KAVELOR_RP82");
}

// Every row answers its own name with its own values: nothing earlier shadows it.
TEST(CatalogueTables, EveryRowIsReachedByItsOwnName) {
  for (const auto& t : kTables) {
    for (const Row* row : rowsOf(t.table)) {
      const auto found = t.lookup(row->name);
      ASSERT_TRUE(found) << row->label;
      // The extra entry is the model name, which the lookup adds to the row's cells. R04, for
      // example, has four cells and answers with five entries. The count also fails if two cells
      // of a row use the same key, since they would fall into one entry.
      EXPECT_EQ(found->size(), row->cellCount + 1) << row->label;
      for (size_t c = 0; c < row->cellCount; ++c) {
        const auto& cell = row->cells[c];
        ASSERT_TRUE(found->count(cell.key)) << row->label << " " << cell.key;
        // A cell with a list pointer holds listSize numbers; otherwise its single number counts.
        // Both are compared through the integer readers, so booleans appear as 0 or 1 and the
        // stored width is not checked here.
        if (cell.list) {
          EXPECT_EQ(found->at(cell.key).integerList(), std::vector<int64_t>(cell.list, cell.list + cell.listSize))
              << row->label << " " << cell.key;
        } else {
          EXPECT_EQ(found->at(cell.key).integer(), cell.number) << row->label << " " << cell.key;
        }
      }
    }
  }
}

// The (earlier, later) pairs where the earlier row's name begins with the later
// row's prefix are exactly those the rows are ordered for; the reverse never occurs.
TEST(CatalogueTables, PrefixRelationsAreExactlyTheOrderedPairs) {
  // Listed by hand on purpose: a new row whose name begins with another row's prefix has to be
  // added here, which makes its place in the table a conscious choice. Chains need each pair, so
  // R17, R19 and R42 give three.
  const std::set<Pair> expected = {
      {"R17", "R19"},   {"R17", "R42"},   {"R18", "R20"},   {"R19", "R42"},   {"L014", "L015"}, {"L016", "L017"},
      {"L018", "L019"}, {"L030", "L031"}, {"L033", "L034"}, {"L038", "L040"}, {"L039", "L041"}, {"L043", "L044"},
      {"L045", "L046"}, {"L047", "L048"}, {"L049", "L050"}, {"L059", "L061"}, {"L060", "L062"}, {"L080", "L083"},
      {"L081", "L084"}, {"L082", "L085"}, {"L086", "L089"}, {"L087", "L090"}, {"L088", "L091"}, {"L093", "L096"},
      {"L094", "L097"}, {"L095", "L098"}, {"D3", "D4"},
  };
  std::set<Pair> found;
  for (const auto& t : kTables) {
    const auto rows = rowsOf(t.table);
    for (size_t i = 0; i < rows.size(); ++i) {
      // Both directions of each pair are tried, because a wrongly placed row shows up as a match
      // with i greater than j.
      for (size_t j = 0; j < rows.size(); ++j) {
        if (i == j) continue;
        const std::string name = rows[i]->name;
        // True when row j would accept row i's own name. A starts-with row accepts longer names,
        // an equal row just the identical one.
        const bool holds = rows[j]->startsWith ? name.starts_with(rows[j]->name) : name == rows[j]->name;
        if (!holds) continue;
        // The first row that holds a name answers, so the longer name must stand first. With D4
        // ahead of D3, D3's own name would get D4's values.
        EXPECT_LT(i, j) << rows[j]->label << " shadows " << rows[i]->label;
        found.insert({rows[i]->label, rows[j]->label});
      }
    }
  }
  EXPECT_EQ(found, expected);
}

TEST(CatalogueTables, NoNameMatchesARowOfAnotherTable) {
  for (const auto& owner : kTables) {
    for (const Row* row : rowsOf(owner.table)) {
      for (const auto& other : kTables) {
        // Tables are told apart by address, so both loops must go over kTables by reference;
        // copies would never compare equal.
        if (&other == &owner) continue;
        // The second probe catches what the bare name misses: if one table had a row X and another
        // a prefix XA, X alone would find nothing there, but X with the letter A would.
        for (const std::string& probe : {std::string(row->name), std::string(row->name) + "A"}) {
          EXPECT_FALSE(other.lookup(probe)) << probe << " found in the " << other.name << " table";
        }
      }
    }
  }
}

TEST(CatalogueTables, LabelNameOfTheTwoLanguageModelExtendsItsReceiptName) {
  const std::string receipt = rowByLabel("R02")->name;
  const std::string label = rowByLabel("L011")->name;
  // L011's name begins with R02's, yet no label name may be found among the receipt rows. R02
  // therefore has to remain an equal row; as a starts-with row it would also answer for the label
  // model.
  EXPECT_TRUE(label.starts_with(receipt));
  EXPECT_GT(label.size(), receipt.size());
  EXPECT_EQ(receipt, model_names::kLarkModel);
  EXPECT_EQ(label, model_names::kLarkLabelModel);
}

TEST(ModelNameSets, ReceiptFamilyMarkersHitTheirDeviceTypes) {
  using namespace model_names;
  // Selects the rows whose type shares at least one bit with the mask, so type 33 counts as a hub
  // because it contains 32.
  const auto withType = [](int64_t mask) {
    return receiptRowsWhere([mask](const Row& r) { return (integerOf(r, kDeviceType) & mask) != 0; });
  };
  // Equality of the two sets works both ways: the marker may miss no impact row and may hit no
  // other.
  EXPECT_EQ(receiptRowsWhere([](const Row& r) { return contains(r.name, kImpactFamilyMarker); }),
            withType(DeviceTypeImpact));
  EXPECT_EQ(withType(DeviceTypeImpact), labelsOf({"R54"}));
  EXPECT_EQ(receiptRowsWhere([](const Row& r) { return contains(r.name, kMobileFamilyMarker); }),
            withType(DeviceTypeMobile));
  EXPECT_EQ(receiptRowsWhere([](const Row& r) { return contains(r.name, kHubPrinterMarker); }),
            withType(DeviceTypeHub));
  for (const char* hub : kHubModelMarkers) {
    // The union checked next would still hold if one of the markers matched nothing, so each has
    // to prove here that it hits a row.
    EXPECT_FALSE(receiptRowsWhere([hub](const Row& r) { return contains(r.name, hub); }).empty());
  }
  EXPECT_EQ(receiptRowsWhere([](const Row& r) {
              return contains(r.name, kHubModelMarkers[0]) || contains(r.name, kHubModelMarkers[1]);
            }),
            withType(DeviceTypeHub));
  // The emulator's hub is not a receipt row, so the comparisons above do not reach it and its name
  // is checked by itself.
  EXPECT_TRUE(contains(kEmulatorHubModel, kHubModelMarkers[0]));

  // The open accepts every row's model by exactly one family marker, case ignored.
  EXPECT_EQ(std::string(kAcceptedPrinterFamilyMarkers[0]), kReceiptFamilyMarker);
  EXPECT_EQ(std::string(kAcceptedPrinterFamilyMarkers[1]), kMobileFamilyMarker);
  EXPECT_EQ(std::string(kAcceptedPrinterFamilyMarkers[2]), kKioskFamilyMarker);
  EXPECT_EQ(std::string(kAcceptedPrinterFamilyMarkers[3]), kHubPrinterMarker);
  for (const Row* row : rowsOf(catalogue_tables::kPosTable)) {
    int hits = 0;
    // Adds 1 for each marker found. Zero would leave a model unaccepted and two would put it in
    // two families, so both fail below.
    for (const char* marker : kAcceptedPrinterFamilyMarkers) hits += contains(row->name, marker, true);
    EXPECT_EQ(hits, 1) << row->label << " " << row->name;
  }
  // Fixed receipt printers (and the impact one) carry the receipt marker; the
  // others are kiosks.
  EXPECT_EQ(receiptRowsWhere([](const Row& r) { return contains(r.name, kReceiptFamilyMarker); }),
            receiptRowsWhere([](const Row& r) {
              const int64_t type = integerOf(r, kDeviceType);
              // Types are compared whole: 1 is the plain printer and 9 the impact row R54, so 33
              // and 5 drop out. Kiosk models may share type 1, hence the exclusion by name.
              return (type == 1 || type == 9) && !contains(r.name, kKioskFamilyMarker);
            }));
}

TEST(ModelNameSets, SetsThatMustHoldTheReceiptFamilyMarker) {
  using namespace model_names;
  // Containment carries over: a name that holds the impact marker then holds the receipt marker
  // too, so code that asks for the receipt family first does not lose these models.
  EXPECT_TRUE(contains(kImpactFamilyMarker, kReceiptFamilyMarker));
  for (const char* fragment : kGs1DataBarFragments) {
    EXPECT_TRUE(contains(fragment, kReceiptFamilyMarker)) << fragment;
    const auto hit = receiptRowsWhere([fragment](const Row& r) { return contains(r.name, fragment); });
    EXPECT_FALSE(hit.empty()) << fragment;
    // A fragment may hit several rows, but each must be of type 1 exactly; a fragment reaching a
    // hub or mobile model fails.
    for (const auto& label : hit) EXPECT_EQ(integerOf(*rowByLabel(label), kDeviceType), 1) << label;
  }
  for (const char* name : kPrefixedRequestModels) {
    EXPECT_TRUE(contains(name, kReceiptFamilyMarker)) << name;
    // These are whole model names and not fragments, so each must be found by the lookup itself.
    EXPECT_TRUE(KvlDeviceInformation::getPosDeviceInformation(name)) << name;
  }
}

TEST(ModelNameSets, FeatureSetsHitTheRowsWithTheFeature) {
  using namespace model_names;
  // Selects the rows that hold at least one of the markers, so a set of markers is judged by its
  // union.
  const auto byMarkers = [](std::vector<std::string> markers, bool ignoreCase) {
    return receiptRowsWhere([=](const Row& r) {
      return std::any_of(markers.begin(), markers.end(),
                         [&](const std::string& m) { return contains(r.name, m, ignoreCase); });
    });
  };
  // Rows with no battery entry read as -1 and rows with a false one as 0, so both count as having
  // none.
  EXPECT_EQ(byMarkers({kBatteryModelMarkers[0], kBatteryModelMarkers[1]}, false),
            receiptRowsWhere([](const Row& r) { return integerOf(r, kPosHasBattery) == 1; }));
  EXPECT_EQ(byMarkers({kMsrSeriesMarker}, false),
            receiptRowsWhere([](const Row& r) { return integerOf(r, kPosSupportMSR) == 1; }));
  // Named models: each hits its own row only.
  const std::vector<std::pair<const char*, bool>> named = {
      {kPrintBufferModels[0], false},  {kPrintBufferModels[1], false},  {kSmartCardModel, false},
      {kCoverAndPaperModels[0], true}, {kCoverAndPaperModels[1], true}, {kLarkModel, false}};
  for (const auto& [name, ignoreCase] : named) {
    // A count above 1 means that the name is also part of another model's name, so a search for it
    // would catch a foreign row. Zero means that it fits no row at all.
    EXPECT_EQ(byMarkers({name}, ignoreCase).size(), 1u) << name;
  }
  for (const char* name : kPrintBufferModels) {
    const auto found = KvlDeviceInformation::getPosDeviceInformation(name);
    ASSERT_TRUE(found) << name;
    EXPECT_EQ(found->at(kDeviceType).integer(), 5) << name;
  }
  EXPECT_FALSE(receiptRowsWhere([](const Row& r) {
                 // Has to stand at the start of the name, unlike the markers, which may occur
                 // anywhere in it.
                 return std::string_view(r.name).starts_with(kPlainCutFamilyPrefix);
               }).empty());
}

TEST(ModelNameSets, DisplayModelNumbersAndThePrinterAttachedDisplay) {
  using namespace model_names;
  std::set<std::string> first, second;
  for (const Row* row : rowsOf(catalogue_tables::kVdsTable)) {
    if (contains(row->name, kImageDisplayModelNumbers[0])) first.insert(row->label);
    if (contains(row->name, kImageDisplayModelNumbers[1])) second.insert(row->label);
  }
  // The first number is shared by D3 and D4, whose names begin alike, so it cannot tell these two
  // apart; the second belongs to D5 alone.
  EXPECT_EQ(first, labelsOf({"D3", "D4"}));
  EXPECT_EQ(second, labelsOf({"D5"}));
  EXPECT_STREQ(kPrinterAttachedDisplayModel, rowByLabel("D5")->name);
}

TEST(ModelNameSets, LabelFamilyMarkersCoverEveryLabelRowAndNoOtherModel) {
  using namespace model_names;
  for (const Row* row : rowsOf(catalogue_tables::kLabelTable)) {
    // One hit is enough, and several are allowed, unlike the receipt families, where exactly one
    // marker must fit.
    EXPECT_TRUE(std::any_of(std::begin(kLabelFamilyMarkers), std::end(kLabelFamilyMarkers),
                            [&](const char* m) { return contains(row->name, m, true); }))
        << row->label << " " << row->name;
  }
  // Each set brings its own case rule, so that its markers are tested with the matching meant for
  // them. Pointer and count are stored because the arrays need not be equally long.
  struct Set {
    const char* const* markers;
    size_t count;
    bool ignoreCase;
  };
  const Set sets[] = {{kLabelFamilyMarkers, std::size(kLabelFamilyMarkers), true},
                      {kLabelSecondStatusMarkers, std::size(kLabelSecondStatusMarkers), false},
                      {kLabelPrinterInformationMarkers, std::size(kLabelPrinterInformationMarkers), true}};
  for (const Set& set : sets) {
    for (size_t i = 0; i < set.count; ++i) {
      const std::string marker = set.markers[i];
      size_t labelHits = 0;
      for (const Row* row : rowsOf(catalogue_tables::kLabelTable)) {
        labelHits += contains(row->name, marker, set.ignoreCase);
      }
      // Every family marker names some row; the device description (the last
      // accepted marker) names none.
      const char* description = kLabelFamilyMarkers[std::size(kLabelFamilyMarkers) - 1];
      // Compares text, as marker is a std::string, so the same description in another set is
      // exempted as well.
      if (marker != description) {
        EXPECT_GT(labelHits, 0u) << marker;
      }
      for (const Table* other : {&catalogue_tables::kPosTable, &catalogue_tables::kVdsTable}) {
        for (const Row* row : rowsOf(*other)) {
          // A label marker inside a receipt or display name would let that model pass for a label
          // printer. The set's case rule applies here too, which makes the check stricter for the
          // sets that ignore case.
          EXPECT_FALSE(contains(row->name, marker, set.ignoreCase)) << marker << " in " << row->name;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tarn
