#include "platform/ClearButton.h"

#include <QAction>
#include <QLineEdit>
#include <QToolButton>

void enableClearButton(QLineEdit* box) {
    box->setClearButtonEnabled(true);
    const QString name = QStringLiteral("Очистить");
    // The box keeps its clear action under this name; its button shows the action's text as a
    // tooltip and takes its name from it.
    if (auto* clear = box->findChild<QAction*>(QStringLiteral("_q_qlineeditclearaction"))) {
        clear->setText(name);
        clear->setToolTip(name);
    }
    for (QToolButton* button : box->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly))
        if (button->defaultAction() &&
            button->defaultAction()->objectName() == QLatin1String("_q_qlineeditclearaction"))
            button->setAccessibleName(name);
}
