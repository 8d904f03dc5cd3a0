#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class ConversationView;
class QWidget;

// The conversation's text size, in steps of a tenth of the usual size, from Min to Max percent:
// Ctrl+= (or Ctrl++) larger, Ctrl+- smaller, Ctrl+0 the usual size, Ctrl+wheel over the
// conversation too. Kept as `TextSize` (percent) in Quillet.ini through the callbacks.
class TextSize : public QObject {
    Q_OBJECT
public:
    static inline const QString SettingKey = QStringLiteral("TextSize");
    static constexpr int Usual = 100;
    static constexpr int Step = 10;
    static constexpr int Min = 60;
    static constexpr int Max = 200;

    using Load = std::function<std::optional<QString>()>;
    using Save = std::function<void(const QString&)>;

    // The keys work anywhere in `keys` (the page); the wheel over the view's viewport.
    TextSize(ConversationView* view, QWidget* keys, Load load, Save save, QObject* parent = nullptr);

    int percent() const { return m_percent; }
    // Moves by whole steps, within Min and Max; keeps and applies the new size.
    void step(int steps);
    void reset();
    // A kept value: a whole number from Min to Max on a step; anything else is the usual size.
    static int parse(const std::optional<QString>& kept);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void set(int percent);

    ConversationView* m_view;
    Save m_save;
    int m_percent = Usual;
    int m_wheel = 0; // the wheel's turn not yet made a step (a fine wheel sends parts of one)
};
