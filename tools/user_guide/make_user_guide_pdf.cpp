// tovrin-user-guide-pdf MANUAL.md GUIDE.pdf: typesets the Markdown user
// manual as the PDF user guide the program opens first.  Qt's own Markdown
// reader and PDF writer do the work, so the build needs neither a browser
// nor a converter of its own.  The PDF replaces the old one only once it is
// complete.  Run by the build (tools/user_guide/CMakeLists.txt).
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextDocument>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tovrin-user-guide-pdf MANUAL.md GUIDE.pdf\n");
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  QFile manual(QString::fromLocal8Bit(argv[1]));
  if (!manual.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "tovrin-user-guide-pdf: cannot read %s\n", argv[1]);
    return 1;
  }
  QTextDocument document;
  document.setDefaultFont(QFont("DejaVu Sans", 10));
  document.setMarkdown(QString::fromUtf8(manual.readAll()), QTextDocument::MarkdownDialectGitHub);

  QSaveFile guide(QString::fromLocal8Bit(argv[2]));
  if (!guide.open(QIODevice::WriteOnly)) {
    std::fprintf(stderr, "tovrin-user-guide-pdf: cannot write %s\n", argv[2]);
    return 1;
  }
  {
    QPdfWriter writer(&guide);
    writer.setTitle("Tovrin User Guide");
    writer.setCreator("Tovrin");
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(18, 16, 18, 16), QPageLayout::Millimeter);
    writer.setResolution(300);
    // Page numbers at the foot of each page come with the print.
    document.print(&writer);
  }
  if (!guide.commit()) {
    std::fprintf(stderr, "tovrin-user-guide-pdf: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
