// PDF pages: page count, boxes with the 90/270 swap, passwords, rendering
// compared with pdftoppm, and the label and receipt PDF operations.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "KvlCommandPOS.h"
#include "KvlPDFUtil.h"
#include "LabelFixtures.h"
#include "mac/commands/PictureFixtures.h"

namespace tarn::testing {
namespace {

#ifdef TARN_PDF

// Both documents are expected to have four pages: page 3 is turned by 90 degrees, page 4 is
// cropped and turned by 270. The locked one opens with either of two passwords.
const std::string kShapes = std::string(TARN_PDF_FIXTURES) + "/shapes.pdf";
const std::string kLocked = std::string(TARN_PDF_FIXTURES) + "/locked.pdf";

// Copies the raw bytes through stream buffer iterators, which skip no white space. A file that
// cannot be opened gives an empty result and no error.
Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(PdfUtil, CountsAndBoxes) {
  EXPECT_TRUE(KvlPDFUtil::isSupported());
  EXPECT_EQ(KvlPDFUtil::pageCountForURL(std::nullopt), 0u);
  EXPECT_FALSE(KvlPDFUtil::mediaRectForURL(std::nullopt));
  EXPECT_EQ(KvlPDFUtil::pageCountForURL(kShapes), 4u);
  EXPECT_EQ(KvlPDFUtil::pageCountForURL("file://" + kShapes), 4u);
  {
    // A file URL's escapes name the file; a plain path is taken as written.
    const std::string copy = ::testing::TempDir() + "tarn shapes 100%.pdf";
    // The name holds spaces and a percent sign, the characters a URL has to escape. Overwriting
    // lets the test run again after an aborted run left its copy behind.
    std::filesystem::copy_file(kShapes, copy, std::filesystem::copy_options::overwrite_existing);
    // %20 becomes a space and %25 a percent sign, which gives the name of the copy.
    EXPECT_EQ(KvlPDFUtil::pageCountForURL("file://" + ::testing::TempDir() + "tarn%20shapes%20100%25.pdf"), 4u);
    // The same text as a plain path is not decoded, so it names a file that does not exist and the
    // count is 0.
    EXPECT_EQ(KvlPDFUtil::pageCountForURL(::testing::TempDir() + "tarn%20shapes%20100%25.pdf"), 0u);
    // In "100%.pdf" no two hex digits follow the percent sign, so it is kept as it stands.
    EXPECT_EQ(KvlPDFUtil::pageCountForURL("file://" + copy), 4u);
    std::filesystem::remove(copy);
  }
  EXPECT_EQ(KvlPDFUtil::mediaRectForURL(kShapes), (KvlRect{0, 0, 396, 306}));
  // Boxes keep their fractions; cutting to whole pixels happens only when a page is rendered.
  EXPECT_EQ(KvlPDFUtil::mediaRectForURL(kShapes, 2), (KvlRect{0, 0, 595.3, 842}));
  EXPECT_EQ(KvlPDFUtil::mediaRectForURL(kShapes, 3), (KvlRect{0, 0, 792, 612}));    // turned 90
  // The turn swaps width and height but leaves the origin at 10, 20.
  EXPECT_EQ(KvlPDFUtil::mediaRectForURL(kShapes, 4), (KvlRect{10, 20, 400, 300}));  // crop, 270
  // Pages count from 1, so 0 and 5 are both outside a document of four pages and give no box.
  EXPECT_FALSE(KvlPDFUtil::mediaRectForURL(kShapes, 0));
  EXPECT_FALSE(KvlPDFUtil::mediaRectForURL(kShapes, 5));
  EXPECT_FALSE(KvlPDFUtil::mediaRectForURL(std::string(TARN_PDF_FIXTURES) + "/missing.pdf"));
}

TEST(PdfUtil, LockedDocument) {
  // A locked document without the right password counts as 0 pages, the same answer as for no
  // document at all.
  EXPECT_EQ(KvlPDFUtil::pageCountForURL(kLocked), 0u);
  EXPECT_EQ(KvlPDFUtil::pageCountForURL(kLocked, "wrong"), 0u);
  // The literal is split because the c of "cret" is a hex digit and would otherwise be read as
  // part of the \xA9 escape.
  EXPECT_EQ(KvlPDFUtil::pageCountForURL(kLocked,
                                        "s\xC3\xA9"
                                        "cret"),
            0u);
  EXPECT_EQ(KvlPDFUtil::pageCountForURL(kLocked, "secret"), 4u);
  EXPECT_EQ(KvlPDFUtil::pageCountForURL(kLocked, "owner-pw"), 4u);
  EXPECT_EQ(KvlPDFUtil::mediaRectForURL(kLocked, 3, "secret"), (KvlRect{0, 0, 792, 612}));
  EXPECT_FALSE(KvlPDFUtil::getPdfWithUrl(kLocked, std::nullopt, 1, 100, "wrong"));
  EXPECT_TRUE(KvlPDFUtil::getPdfWithUrl(kLocked, std::nullopt, 1, 100, "secret"));
  // A password given to a document that is not locked is not in the way.
  EXPECT_EQ(KvlPDFUtil::pageCountForURL(kShapes, "anything"), 4u);

  // The document handle: unlocked, or none.
  EXPECT_TRUE(KvlPDFUtil::createPDFDocument(kShapes, std::nullopt));
  EXPECT_TRUE(KvlPDFUtil::createPDFDocument(kLocked, "secret"));
  EXPECT_FALSE(KvlPDFUtil::createPDFDocument(kLocked, "wrong"));
  EXPECT_FALSE(KvlPDFUtil::createPDFDocument(kLocked, std::nullopt));
  EXPECT_FALSE(KvlPDFUtil::createPDFDocument(std::nullopt, "secret"));
  EXPECT_FALSE(KvlPDFUtil::createPDFDocument(std::string(TARN_PDF_FIXTURES) + "/missing.pdf", std::nullopt));
}

TEST(PdfUtil, RenderedSizes) {
  const platform::PictureRef own = KvlPDFUtil::getPdfWithUrl(kShapes, std::nullopt, 2);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->pixelsWide(), 595u);  // width -1: the box width truncated
  EXPECT_EQ(own->pixelsHigh(), 842u);
  // The turned box is 792 x 612, so a width of 396 halves it and the height follows as 306.
  const platform::PictureRef turned = KvlPDFUtil::getPdfWithUrl(kShapes, std::nullopt, 3, 396);
  ASSERT_TRUE(turned);
  EXPECT_EQ(turned->pixelsWide(), 396u);
  EXPECT_EQ(turned->pixelsHigh(), 306u);
  EXPECT_FALSE(KvlPDFUtil::getPdfWithUrl(std::nullopt, std::nullopt, 1));
  EXPECT_FALSE(KvlPDFUtil::getPdfWithUrl(kShapes, std::nullopt, 9));

