/*
 * Turns stored or typed text into model settings: read() trims what the loader gives, and an
 * absent or unusable model or temperature leaves the default in place.
 */
#include "settings/ModelSettings.h"

#include <cmath>

std::optional<double> ModelSettings::parseTemperature(const QString& text) {
    QString t = text.trimmed();
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double value = t.toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < 0 || value > MaxTemperature)
        return std::nullopt;
    return value;
}

QString ModelSettings::temperatureText(double t) {
    return QString::number(t, 'g', 15);
}

ModelSettings ModelSettings::read(const Loader& load) {
    ModelSettings s;
    const auto text = [&](const char* key) {
        return load(QString::fromLatin1(key)).value_or(QString()).trimmed();
    };
    if (const QString model = text(ModelKey); !model.isEmpty())
        s.model = model;
    if (const std::optional<double> t = parseTemperature(text(TemperatureKey)))
        s.temperature = *t;
    // The instruction keeps its inner line breaks; only its ends are trimmed.
    s.systemPrompt = text(SystemPromptKey);
    // Absent text and words other than "true" mean no streaming.
    s.stream = text(StreamKey).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    return s;
}
