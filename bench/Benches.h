#pragma once

#include "Results.h"

#include <QString>
#include <QStringList>

struct BenchConfig {
    QString dataDir;       // the generated chat files
    int runs = 5;          // each figure is the median of this many runs
    bool quick = false;    // the smoke run: the 1 MB file and short scenarios only
    QString selfPath;      // this program, for child runs
    QString pyScript;      // py_baseline.py
    QString quilletBinary; // the real application
    QString probeLib;      // the first-paint probe preloaded into it

    QString file(const QString& name) const { return dataDir + QLatin1Char('/') + name; }
    QStringList sizes() const;
};

// Each group adds its rows; a group that fails throws and the others still run.
void benchFiles(const BenchConfig& cfg, Results& out);
// The save rows of benchFiles alone: each save beside its floors, no load and no Python.
void benchSave(const BenchConfig& cfg, Results& out);
void benchView(const BenchConfig& cfg, Results& out);
void benchChatList(const BenchConfig& cfg, Results& out);
void benchStartup(const BenchConfig& cfg, Results& out);
void benchMemory(const BenchConfig& cfg, Results& out);
void benchWire(const BenchConfig& cfg, Results& out);
void benchLongText(const BenchConfig& cfg, Results& out);
void benchSearch(const BenchConfig& cfg, Results& out);
void benchMarkdown(const BenchConfig& cfg, Results& out);
void benchLongMarkdown(const BenchConfig& cfg, Results& out);
void benchFind(const BenchConfig& cfg, Results& out);
void benchStream(const BenchConfig& cfg, Results& out);
void benchImport(const BenchConfig& cfg, Results& out);
void benchAttachments(const BenchConfig& cfg, Results& out);
void benchSync(const BenchConfig& cfg, Results& out);

// Child run: loads the file (or nothing for "-") into a page and prints its resident size.
int childResident(const QString& file);
// The same once the shown chat has been scrolled through from its end to its top.
int childResidentScrolled(const QString& file);
// Child run: imports the file and prints the process's peak resident size before and after.
int childImportPeak(const QString& file);