  // From bytes; the list form needs a URL for its count.
  const Bytes bytes = readFile(kShapes);
  EXPECT_TRUE(KvlPDFUtil::getPdfWithUrl(std::nullopt, bytes, 1));
  // The list form takes its page count from the URL, so bytes alone give an empty list although a
  // single page can be rendered from them.
  EXPECT_TRUE(KvlPDFUtil::getPdfWithUrl(std::nullopt, bytes).empty());
  const std::vector<platform::PictureRef> all = KvlPDFUtil::getPdfWithUrl(kShapes, std::nullopt);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0]->pixelsWide(), 396u);
  EXPECT_EQ(all[3]->pixelsWide(), 400u);
  EXPECT_EQ(all[3]->pixelsHigh(), 300u);
}

// pdftoppm's grey rendering of one page at W x H, without antialiasing. Its
// scale options size the page before its rotation, so a turned page gets
// them swapped.
std::optional<std::vector<uint8_t>> pdftoppm(int page, int w, int h, bool turned) {
  // The process id in the folder name keeps test processes that run at the same time from
  // overwriting each other's page.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("tarn-pdf-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string prefix = (dir / "page").string();
  std::ostringstream command;
  // For a turned page the wanted width is passed as the height and the other way round. The
  // singlefile option leaves the page number out of the output name, so the result is always
  // prefix.pgm.
  command << TARN_PDFTOPPM << " -f " << page << " -l " << page << " -cropbox -scale-to-x " << (turned ? h : w)
          << " -scale-to-y " << (turned ? w : h) << " -aa no -aaVector no -gray -singlefile " << kShapes << " "
          << prefix;
  if (std::system(command.str().c_str()) != 0) return std::nullopt;
  std::ifstream in(prefix + ".pgm", std::ios::binary);
  std::string magic;
  int fw = 0, fh = 0, max = 0;
  in >> magic >> fw >> fh >> max;
  // One white-space byte separates the header from the pixels; without this step every pixel would
  // be shifted by one.
  in.get();
  // The buffer has the size the caller expects, not the one in the header; the check further down
  // rejects a file where the two differ.
  std::vector<uint8_t> grey(static_cast<size_t>(w) * static_cast<size_t>(h));
  in.read(reinterpret_cast<char*>(grey.data()), static_cast<std::streamsize>(grey.size()));
  std::filesystem::remove_all(dir);
  // A short file sets the stream's fail state during read(), so !in catches a cut-off picture as
  // well.
  if (magic != "P5" || fw != w || fh != h || max != 255 || !in) return std::nullopt;
  return grey;
}

