// The user guide the build typesets, docs/TOVRIN_USER_GUIDE.pdf, read back
// with poppler's tools: every page renders with print on it, and the text
// holds every heading of the Markdown manual it was made from.  Page 1 is
// saved as test-artifacts/user_guide_page_1.png.  Skips, saying why, when
// poppler-utils is missing.
#include <gtest/gtest.h>
#include <QImage>

#include <fstream>

#include "desktop/user_guide.h"
#include "platform/process.h"
#include "state/temp_folder.h"
#include "support/qt_test_app.h"

namespace tovrin {
namespace {
namespace fs = std::filesystem;

std::optional<std::string> run(const std::vector<std::string>& argv) {
  return platform::capture_command(argv, {}, 120);
}

// The "#" and "##" headings of the manual, without their marks.
std::vector<std::string> headings(const fs::path& manual) {
  std::vector<std::string> found;
  std::ifstream in(manual);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("# ", 0) == 0) found.push_back(line.substr(2));
    if (line.rfind("## ", 0) == 0) found.push_back(line.substr(3));
  }
  return found;
}

// The share of a page's pixels that are not paper white.
double inked(const QImage& page) {
  long long ink = 0;
  for (int y = 0; y < page.height(); ++y)
    for (int x = 0; x < page.width(); ++x) ink += qGray(page.pixel(x, y)) < 200;
  return static_cast<double>(ink) / (static_cast<double>(page.width()) * page.height());
}

// Blanks and line breaks as one blank, and the typeset ligatures "ﬁ" and
// "ﬂ" as their letters, so a heading wrapped or spaced out by the layout is
// still found.
std::string squeezed(std::string text) {
  for (const auto& [ligature, letters] : {std::pair<std::string, std::string>{"\xEF\xAC\x81", "fi"},
                                          std::pair<std::string, std::string>{"\xEF\xAC\x82", "fl"}})
    for (std::size_t at = text.find(ligature); at != std::string::npos; at = text.find(ligature, at))
      text.replace(at, ligature.size(), letters);
  std::string out;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f';
    if (blank) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

TEST(UserGuidePdf, EveryPageIsPrintedAndEveryHeadingOfTheManualIsInIt) {
  const auto [pdf, manual] = guide_candidates(TOVRIN_SOURCE_RESOURCE_ROOT);
  for (const char* tool : {"pdftoppm", "pdftotext", "pdfinfo"})
    if (!run({"sh", "-c", std::string("command -v ") + tool}).has_value())
      GTEST_SKIP() << tool << " (poppler-utils) is not installed";
  // The build typesets it before this test is built.
  ASSERT_TRUE(fs::exists(pdf)) << "the build made no user guide at " << pdf.string();

  const std::optional<std::string> info = run({"pdfinfo", pdf.string()});
  ASSERT_TRUE(info) << "pdfinfo cannot read " << pdf.string();
  const std::size_t pages_at = info->find("Pages:");
  ASSERT_NE(pages_at, std::string::npos) << *info;
  const int pages = std::stoi(info->substr(pages_at + 6));
  EXPECT_GE(pages, 2);
  const std::size_t title_at = info->find("Title:");
  ASSERT_NE(title_at, std::string::npos) << *info;
  EXPECT_EQ(squeezed(info->substr(title_at, info->find('\n', title_at) - title_at)), "Title: Tovrin User Guide");

  testing::TempFolder temp;
  ASSERT_TRUE(run({"pdftoppm", "-png", "-r", "40", pdf.string(), (temp / "page").string()}));
  int rendered = 0;
  for (int page = 1; page <= pages; ++page) {
    // pdftoppm pads the page number to the width of the last one.
    std::string number = std::to_string(page);
    number.insert(0, std::to_string(pages).size() - number.size(), '0');
    const QImage image(QString::fromStdString((temp / ("page-" + number + ".png")).string()));
    if (image.isNull()) continue;
    ++rendered;
    EXPECT_GT(image.width(), 300) << "page " << page;
    EXPECT_GT(inked(image), 0.002) << "page " << page << " is blank";
    if (page == 1) {
      QImage sharper;
      if (run({"pdftoppm", "-png", "-r", "90", "-f", "1", "-l", "1", "-singlefile", pdf.string(),
               (temp / "first").string()}))
        sharper.load(QString::fromStdString((temp / "first.png").string()));
      (sharper.isNull() ? image : sharper)
          .save(QString::fromStdString((testing::test_artifacts() / "user_guide_page_1.png").string()));
    }
  }
  EXPECT_EQ(rendered, pages);

  const std::optional<std::string> text = run({"pdftotext", "-layout", pdf.string(), "-"});
  ASSERT_TRUE(text);
  const std::string flat = squeezed(*text);
  const std::vector<std::string> wanted = headings(manual);
  ASSERT_GE(wanted.size(), 5u);
  for (const std::string& heading : wanted) EXPECT_NE(flat.find(squeezed(heading)), std::string::npos) << heading;
}

}  // namespace
}  // namespace tovrin
