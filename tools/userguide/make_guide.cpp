// Sets the user guide (Markdown) as a PDF: `kevrolin-make-guide GUIDE.md OUT.pdf`.
// Run at build time; the application opens the PDF from its Help menu.
#include <QFile>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextDocument>

#include <cstdio>

// Lays out a Markdown file as an A4 PDF, writing to a ".part" file beside the target and renaming
// it into place; returns 2 for bad usage, 1 for a file error.
int main(int argc, char** argv) {
    // Laying out text needs the fonts this object provides. It also strips Qt's own options from
    // argc, so the count is checked afterwards.
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: kevrolin-make-guide GUIDE.md OUT.pdf\n");
        return 2;
    }
    QFile source(QString::fromLocal8Bit(argv[1]));
    if (!source.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "kevrolin-make-guide: cannot read %s\n", argv[1]);
        return 1;
    }
    QTextDocument document;
    document.setDefaultFont(QFont(QStringLiteral("Sans Serif"), 10));
    document.setMarkdown(QString::fromUtf8(source.readAll()));
    const QString out = QString::fromLocal8Bit(argv[2]);
    const QString part = out + QStringLiteral(".part");
    {
        // The block destroys the writer, which finishes and closes the PDF, before the rename
        // below.
        QPdfWriter writer(part);
        writer.setTitle(QStringLiteral("Kevrolin User Guide"));
        writer.setCreator(QStringLiteral("Kevrolin"));
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(20, 20, 20, 20), QPageLayout::Millimeter);
        document.print(&writer);
    }
    // QFile::rename refuses to overwrite, so an old guide goes first; a missing one is harmless.
    QFile::remove(out);
    if (!QFile::rename(part, out)) {
        std::fprintf(stderr, "kevrolin-make-guide: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