TEST(PdfUtil, RenderingAgreesWithPdftoppm) {
  struct Case {
    int page, width;
    bool turned;
  } cases[] = {{1, 396, false}, {1, 250, false}, {3, 396, true}, {4, 200, true}};
  // The height is not listed but taken from our own picture, so both renderings have the same
  // number of pixels and can be compared index by index.
  for (const Case& c : cases) {
    SCOPED_TRACE("page " + std::to_string(c.page) + " width " + std::to_string(c.width));
    const platform::PictureRef ours =
        KvlPDFUtil::getPdfWithUrl(kShapes, std::nullopt, static_cast<uint64_t>(c.page), c.width);
    ASSERT_TRUE(ours);
    const int w = static_cast<int>(ours->pixelsWide());
    const int h = static_cast<int>(ours->pixelsHigh());
    const std::optional<std::vector<uint8_t>> theirs = pdftoppm(c.page, w, h, c.turned);
    ASSERT_TRUE(theirs);
    size_t agree = 0, dark = 0;
    for (size_t i = 0; i < theirs->size(); ++i) {
      // Four bytes make up a pixel; the fourth, alpha, is left out of the comparison.
      const uint8_t* p = ours->rgba().data() + 4 * i;
      const int grey = (p[0] + p[1] + p[2]) / 3;
      // The tolerance of 64 grey levels absorbs small differences in colour conversion, while
      // black against white still counts as a mismatch.
      if (std::abs(grey - (*theirs)[i]) < 64) ++agree;
      if (grey < 128) ++dark;
    }
    // Two blank pages would agree perfectly, so more than a twentieth of the pixels must be dark.
    // At 396 x 306 that is more than 6058 of 121176.
    EXPECT_GT(dark, theirs->size() / 20);  // the shapes are there
    // Shape edges may fall on different pixels in the two renderers. At 396 x 306 up to 1211
    // pixels may differ.
    EXPECT_GT(static_cast<double>(agree) / static_cast<double>(theirs->size()), 0.99);
  }
}

TEST(PdfUtil, LabelOperations) {
  using K = KvlCommandKLAN;
  KvlCommandKLAN builder(fullModel());
  // -5 takes the model's width (864): 108 bytes a row, 864 / 396 x 306 rows.
  ASSERT_TRUE(builder.addPrintPdfWithUrl(kShapes, 4, 8, int64_t{-5}, 1, 128, 0, std::nullopt, 0, 0))
      << builder.lastErrorMsg().value_or("");
  const Bytes out = builder.getBuffer();
  ASSERT_GT(out.size(), 10u);
  // After LD come four numbers of two bytes each, low byte first: x 4, y 8, 864 / 8 = 108 bytes a
  // row and the row count. 306 x 864 / 396 = 667.6 is rounded up to 668, or 0x029C.
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 10), (Bytes{'L', 'D', 4, 0, 8, 0, 108, 0, 0x9C, 0x02}));  // 668 rows
  EXPECT_EQ(out.size(), 10u + 108u * 668u + 2u);

  // The type of the width chooses the overload: int64_t takes one width, two doubles give width
  // and height. With an unknown model -5 finds no width and becomes 0, which is reported like a
  // file that cannot be read.
  runLabelRows({
      {"no such page", fullModel(),
       [](K& b) { return b.addPrintPdfWithUrl(kShapes, 0, 0, int64_t{100}, 7, 128, 0, std::nullopt, 0, 0); }, "",
       "PDF File Error"},
      {"no URL", fullModel(),
       [](K& b) { return b.addPrintPdfWithUrl(std::nullopt, 0, 0, int64_t{100}, 1, 128, 0, std::nullopt, 0, 0); }, "",
       "PDF File Error"},
      {"locked without password", fullModel(),
       [](K& b) { return b.addPrintPdfWithUrl(kLocked, 0, 0, 100.0, 50.0, 1, 128, 0, std::nullopt, 0, 0); }, "",
       "PDF File Error"},
      {"unknown model: width 0", unknownModel(),
       [](K& b) { return b.addPrintPdfWithUrl(kShapes, 0, 0, int64_t{-5}, 1, 128, 0, std::nullopt, 0, 0); }, "",
       "PDF File Error"},
  });
  // An explicit size needs nothing from a model, so a builder without one can print the page once
  // the password fits.
  KvlCommandKLAN locked;
  EXPECT_TRUE(locked.addPrintPdfWithUrl(kLocked, 0, 0, 64.0, 20.0, 1, 128, 0, "secret", 2, 0));
}

