// SPDX-License-Identifier: MIT
// preview-bench [MB] [BASELINE_MB]
//
// Times the preview box on a merged model document of MB megabytes (300 by
// default) built in memory in the merged form: the header, short vertex lines,
// group lines and face lines, and four lines of 5,000,000 blanks. Measures
// SetText + show + first paint, until the line index (built on a thread of its
// own) is finished, the index's memory and a jump to the end (Ctrl+End and
// paint). As the in-run baseline it times QPlainTextEdit and the
// preview box alike on a document of BASELINE_MB megabytes (10 by default) of
// the same shape, its blank lines scaled down with it.
//
// Run on Qt's offscreen platform:
//   QT_QPA_PLATFORM=offscreen build/bench/preview-bench 300 10
#include <QApplication>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "merge/Merge.h"
#include "views/PreviewBox.h"

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Resident memory of the process, in MB.
double ResidentMb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

// Appends lines made by `line(i, out)` for i in [0, count), in batches that fit
// the document's storage the way the engine fills it.
template <class LineFn>
void AppendLines(tessmoor::MergedDocument& document, uint64_t count, LineFn line) {
    for (uint64_t i = 0; i < count;) {
        document.AppendWith([&](std::string& out) {
            for (const size_t until = out.size() + 32'000; i < count && out.size() < until; ++i) {
                line(i, out);
            }
        });
    }
}

// A merged model document of about `bytes` bytes from two source models: each
// model's vertex block and face block ends in a long line of blanks.
tessmoor::MergedDocument MakeDocument(uint64_t bytes, uint64_t blankLine) {
    constexpr int kModels = 2;
    const uint64_t textBytes = bytes > 4 * blankLine ? bytes - 4 * blankLine : bytes / 2;
    const uint64_t vertexLines = textBytes * 6 / 10 / 34 / kModels;
    const uint64_t faceLines = textBytes * 4 / 10 / 25 / kModels;
    char line[64];
    tessmoor::MergedDocument vertices;
    tessmoor::MergedDocument groups;
    for (int model = 0; model < kModels; ++model) {
        AppendLines(vertices, vertexLines, [&](uint64_t i, std::string& out) {
            const int n = std::snprintf(line, sizeof line, "%sv %.6f %.6f %.6f\r\n", i ? " " : "",
                                        static_cast<double>(i % 1000) / 100.0,
                                        static_cast<double>(i % 777) / 77.0 - 5.0,
                                        static_cast<double>(i % 91) / 9.0);
            out.append(line, static_cast<size_t>(n));
        });
        vertices.AppendBlanks(blankLine);
        vertices.Append("\r\n");
        groups.Append("g object " + std::to_string(model) + "\r\n");
        AppendLines(groups, faceLines, [&](uint64_t i, std::string& out) {
            const uint64_t v = 1 + model * vertexLines + i % (vertexLines - 2);
            const int n = std::snprintf(line, sizeof line, "%sf %llu %llu %llu\r\n", i ? " " : "",
                                        static_cast<unsigned long long>(v),
                                        static_cast<unsigned long long>(v + 1),
                                        static_cast<unsigned long long>(v + 2));
            out.append(line, static_cast<size_t>(n));
        });
        groups.AppendBlanks(blankLine);
        groups.Append("\r\n");
    }
    tessmoor::MergedDocument document;
    document.Append(tessmoor::kHeaderLine);
    document.Append(vertices);
    document.Append(groups);
    document.Append("\r\n");
    return document;
}

struct Figures {
    double show = 0;      // SetText (setPlainText) + show + first paint, ms
    double indexed = 0;   // from SetText until the whole line index is built, ms
    double end = 0;       // jump to the end + paint, ms
    double memory = 0;    // the preview's line index; QPlainTextEdit's resident growth
    double resident = 0;  // the preview's resident growth
};

void Settle(QWidget& widget) {
    widget.repaint();
    QApplication::processEvents();
}

template <class Jump>
double TimeJumps(QWidget& widget, Jump jump) {
    std::vector<double> times;
    for (int i = 0; i < 7; ++i) {
        jump(false);
        Settle(widget);
        const auto start = Clock::now();
        jump(true);
        Settle(widget);
        times.push_back(Milliseconds(start));
    }
    return Median(times);
}

