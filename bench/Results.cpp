#include "Results.h"

#include "BenchUtil.h"

#include <algorithm>

void Results::add(ResultRow row) {
    m_rows.push_back(std::move(row));
}

QString formatValue(double v, const QString& unit) {
    const int digits = v >= 100 ? 0 : v >= 10 ? 1 : 2;
    return QString::number(v, 'f', digits) + (unit.isEmpty() ? QString() : QStringLiteral(" ") + unit);
}

QString Results::markdown() const {
    QString out = QStringLiteral("| Measurement | Figure | Baseline | Ratio | Target | Met |\n"
                                 "| --- | ---: | --- | ---: | --- | :---: |\n");
    for (const ResultRow& r : m_rows) {
        const QString base = r.baselineName.isEmpty()
                                 ? QStringLiteral("—")
                                 : r.baselineName + QStringLiteral(": ") + formatValue(r.baseline, r.unit);
        const QString ratio = r.baselineName.isEmpty() || r.baseline <= 0
                                  ? QStringLiteral("—")
                                  : QString::number(r.figure / r.baseline, 'f', 2) + QStringLiteral("×");
        const QString met = !r.met   ? QStringLiteral("—")
                            : *r.met ? QStringLiteral("yes")
                                     : QStringLiteral("**no**");
        QString what = r.what;
        if (!r.note.isEmpty())
            what += QStringLiteral(" (") + r.note + QStringLiteral(")");
        out += QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 |\n")
                   .arg(what, formatValue(r.figure, r.unit), base, ratio,
                        r.target.isEmpty() ? QStringLiteral("—") : r.target, met);
    }
    return out;
}

int Results::unmet() const {
    int n = 0;
    for (const ResultRow& r : m_rows)
        n += r.met && !*r.met;
    return n;
}

ResultRow worstStallRow(const QString& what, const std::vector<double>& stalls, const QString& runs) {
    const double worst = stalls.empty() ? 0 : *std::max_element(stalls.begin(), stalls.end());
    return {QStringLiteral("%1 (worst of %2 %3; median %4 ms)")
                .arg(what)
                .arg(stalls.size())
                .arg(runs)
                .arg(bench::median(stalls), 0, 'f', 1),
            worst,
            QStringLiteral("ms"),
            {},
            0,
            QStringLiteral("≤ 16 ms"),
            worst <= 16,
            {}};
}
