#pragma once

class QCoreApplication;

// Qt's own texts (the text boxes' context menus, standard dialogs, shortcuts) in Russian, to
// match the rest of the interface.
namespace QtTranslations {
// True when Qt's Russian catalogue was found and installed.
bool install(QCoreApplication& app);
} // namespace QtTranslations