Figures TimePreview(const tessmoor::MergedDocument& document, int runs) {
    Figures figures;
    std::vector<double> shows;
    std::vector<double> indexes;
    for (int run = 0; run < runs; ++run) {
        const double before = ResidentMb();
        tessmoor::PreviewBox box;
        box.resize(431, 425);  // the box's size in the main window
        const auto start = Clock::now();
        box.SetText(document);
        box.show();
        Settle(box);
        shows.push_back(Milliseconds(start));
        (void)box.LineCount();  // waits for the rest of the index
        indexes.push_back(Milliseconds(start));
        if (run == 0) {
            // Later runs reuse the heap that earlier ones gave back.
            figures.resident = (ResidentMb() - before) * 1e6;
        }
        if (run + 1 < runs) {
            continue;
        }
        figures.memory = static_cast<double>(box.IndexBytes());
        figures.end = TimeJumps(box, [&](bool toEnd) {
            QTest::keyClick(&box, toEnd ? Qt::Key_End : Qt::Key_Home, Qt::ControlModifier);
        });
        if (box.FirstVisibleLine() + box.VisibleLines() < box.LineCount()) {
            std::fprintf(stderr, "Ctrl+End did not reach the last line\n");
            std::exit(1);
        }
    }
    figures.show = Median(shows);
    figures.indexed = Median(indexes);
    return figures;
}

Figures TimePlainTextEdit(const tessmoor::MergedDocument& document) {
    Figures figures;
    const std::string bytes = document.ToString();
    const double before = ResidentMb();
    QPlainTextEdit edit;
    edit.setReadOnly(true);
    edit.setLineWrapMode(QPlainTextEdit::NoWrap);
    edit.setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    edit.resize(431, 425);
    const auto start = Clock::now();
    edit.setPlainText(QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())));
    edit.show();
    Settle(edit);
    figures.show = Milliseconds(start);
    figures.memory = (ResidentMb() - before) * 1e6;
    figures.end = TimeJumps(edit, [&](bool toEnd) {
        QTest::keyClick(&edit, toEnd ? Qt::Key_End : Qt::Key_Home, Qt::ControlModifier);
    });
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const double mb = argc > 1 ? std::atof(argv[1]) : 300;
    const double baselineMb = argc > 2 ? std::atof(argv[2]) : 10;
    constexpr uint64_t kBlankLine = 5'000'000;

    // Fonts and the backing store are set up once per process: not part of the figures.
    {
        tessmoor::PreviewBox box;
        box.show();
        Settle(box);
        QPlainTextEdit edit;
        edit.setPlainText("v 0 0 0");
        edit.show();
        Settle(edit);
    }

    const auto build = Clock::now();
    const auto document = MakeDocument(static_cast<uint64_t>(mb * 1e6), kBlankLine);
    std::printf("document         %.1f MB (%.1f MB held in memory), built in %.0f ms\n",
                static_cast<double>(document.Size()) / 1e6,
                static_cast<double>(document.StorageBytes()) / 1e6, Milliseconds(build));
    const Figures preview = TimePreview(document, 3);
    {
        tessmoor::PreviewBox box;
        box.SetText(document);
        std::printf("                 %lld lines, longest %llu bytes\n",
                    static_cast<long long>(box.LineCount()),
                    static_cast<unsigned long long>(box.LongestLineLength()));
    }
    std::printf("preview          show + first paint %.1f ms, jump to end + paint %.2f ms\n",
                preview.show, preview.end);
    std::printf("                 whole line index built %.1f ms after the text was set\n",
                preview.indexed);
    std::printf("                 line index %.1f MB = %.3f x document size, %.3f x its storage\n",
                preview.memory / 1e6, preview.memory / static_cast<double>(document.Size()),
                preview.memory / static_cast<double>(document.StorageBytes()));
    std::printf("                 %.1f MB more resident with the box shown\n",
                preview.resident / 1e6);

    const auto small = MakeDocument(static_cast<uint64_t>(baselineMb * 1e6),
                                    static_cast<uint64_t>(kBlankLine * baselineMb / mb));
    std::printf("baseline doc     %.1f MB, blank lines of %llu\n",
                static_cast<double>(small.Size()) / 1e6,
                static_cast<unsigned long long>(kBlankLine * baselineMb / mb));
    const Figures smallPreview = TimePreview(small, 3);
    const Figures plain = TimePlainTextEdit(small);
    std::printf("preview          show + first paint %.1f ms, jump to end + paint %.2f ms\n",
                smallPreview.show, smallPreview.end);
    std::printf(
        "QPlainTextEdit   show + first paint %.1f ms, jump to end + paint %.2f ms, "
        "%.0f MB more resident\n",
        plain.show, plain.end, plain.memory / 1e6);
    std::printf(
        "ratio            QPlainTextEdit / preview on the baseline doc: show %.0fx, "
        "jump %.1fx\n",
        plain.show / smallPreview.show, plain.end / smallPreview.end);
    std::printf("                 per MB shown: QPlainTextEdit %.1f ms/MB, preview %.3f ms/MB\n",
                plain.show / (static_cast<double>(small.Size()) / 1e6),
                preview.show / (static_cast<double>(document.Size()) / 1e6));
    return 0;
}
