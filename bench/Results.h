#pragma once

#include <QString>
#include <optional>
#include <vector>

// One line of the results table: a figure, what it is compared with, and its target.
struct ResultRow {
    QString what;
    double figure = 0;
    QString unit;         // "ms", "MB", "×"
    QString baselineName; // empty: no baseline
    double baseline = 0;
    QString target;          // human text, e.g. "≤ 0.50× python"
    std::optional<bool> met; // no value: informational
    QString note;
};

class Results {
public:
    void add(ResultRow row);
    const std::vector<ResultRow>& rows() const { return m_rows; }
    // The table in Markdown; ratio is figure / baseline.
    QString markdown() const;
    int unmet() const;

private:
    std::vector<ResultRow> m_rows;
};

QString formatValue(double v, const QString& unit);

// The worst of several UI-thread stalls against one frame (16 ms); the label gets the number of
// runs and their median, with `runs` naming what was run ("runs", "keystrokes").
ResultRow worstStallRow(const QString& what, const std::vector<double>& stalls, const QString& runs);
