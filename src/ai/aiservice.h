#pragma once

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <optional>

namespace tz::ai {

// The client of the generative-language API. It holds only how long a request may go without
// any bytes moving before it is abandoned; the tasks of its calls never refer to it.
class AiService {
public:
    static constexpr std::chrono::milliseconds kDefaultTransferTimeout{60000};
    explicit AiService(std::chrono::milliseconds transferTimeout = kDefaultTransferTimeout)
        : m_transferTimeout(transferTimeout) {}

    // Names of the models the key may use; the two fallback names on any failure.
    QCoro::Task<QStringList> listModels(QString apiKey) const;
    // The objects seen in a sand-tray photograph. Raises tz::AppException on failure, including
    // a reply that is not a tag list.
    QCoro::Task<QList<QJsonObject>> analyzeTrayPhoto(QString apiKey, QString imagePath, QString model) const;
    // The text of an audio recording. Raises tz::Error with "Ошибка ИИ при расшифровке: ..." on failure.
    QCoro::Task<QString> transcribeAudio(QString apiKey, QString audioPath, QString model) const;

    // Cuts the JSON array out of a model's reply; an empty list when there is none. Never throws.
    static QJsonArray extractTagList(const QString &replyText);
    // The same, but none when the reply holds no list or object (with the reason in *error).
    static std::optional<QJsonArray> tryExtractTagList(const QString &replyText, QString *error = nullptr);

    static QStringList fallbackModels();
    static QString taggingPrompt();
    static QString transcriptionPrompt();

    // The API's base address: the preference "ai/base_url", or the public endpoint.
    static QUrl baseUrl();
    static inline const QString kBaseUrlKey = QStringLiteral("ai/base_url");
    static inline const QString kDefaultBaseUrl = QStringLiteral("https://generativelanguage.googleapis.com/");

    std::chrono::milliseconds transferTimeout() const { return m_transferTimeout; }

private:
    std::chrono::milliseconds m_transferTimeout;
};

} // namespace tz::ai
