/*
 * Collects benchmark rows and turns them into a Markdown table and a count of missed targets. Each
 * row has a partner entry at the same index in a second vector, holding the cores and the
 * explanation of a miss; add grows both vectors together and markdown reads them in step.
 * explainLast changes just the newest entry, so it has to be called before the next add. The free
 * functions supply values and text for the rows.
 */
#include "Results.h"

#include "BenchUtil.h"

#include <algorithm>
#include <sched.h>
#include <sys/resource.h>

void Results::add(ResultRow row) {
    m_rows.push_back(std::move(row));
    m_beside.push_back({allowedCores(), {}, {}});
}

void Results::explainLast(QString why, QString reach) {
    if (m_beside.empty())
        return;
    m_beside.back().why = std::move(why);
    m_beside.back().reach = std::move(reach);
}

QString allowedCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return QStringLiteral("unknown");
    QStringList ranges;
    int count = 0;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (!CPU_ISSET(c, &set))
            continue;
        // Extends a run of neighbouring cores, then moves c to its end so that the loop resumes
        // after it. Cores 0, 1, 2, 3 and 6 give "0-3,6 (5)".
        int last = c;
        while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &set))
            ++last;
        ranges << (last == c ? QString::number(c) : QStringLiteral("%1-%2").arg(c).arg(last));
        count += last - c + 1;
        c = last;
    }
    return QStringLiteral("%1 (%2)").arg(ranges.join(QLatin1Char(','))).arg(count);
}

double processCpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // Seconds and microseconds are converted apart: 1 s and 250,000 µs make 1,250 ms. The total
    // runs from the start of the process, so the cost of a step is the difference of two calls.
    return (double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3) +
           (double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3);
}

QString formatValue(double v, const QString& unit) {
    // Larger values get fewer decimals: 123.4 prints as 123, 12.34 as 12.3 and 1.234 as 1.23.
    const int digits = v >= 100 ? 0 : v >= 10 ? 1 : 2;
    return QString::number(v, 'f', digits) + (unit.isEmpty() ? QString() : QStringLiteral(" ") + unit);
}

QString Results::markdown() const {
    QString out = QStringLiteral("| Measurement | Figure | Baseline | Ratio | Target | Met | Cores |\n"
                                 "| --- | ---: | --- | ---: | --- | :---: | --- |\n");
    for (size_t i = 0; i < m_rows.size(); ++i) {
        const ResultRow& r = m_rows[i];
        const Beside& b = m_beside[i];
        const QString base = r.baselineName.isEmpty()
                                 ? QStringLiteral("—")
                                 : r.baselineName + QStringLiteral(": ") + formatValue(r.baseline, r.unit);
        // A baseline of zero or less gives a dash, which also avoids dividing by zero. A figure of
        // 30 against 20 gives 1.50×.
        const QString ratio = r.baselineName.isEmpty() || r.baseline <= 0
                                  ? QStringLiteral("—")
                                  : QString::number(r.figure / r.baseline, 'f', 2) + QStringLiteral("×");
        const QString met = !r.met   ? QStringLiteral("—")
                            : *r.met ? QStringLiteral("yes")
                                     : QStringLiteral("**no**");
        QString what = r.what;
        if (!r.note.isEmpty())
            what += QStringLiteral(" (") + r.note + QStringLiteral(")");
        QString metText = met;
        // Tests for a value before reading it: an informational row has none and gets no reason.
        if (r.met && !*r.met) {
            metText +=
                QStringLiteral(": ") + (b.why.isEmpty() ? QStringLiteral("the run cannot tell why") : b.why);
            if (!b.reach.isEmpty())
                metText += QStringLiteral("; would reach it: ") + b.reach;
        }
        // The texts go in through one arg call, which replaces all markers in a single pass, so a
        // "%1" inside a row's own text stays as it is.
        out += QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 | %7 |\n")
                   .arg(what, formatValue(r.figure, r.unit), base, ratio,
                        r.target.isEmpty() ? QStringLiteral("—") : r.target, metText, b.cores);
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
    // The worst stall decides, not the median: stalls of 4, 5 and 20 ms miss the target although
    // their median is 5. With no stalls the figure is 0.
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