TEST(PdfUtil, ReceiptOperations) {
  KvlCommandPOS thermal(model_names::rowName("R05"), 0, false);
  ASSERT_TRUE(thermal.addPrintPdfWithUrl(kShapes, int64_t{-1}, 1, 128, 0, 24, std::nullopt, 0, 0))
      << thermal.lastErrorMsg().value_or("");
  EXPECT_FALSE(thermal.getBuffer().empty());

  // Width -1 depends on the model, so an unknown one is refused here, while the call with an
  // explicit 64 x 50 further down goes through.
  KvlCommandPOS unknown("NO_SUCH_MODEL", 0, false);
  EXPECT_FALSE(unknown.addPrintPdfWithUrl(kShapes, int64_t{-1}, 1, 128, 0, 24, std::nullopt, 0, 0));
  EXPECT_EQ(unknown.lastErrorMsg(), std::optional<std::string>("Unknown model."));
  // The page is checked before the model.
  EXPECT_FALSE(unknown.addPrintPdfWithUrl(kShapes, int64_t{-1}, 9, 128, 0, 24, std::nullopt, 0, 0));
  EXPECT_EQ(unknown.lastErrorMsg(), std::optional<std::string>("PDF File Error"));
  EXPECT_TRUE(unknown.addPrintPdfWithUrl(kShapes, 64.0, 50.0, 1, 128, 0, 24, std::nullopt, 1, 0));
  EXPECT_TRUE(unknown.getBuffer().size() > 0);
}

// A few hundred bytes that name an object number in the millions would cost
// the library seconds and hundreds of megabytes on every open.
TEST(PdfUtil, RefusesObjectNumbersNoDocumentOfItsSizeCanHold) {
  const std::string real = pdfDocument({{100, 50, ""}});
  // Returns a changed copy and leaves real as it was. If the text to replace is not in the
  // document, the expectation names it before replace() throws.
  auto with = [&](std::string_view find, std::string_view put) {
    std::string doc = real;
    const size_t at = doc.find(find);
    EXPECT_NE(at, std::string::npos) << find;
    return doc.replace(at, find.size(), put);
  };
  struct Case {
    const char* name;
    std::string document;
  };
  // Each row puts the huge object number in a different place where a PDF can name one, so a check
  // of the trailer's size alone would not be enough.
  const Case cases[] = {
      {"table subsection", with("trailer", "17777777 1\n0000000009 00000 n \ntrailer")},
      {"trailer size", with("/Size 5", "/Size 17777778")},
      {"object header", with("%%EOF\n", "%%EOF\n17777777 0 obj\nnull\nendobj\n")},
      {"stream index", with("/Size 5", "/Size 5 /Index [0 5 17777777 1]")},
  };
  const auto path = std::filesystem::temp_directory_path() / ("tarn-hostile-" + std::to_string(::getpid()) + ".pdf");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LT(c.document.size(), 700u);
    // The temporary stream closes at the end of the statement, so the document is completely on
    // disk before it is opened.
    std::ofstream(path, std::ios::binary) << c.document;
    EXPECT_FALSE(KvlPDFUtil::documentPageCount(path.string(), std::nullopt));
    EXPECT_FALSE(KvlPDFUtil::mediaRectForURL(path.string()));
    // The same document given as bytes must be refused too, since it does not pass through the
    // path.
    EXPECT_FALSE(KvlPDFUtil::getPdfWithUrl(std::nullopt, Bytes(c.document.begin(), c.document.end()), 1));
  }
  // The same document as written opens, and so do files that are no PDF at
  // all fail as before: a folder, an endless device.
  std::ofstream(path, std::ios::binary) << real;
  // The unchanged document must open, which proves that the refusals above come from the inserted
  // numbers and not from the generated file.
  EXPECT_EQ(KvlPDFUtil::documentPageCount(path.string(), std::nullopt), 1u);
  EXPECT_EQ(KvlPDFUtil::mediaRectForURL(path.string()), (KvlRect{0, 0, 100, 50}));
  std::filesystem::remove(path);
  EXPECT_FALSE(KvlPDFUtil::documentPageCount(std::filesystem::temp_directory_path().string(), std::nullopt));
  // This device never reaches an end, so a reader that loads everything before checking would not
  // return.
  EXPECT_FALSE(KvlPDFUtil::documentPageCount("/dev/zero", std::nullopt));
}

#else

TEST(PdfUtil, NotSupportedInThisBuild) {
  EXPECT_FALSE(KvlPDFUtil::isSupported());
  // Without PDF support the queries give the same empty answers as for an unreadable file;
  // isSupported() tells the two cases apart.
  EXPECT_EQ(KvlPDFUtil::pageCountForURL("any.pdf"), 0u);
  EXPECT_FALSE(KvlPDFUtil::createPDFDocument("any.pdf", std::nullopt));
  KvlCommandKLAN builder;
  EXPECT_FALSE(builder.addPrintPdfWithUrl("any.pdf", 0, 0, int64_t{100}, 1, 128, 0, std::nullopt, 0, 0));
  // The print operation has a message of its own here, so the user is not led to look for a fault
  // in the document.
  EXPECT_EQ(builder.lastErrorMsg(), std::optional<std::string>("PDF is not supported in this build."));
}

#endif

}  // namespace
}  // namespace tarn::testing
