#pragma once

#include <QColor>
#include <QString>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

#include <string>
#include <vector>

// One paragraph of the log view: its text and the colour it is shown in.
struct LogLine {
    QString text;
    QString colour; // "#rrggbb", empty for a paragraph without text
    bool operator==(const LogLine &o) const { return text == o.text && colour == o.colour; }
};

inline std::vector<LogLine> log_lines(const QTextEdit *view)
{
    std::vector<LogLine> lines;
    const QTextDocument *doc = view->document();
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        QString colour;
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            if (it.fragment().isValid() && !it.fragment().text().isEmpty()) {
                colour = it.fragment().charFormat().foreground().color().name();
                break;
            }
        }
        lines.push_back({b.text(), colour});
    }
    return lines;
}

// The lines that carry text (the separator's rule and break carry none).
inline std::vector<LogLine> text_lines(const QTextEdit *view)
{
    std::vector<LogLine> out;
    for (const LogLine &l : log_lines(view))
        if (!l.text.trimmed().isEmpty())
            out.push_back({l.text.trimmed(), l.colour});
    return out;
}

inline const char *const kRed = "#ff0000";
inline const char *const kGreen = "#00ff00";
inline const char *const kWhite = "#ffffff";

inline std::string describe(const std::vector<LogLine> &lines)
{
    std::string s;
    for (const LogLine &l : lines)
        s += "[" + l.colour.toStdString() + "] " + l.text.toStdString() + "\n";
    return s;
}
