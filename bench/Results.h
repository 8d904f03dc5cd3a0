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
    // The row names the cores the process could run on when it was added.
    void add(ResultRow row);
    // For the row just added, when it misses its target: why, as far as the run can tell, and
    // what would reach it. The table says so when a missed row has none.
    void explainLast(QString why, QString reach = {});
    const std::vector<ResultRow>& rows() const { return m_rows; }
    // The table in Markdown; ratio is figure / baseline.
    QString markdown() const;
    int unmet() const;

private:
    struct Beside {
        QString cores, why, reach;
    };
    std::vector<ResultRow> m_rows;
    std::vector<Beside> m_beside;
};

QString formatValue(double v, const QString& unit);
// The cores this process may run on, as ranges with their count: "0-3 (4)".
QString allowedCores();
// The process's CPU time (all threads, user and system) in ms.
double processCpuMs();

// The worst of several UI-thread stalls against one frame (16 ms); the label gets the number of
// runs and their median, with `runs` naming what was run ("runs", "keystrokes").
ResultRow worstStallRow(const QString& what, const std::vector<double>& stalls, const QString& runs);
