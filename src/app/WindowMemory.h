#pragma once

#include <QString>

class QWidget;
class SplitView;

// The window as the user left it: its size, position and maximised state, whether the side
// pane was open and how wide, kept in the settings file's [Window] group. Restored before the
// window is first shown, and never off every screen.
class WindowMemory {
public:
    explicit WindowMemory(QString settingsFile) : m_file(std::move(settingsFile)) {}

    // Puts back what save() kept; nothing when the file holds nothing (the window keeps its
    // default size and the pane its default state). split may be null.
    void restore(QWidget* window, SplitView* split) const;
    void save(const QWidget* window, const SplitView* split) const;

private:
    QString m_file;
};
