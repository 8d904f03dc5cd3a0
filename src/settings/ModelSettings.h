#pragma once

#include <QString>
#include <functional>
#include <optional>

// What a request is asked with beyond the history: the model, its temperature, the user's
// system instruction and whether the answer comes in pieces. Kept in the local settings
// beside the proxy address; absent or unusable values read as the defaults.
struct ModelSettings {
    static constexpr const char* ModelKey = "Model";
    static constexpr const char* TemperatureKey = "Temperature";
    static constexpr const char* SystemPromptKey = "SystemPrompt";
    static constexpr const char* StreamKey = "Stream";
    static constexpr const char* DefaultModel = "gpt-4o-mini";
    static constexpr double DefaultTemperature = 0.7;
    static constexpr double MaxTemperature = 2.0;

    QString model = QString::fromLatin1(DefaultModel);
    double temperature = DefaultTemperature;
    QString systemPrompt; // empty: no system message
    bool stream = false;

    // A temperature as typed ("0.7" or "0,7"), when it is a number from 0 to 2.
    static std::optional<double> parseTemperature(const QString& text);
    // The temperature as it is stored and shown.
    static QString temperatureText(double t);
    static QString streamText(bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); }

    using Loader = std::function<std::optional<QString>(const QString& key)>;
    static ModelSettings read(const Loader& load);
};
