/*
 * Archives a client after two dialogs: one states the consequences, the other takes an optional
 * reason. The dialogs know neither the client nor the repository; each closes its route with a
 * value, and confirmAndDeleteClient alone turns these values into a write. Its order is fixed:
 * both answers, then the archiving, then closing the card, then the message. Since the card can
 * disappear at any wait, what is needed afterwards is held through guarded pointers.
 */
#include "clients/ui/clientdeletion.h"

#include "app/ui/async.h"
#include "app/ui/iconbox.h"
#include "app/ui/messagebar.h"
#include "app/ui/navigator.h"
#include "app/ui/widgets.h"

#include <QCoroFuture>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace tz::clients {

using namespace tz::app;

namespace {

// Starts a dialog's column with its title row and returns the layout, which belongs to `content`,
// for the caller to append to. Without an icon the title stands alone in the row.
QVBoxLayout *dialogColumn(QWidget *content, const QString &title, std::optional<Icon> icon) {
    auto *l = new QVBoxLayout(content);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(14);
    auto *head = new QHBoxLayout;
    head->setSpacing(12);
    if (icon)
        head->addWidget(buildIconBox(*icon, Colors::red, 40, 22, content));
    head->addWidget(makeLabel(title, TextStyle::title, Colors::text, content), 1);
    l->addLayout(head);
    return l;
}

QLabel *bodyText(const QString &text, QWidget *parent) {
    auto *label = makeLabel(text, TextStyle::body, withAlpha(Colors::text, 0.7), parent);
    label->setWordWrap(true);
    return label;
}

// "Отмена"/"Назад" and the red action, at the right.
void addButtons(QVBoxLayout *l, QWidget *content, const QString &back, QVariant backValue, const QString &action,
                std::function<QVariant()> actionValue) {
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch(1);
    auto *backButton = textButton(back, withAlpha(Colors::text, 0.7), content);
    QObject::connect(backButton, &QPushButton::clicked, content,
                     [content, backValue] { closeRoute(content, backValue); });
    row->addWidget(backButton);
    auto *go = filledButton(action, Colors::red, content);
    // The action's value is a function run at the click, because the typed reason does not exist
    // yet when the buttons are built. The back value is fixed and simply copied into its handler.
    QObject::connect(go, &QPushButton::clicked, content,
                     [content, actionValue] { closeRoute(content, actionValue()); });
    row->addWidget(go);
    l->addSpacing(6);
    l->addLayout(row);
}

} // namespace

// The widget is returned without a parent, for the caller to hand to showDialog. "Отмена" closes
// with false and "Продолжить" with true.
QWidget *buildDeletionConsequencesDialog() {
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("deletionConsequences"));
    QVBoxLayout *l = dialogColumn(content, QStringLiteral("Удаление клиента"), Icon::Warning);
    l->addWidget(bodyText(QStringLiteral("Это действие нельзя отменить. Будьте внимательны:"), content));
    const std::tuple<Icon, QColor, QString> lines[] = {
        {Icon::Close, Colors::red, QStringLiteral("Карточка клиента будет скрыта навсегда")},
        {Icon::Calendar, Colors::accent, QStringLiteral("Запланированные сеансы будут отменены")},
        {Icon::Shield, Colors::green, QStringLiteral("Завершённые сеансы сохранятся для финансовой отчётности")},
    };
    for (const auto &[icon, color, text] : lines) {
        auto *row = new QHBoxLayout;
        row->setSpacing(10);
        auto *mark = new QLabel(content);
        // Drawn for the screen's pixel ratio, so the 20-pixel icon stays sharp on a scaled
        // display.
        mark->setPixmap(iconPixmap(icon, color, 20, content->devicePixelRatioF()));
        row->addWidget(mark, 0, Qt::AlignTop);
        row->addWidget(bodyText(text, content), 1);
        l->addLayout(row);
    }
    addButtons(l, content, QStringLiteral("Отмена"), QVariant(false), QStringLiteral("Продолжить"),
               [] { return QVariant(true); });
    return content;
}

// Both buttons close with a string: the marker for going back, otherwise the trimmed text. An
// empty text is a valid answer here, so it cannot stand for going back.
QWidget *buildDeletionReasonDialog() {
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("deletionReason"));
    QVBoxLayout *l = dialogColumn(content, QStringLiteral("Причина завершения работы"), std::nullopt);
    l->addWidget(bodyText(QStringLiteral("Укажите причину для ведения профессионального журнала. Это не обязательно."),
                          content));
    auto *field = new QPlainTextEdit(content);
    field->setObjectName(QStringLiteral("reasonField"));
    field->setPlaceholderText(QStringLiteral("Например: «Достигли целей терапии» или «Переехал в другой город»…"));
    field->setFont(appFont(14));
    // Room for three lines plus 28 pixels: a line spacing of 17 gives 79. The font has to be set
    // before this, since the height comes from its metrics.
    field->setFixedHeight(field->fontMetrics().lineSpacing() * 3 + 28);
    field->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; color: white; border: none;"
                                        " border-radius: 14px; padding: 8px 10px; }")
                             .arg(cssColor(Colors::field)));
    l->addWidget(field);
    addButtons(l, content, QStringLiteral("Назад"), QVariant(kReasonBackMarker), QStringLiteral("Удалить клиента"),
               [field] { return QVariant(field->toPlainText().trimmed()); });
    return content;
}

QCoro::Task<void> confirmAndDeleteClient(QWidget *card, app::Provided<db::ClientRepository> clients,
                                         db::Client client) {
    ScreenGuard guard(card);
    auto asking = showDialog(card, buildDeletionConsequencesDialog());
    const RouteResult go = co_await asking;
    // Leaving the dialog without a value, answering false and losing the card meanwhile all end
    // here, before the second question.
    if (!go || !go->toBool() || !guard)
        co_return;
    auto reasoning = showDialog(card, buildDeletionReasonDialog());
    const RouteResult answer = co_await reasoning;
    if (!guard || !answer)
        co_return;
    const QString text = answer->toString();
    // Checked before the text is used as a reason. Going back ends the whole deletion; the first
    // dialog does not open again.
    if (text == kReasonBackMarker)
        co_return;
    // Taken before the write: the card may be gone once it completes.
    const QPointer<MessageBarHost> bars = MessageBarHost::of(card);
    const QPointer<Navigator> navigator = Navigator::of(card);
    // A field holding only spaces arrives here trimmed to nothing and is passed on as no reason at
    // all, not as an empty one.
    const std::optional<QString> reason = text.isEmpty() ? std::nullopt : std::optional<QString>(text);
    try {
        auto archiving = clients->archiveClient(client.id, client.fullName, reason);
        co_await archiving;
    } catch (const std::exception &e) {
        // A failure leaves the card open. The message goes to the host taken earlier, so it can
        // appear even if the card has gone.
        if (bars)
            bars->show(errorBarText(QStringLiteral("Ошибка при удалении"), e), BarColors::error, kErrorBarMs);
        co_return;
    }
    // The client is archived by now; with the card already gone there is nothing left to close,
    // and the confirmation is skipped too.
    if (!guard)
        co_return;
    // The card is closed before the message is shown, which works because `bars` was looked up
    // while the card was still in place.
    if (navigator)
        navigator->close(guard.widget());
    if (bars)
        bars->show(kClientDeletedText, BarColors::neutral, 3000);
}

} // namespace tz::clients
