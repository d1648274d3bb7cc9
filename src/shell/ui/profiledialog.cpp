/*
 * Builds the dialog that edits the therapist's profile, reminder settings, AI access and entry
 * secrets. The constructor creates the whole form behind a spinner, then loadProfileSettings fills
 * it, remembers the loaded values as a base and starts watching the stored row. followProfile
 * moves that base when the row changes elsewhere, and saveProfileSettings writes only what differs
 * from it. A failed load leaves saving blocked until the dialog is opened again. The coroutines
 * check a ScreenGuard after an await before they touch the widgets, since the dialog may have been
 * closed meanwhile.
 */
#include "shell/ui/profiledialog.h"

#include "app/ui/async.h"
#include "app/ui/card.h"
#include "app/ui/iconbox.h"
#include "app/ui/messagebar.h"
#include "app/ui/navigator.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"

#include "ai/aiservice.h"
#include "ai/apikeystore.h"
#include "core/errors.h"
#include "core/logging.h"
#include "database/changedcolumns.h"
#include "database/watchhookup.h"
#include "schedule/ringtone.h"
#include "security/credentials.h"
#include "security/secrethash.h"
#include "core/tasks.h"

#include <QComboBox>
#include <array>
#include <QCoroFuture>
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace tz::shell {

using namespace app;

// Like the two validators below, it returns the message to show, or an empty string when the text
// is acceptable. A name of spaces only counts as empty.
QString validateTherapistName(const QString &text) {
    return text.trimmed().isEmpty() ? QStringLiteral("Введите имя") : QString();
}

// An empty field is valid and means that the current PIN stays. The text is trimmed here and again
// in saveProfileSettings, so the value that was checked is the value that is stored.
QString validateNewPin(const QString &text) {
    const QString pin = text.trimmed();
    if (pin.isEmpty() || security::isValidPin(pin))
        return {};
    return QStringLiteral("PIN-код должен содержать ровно 4 цифры");
}

// An empty field is valid and means no change. The length is counted after trimming, so spaces at
// the ends do not help to reach the minimum. The message and the field's hint both spell the
// number out, so a change of the constant has to be carried into those two texts.
QString validateNewMasterPassword(const QString &text) {
    const QString password = text.trimmed();
    if (password.isEmpty() || password.size() >= security::kMinMasterPasswordLength)
        return {};
    return QStringLiteral("Мастер-пароль должен быть не менее 8 символов");
}

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference. A stored value outside this list is still possible; refreshLeadTimeSelector gives it
// an entry of its own.
const QList<LeadTimeChoice> &leadTimeChoices() {
    static const QList<LeadTimeChoice> choices = {
        {QStringLiteral("За 15 минут"), 15}, {QStringLiteral("За 30 минут"), 30}, {QStringLiteral("За 45 минут"), 45},
        {QStringLiteral("За 1 час"), 60},    {QStringLiteral("За 1.5 часа"), 90}, {QStringLiteral("За 2 часа"), 120},
    };
    return choices;
}

namespace {

// unsavedText hands the draft out under this key and loadProfileSettings asks for it by the same
// one, so both must keep using this constant.
const QString kProfileDraftKey = QStringLiteral("therapist_profile");

// A block caption whose background fades to a 20 % accent tint while its block is highlighted.
class SectionCaption : public Card {
public:
    SectionCaption(const QString &text, QWidget *parent) : Card(parent, Qt::transparent, 8) {
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(8, 6, 8, 6);
        auto *label = makeLabel(text, TextStyle::footnoteStrong, Colors::accent, this);
        QFont f = label->font();
        f.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
        label->setFont(f);
        layout->addWidget(label);
        layout->addStretch(1);
        m_fade = new QVariantAnimation(this);
        // The animation carries only the opacity; the colour stays the accent, which lets
        // setHighlighted read the current state back from the background.
        QObject::connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            setBackground(withAlpha(Colors::accent, v.toDouble()));
        });
    }
    // Starts from the opacity shown at this moment, so a fade that is interrupted turns round
    // without a jump: switched off at 0.1 on its way to 0.2, it runs from 0.1 down to 0.
    void setHighlighted(bool on) {
        const double target = on ? 0.2 : 0.0;
        m_fade->stop();
        m_fade->setDuration(Motion::scaled(500));
        m_fade->setStartValue(background().alphaF());
        m_fade->setEndValue(target);
        // With a scaled duration of 0 the target is set at once and the animation is not started.
        if (m_fade->duration() == 0)
            setBackground(withAlpha(Colors::accent, target));
        else
            m_fade->start();
    }

private:
    QVariantAnimation *m_fade;
};

// The tappable sound row: a dark panel with a note icon, two texts and a chevron.
class SoundRow : public QAbstractButton {
public:
    explicit SoundRow(QWidget *parent) : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(16, 12, 12, 12);
        row->setSpacing(12);
        auto *icon = new QLabel(this);
        icon->setPixmap(iconPixmap(Icon::MusicNote, Colors::accent, 22, devicePixelRatioF()));
        row->addWidget(icon);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(makeLabel(QStringLiteral("Звук окончания сеанса"), TextStyle::bodyMedium, Colors::text, this));
        name = makeLabel(QString(), TextStyle::footnote, withAlpha(Colors::text, 0.6), this);
        // Lets the layout make the label narrower than its text; otherwise a long sound name would
        // hold the row, and with it the form, at the name's full width.
        name->setMinimumWidth(1);
        texts->addWidget(name);
        row->addLayout(texts, 1);
        auto *chevron = new QLabel(this);
        chevron->setPixmap(iconPixmap(Icon::ChevronRight, withAlpha(Colors::text, 0.4), 20, devicePixelRatioF()));
        row->addWidget(chevron);
    }
    // Keeps the full name apart from the label's text, because the label holds only the shortened
    // form.
    void setName(const QString &text) {
        m_fullName = text;
        elide();
    }
    QSize sizeHint() const override { return layout()->sizeHint(); }
    QLabel *name = nullptr;

protected:
    // Hover and keyboard focus share the lighter fill, so a row reached with the Tab key is
    // visible as such.
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 14, 14);
        p.fillPath(path, underMouse() || hasFocus() ? Colors::field.lighter(140) : Colors::field);
    }
    // The width available to the name is known only after layout, so the text is cut again on each
    // resize. It is always cut from m_fullName, so a wider row shows more of the name again.
    void resizeEvent(QResizeEvent *e) override {
        QAbstractButton::resizeEvent(e);
        elide();
    }

private:
    // The name on one line, cut with an ellipsis.
    void elide() {
        // Before the first layout the label may have next to no width; 40 pixels is the least that
        // the text is cut to.
        const int width = qMax(40, name->width());
        name->setText(name->fontMetrics().elidedText(m_fullName, Qt::ElideRight, width));
        name->setToolTip(m_fullName);
    }
    QString m_fullName;
};

// A dark panel headed by a small icon and a caption, for a selector below them. The caption line
// is handed out for controls at its end.
Card *buildSelectorPanel(Icon icon, const QString &caption, QHBoxLayout **line, QWidget *parent) {
    // The panel's own layout is vertical, and callers put their selector under the caption through
    // panel->layout().
    auto *panel = new Card(parent, Colors::field, 14);
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(16, 10, 10, 14);
    layout->setSpacing(8);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    auto *iconLabel = new QLabel(panel);
    iconLabel->setPixmap(iconPixmap(icon, withAlpha(Colors::text, 0.6), 18, panel->devicePixelRatioF()));
    row->addWidget(iconLabel);
    row->addWidget(makeLabel(caption, 13, QFont::Medium, withAlpha(Colors::text, 0.8), panel), 1);
    layout->addLayout(row);
    // Callers without controls for the caption line pass nullptr, as the lead time panel does.
    if (line)
        *line = row;
    return panel;
}

QLabel *noteLabel(const QString &text, const QColor &color, QWidget *parent) {
    auto *label = makeLabel(text, TextStyle::footnote, color, parent);
    label->setWordWrap(true);
    label->setContentsMargins(4, 0, 4, 0);
    return label;
}

FormFieldOptions fieldOptions(QString hint = {}, InputKind keyboard = InputKind::Text, int maxLines = 1,
                              Validator validator = {}, int maxLength = 0) {
    FormFieldOptions o;
    o.hint = std::move(hint);
    o.keyboard = keyboard;
    o.maxLines = maxLines;
    o.validator = std::move(validator);
    o.maxLength = maxLength;
    return o;
}

// Turns a blank text into no value, so that an emptied optional field is saved as absent and not
// as an empty string: "  " gives nullopt, " abc " gives "abc".
std::optional<QString> nonEmptyTrimmed(const QString &text) {
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    return t;
}

} // namespace

ProfileSettingsDialog::ProfileSettingsDialog(const QString &section, db::ProfileRepository repository,
                                             ProfileDialogServices services, QWidget *parent)
    : QWidget(parent), m_section(section), m_repository(std::move(repository)), m_services(std::move(services)) {
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(16);

    // The first page added to a stacked widget is its current one, so the spinner shows until
    // loadProfileSettings switches to the form.
    m_stack = new QStackedWidget(this);
    auto *spinnerBox = new QWidget(m_stack);
    spinnerBox->setFixedHeight(200);
    auto *spinnerLayout = new QVBoxLayout(spinnerBox);
    m_spinner = new Spinner(32, Colors::accent, 3, spinnerBox);
    spinnerLayout->addWidget(m_spinner, 0, Qt::AlignCenter);
    m_stack->addWidget(spinnerBox);
    m_scroll = new FittingScrollArea(buildProfileSettingsForm(), m_stack);
    m_scroll->setObjectName(QStringLiteral("scrollArea"));
    m_stack->addWidget(m_scroll);
    outer->addWidget(m_stack, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = textButton(QStringLiteral("Отмена"), withAlpha(Colors::text, 0.7), this);
    buttons->addWidget(m_cancel);
    m_save = new BusyButton(QStringLiteral("Сохранить"), Colors::accent, this);
    buttons->addWidget(m_save);
    outer->addLayout(buttons);
    m_save->setEnabled(false); // until the profile is read

    connect(m_cancel, &QPushButton::clicked, this, [this] { closeRoute(this); });
    connect(m_save, &QPushButton::clicked, this,
            [this] { startDetached(lcApp, saveProfileSettings(), QStringLiteral("Ошибка при сохранении: ")); });

    // Must stay last. A QCoro task runs from the call up to its first suspension, and the loader
    // uses the stack, the scroll area and the save button created above.
    startDetached(lcApp, loadProfileSettings(), QStringLiteral("Ошибка загрузки профиля: "));
}

QWidget *ProfileSettingsDialog::buildCaption(const QString &section, const QString &text, QWidget *parent) {
    auto *caption = new SectionCaption(text, parent);
    caption->setObjectName(QStringLiteral("caption_") + section);
    // The map drives both the highlight and the scrolling. setHighlightedSection casts each entry
    // to SectionCaption, so no other kind of widget may be put in it.
    m_captions.insert(section, caption);
    return caption;
}

// Runs once, from the constructor, before any stored data is there. It creates the widgets with
// the members' initial values, and the load later fills the same widgets in place; only the master
// password field may be exchanged.
QWidget *ProfileSettingsDialog::buildProfileSettingsForm() {
    auto *form = new QWidget;
    auto *layout = new QVBoxLayout(form);
    layout->setContentsMargins(0, 0, 8, 0);
    layout->setSpacing(12);

    // Header.
    auto *header = new QHBoxLayout;
    header->setSpacing(14);
    header->addWidget(buildIconBox(Icon::PersonGear, Colors::accent, 48, 26, form));
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(makeLabel(QStringLiteral("Настройки профиля"), TextStyle::headline, Colors::text, form));
    titles->addWidget(
        makeLabel(QStringLiteral("Данные терапевта и доступ"), TextStyle::note, withAlpha(Colors::text, 0.6), form));
    header->addLayout(titles, 1);
    layout->addLayout(header);

    m_loadError = noteLabel(QString(), Colors::red, form);
    m_loadError->setObjectName(QStringLiteral("loadError"));
    m_loadError->hide();
    layout->addWidget(m_loadError);
    layout->addSpacing(8);

    // Personal.
    layout->addWidget(buildCaption(kSectionPersonal, QStringLiteral("ОТОБРАЖЕНИЕ В УВЕДОМЛЕНИЯХ"), form));
    m_name = buildFormTextField(Icon::Person, QStringLiteral("ФИО терапевта"), fieldOptions({}, InputKind::Text, 1, validateTherapistName), form);
    m_specialization = buildFormTextField(Icon::Psychology, QStringLiteral("Специализация"), {}, form);
    m_specialization->setObjectName(QStringLiteral("specializationField"));
    m_phone = buildFormTextField(Icon::Phone, QStringLiteral("Контактный телефон"), fieldOptions({}, InputKind::Phone), form);
    m_phone->setObjectName(QStringLiteral("phoneField"));
    m_email = buildFormTextField(Icon::Email, QStringLiteral("Email для связи"), fieldOptions({}, InputKind::Email), form);
    m_email->setObjectName(QStringLiteral("emailField"));
    m_officeAddress = buildFormTextField(Icon::Location, QStringLiteral("Адрес кабинета"),
                                         fieldOptions(QStringLiteral("г. Москва, ул. Примерная, д. 1, оф. 2")), form);
    m_officeAddress->setObjectName(QStringLiteral("officeAddressField"));
    m_directions = buildFormTextField(
        Icon::Walk, QStringLiteral("Как добраться (ориентиры)"),
        fieldOptions(QStringLiteral("Вход со двора через шлагбаум, второй подъезд, домофон 12В"), InputKind::Text, 4), form);
    m_directions->setObjectName(QStringLiteral("directionsField"));
    for (QWidget *w : {static_cast<QWidget *>(m_name), static_cast<QWidget *>(m_specialization),
                       static_cast<QWidget *>(m_phone), static_cast<QWidget *>(m_email),
                       static_cast<QWidget *>(m_officeAddress), static_cast<QWidget *>(m_directions)})
        layout->addWidget(w);
    layout->addSpacing(12);

    // AI.
    layout->addWidget(buildCaption(kSectionAi, QStringLiteral("ИСКУССТВЕННЫЙ ИНТЕЛЛЕКТ (BYOK)"), form));
    m_apiKey = buildSecretField(Icon::Sparkles, QStringLiteral("Google Gemini API Key"),
                                fieldOptions(QStringLiteral("Введите ваш персональный ключ")), form);
    m_apiKey->setObjectName(QStringLiteral("apiKeyField"));
    layout->addWidget(m_apiKey);
    // Short texts start no request: 20 characters do nothing, 21 do, and so does each later edit
    // that leaves more than 20. The loader blocks this signal while it fills in the stored key and
    // asks for the list itself.
    connect(m_apiKey, &FormTextField::textChanged, this, [this](const QString &text) {
        if (text.size() > 20)
            startDetached(lcAi, loadModelList(text), QStringLiteral("Ошибка загрузки моделей: "));
    });

    QHBoxLayout *modelLine = nullptr;
    auto *modelPanel = buildSelectorPanel(Icon::Psychology, QStringLiteral("Vision модель ИИ:"), &modelLine, form);
    m_refreshModels = iconButton(Icon::Refresh, withAlpha(Colors::text, 0.7), 18, QStringLiteral("Обновить список"),
                                 modelPanel);
    m_refreshModels->setObjectName(QStringLiteral("refreshModelsButton"));
    // The length rule for typing does not apply here: any text that is not empty is sent, and
    // loadModelList ignores an empty one.
    connect(m_refreshModels, &QToolButton::clicked, this, [this] {
        startDetached(lcAi, loadModelList(m_apiKey->text()), QStringLiteral("Ошибка загрузки моделей: "));
    });
    modelLine->addWidget(m_refreshModels);
    m_modelsSpinner = new Spinner(18, Colors::accent, 2, modelPanel);
    m_modelsSpinner->hide();
    modelLine->addWidget(m_modelsSpinner);
    m_modelBox = new QComboBox(modelPanel);
    m_modelBox->setObjectName(QStringLiteral("modelSelector"));
    m_modelBox->setFont(appFont(14));
    // activated comes only from a choice by the user, not from clear() or setCurrentIndex().
    // Refilling the box in refreshModelSelector therefore cannot overwrite m_selectedModel.
    connect(m_modelBox, &QComboBox::activated, this, [this](int index) {
        const QString name = m_modelBox->itemData(index).toString();
        if (!name.isEmpty())
            m_selectedModel = name;
    });
    modelPanel->layout()->addWidget(m_modelBox);
    layout->addWidget(modelPanel);

    auto *switchRow = new QHBoxLayout;
    auto *switchTexts = new QVBoxLayout;
    switchTexts->setSpacing(2);
    switchTexts->addWidget(
        makeLabel(QStringLiteral("Автоматический анализ фото"), TextStyle::bodyMedium, Colors::text, form));
    switchTexts->addWidget(noteLabel(QStringLiteral("Новые фото будут автоматически отправляться ИИ для распознавания "
                                                    "символов под каждой фотографией."),
                                     withAlpha(Colors::text, 0.5), form));
    switchRow->addLayout(switchTexts, 1);
    m_autoAnalysis = new ToggleSwitch(form);
    m_autoAnalysis->setObjectName(QStringLiteral("autoAnalysisSwitch"));
    switchRow->addWidget(m_autoAnalysis, 0, Qt::AlignVCenter);
    layout->addLayout(switchRow);
    layout->addWidget(noteLabel(QStringLiteral("Ключ используется только локально для анализа снимков песочниц. "
                                               "Приложение не хранит ключ на своих серверах."),
                                withAlpha(Colors::text, 0.4), form));
    layout->addSpacing(12);

    // Notifications.
    layout->addWidget(buildCaption(kSectionNotifications, QStringLiteral("СИСТЕМНЫЕ УВЕДОМЛЕНИЯ"), form));
    auto *leadPanel = buildSelectorPanel(Icon::Bell, QStringLiteral("Напоминать о встрече:"), nullptr, form);
    m_leadTimeBox = new QComboBox(leadPanel);
    m_leadTimeBox->setObjectName(QStringLiteral("leadTimeSelector"));
    m_leadTimeBox->setFont(appFont(14));
    m_leadTimeBox->setView(new QListView(m_leadTimeBox));
    m_leadTimeBox->view()->setMaximumHeight(300);
    // As with the model box, only the user's own choice reaches m_reminderMinutes; refilling the
    // list does not.
    connect(m_leadTimeBox, &QComboBox::activated, this, [this](int index) {
        const QVariant minutes = m_leadTimeBox->itemData(index);
        if (minutes.isValid())
            m_reminderMinutes = minutes.toInt();
    });
    leadPanel->layout()->addWidget(m_leadTimeBox);
    layout->addWidget(leadPanel);

    auto *sound = new SoundRow(form);
    // refreshSoundRow casts this member back to SoundRow, so it must always point to one.
    m_soundRow = sound;
    m_soundRow->setObjectName(QStringLiteral("soundRow"));
    m_soundNameLabel = sound->name;
    m_soundNameLabel->setObjectName(QStringLiteral("soundNameLabel"));
    connect(sound, &QAbstractButton::clicked, this,
            [this] { startDetached(lcApp, selectSessionEndSound(), QStringLiteral("Error picking ringtone: ")); });
    layout->addWidget(sound);
    layout->addWidget(noteLabel(QStringLiteral("Звуковой сигнал, который прозвучит при завершении таймера сеанса."),
                                withAlpha(Colors::text, 0.4), form));
    layout->addSpacing(12);

    // Security.
    layout->addWidget(buildCaption(kSectionSecurity, QStringLiteral("БЕЗОПАСНОСТЬ И ВХОД"), form));
    m_pin = buildSecretField(Icon::Lock, QStringLiteral("PIN-код для входа"),
                             fieldOptions(QStringLiteral("Оставьте пустым, чтобы не менять текущий PIN-код"),
                                          InputKind::Number, 1, validateNewPin, 4),
                             form);
    m_pin->setObjectName(QStringLiteral("pinField"));
    // The digits stand wide apart; the hint of the empty field keeps the ordinary font, so it fits.
    QFont pinFont = appFont(16, QFont::Bold);
    pinFont.setLetterSpacing(QFont::AbsoluteSpacing, 6);
    const auto fitPinFont = [line = m_pin->lineEdit(), pinFont](const QString &text) {
        line->setFont(text.isEmpty() ? appFont(14) : pinFont);
    };
    // Called once by hand, because the new field is empty and has sent no textChanged yet. Later
    // calls come from the connection, which ends with m_pin.
    fitPinFont(QString());
    connect(m_pin->lineEdit(), &QLineEdit::textChanged, m_pin, fitPinFont);
    layout->addWidget(m_pin);
    layout->addWidget(noteLabel(QStringLiteral("Используется как основной метод входа на ПК и как резервный при "
                                               "отсутствии биометрии на смартфонах."),
                                withAlpha(Colors::text, 0.4), form));
    m_masterPassword = buildMasterPasswordField(QStringLiteral("Установить Мастер-пароль"), form);
    layout->addWidget(m_masterPassword);
    layout->addWidget(noteLabel(QStringLiteral("КРИТИЧЕСКИ ВАЖНО: Мастер-пароль используется для восстановления "
                                               "PIN-кода и защищает ваши данные."),
                                withAlpha(Colors::accent, 0.7), form));
    layout->addStretch(1);

    // These three read members and write into widgets, so they can run only after the selectors
    // and the sound row exist.
    refreshModelSelector();
    refreshLeadTimeSelector();
    refreshSoundRow();
    return form;
}

// Used for the first field and for its replacement, so both have the same validator, hint and
// object name and differ only in the label.
SecretField *ProfileSettingsDialog::buildMasterPasswordField(const QString &label, QWidget *parent) {
    SecretField *field = buildSecretField(
        Icon::ShieldCheck, label,
        fieldOptions(QStringLiteral("Минимум 8 символов"), InputKind::Text, 1, validateNewMasterPassword), parent);
    field->setObjectName(QStringLiteral("masterPasswordField"));
    return field;
}

// The label names what the field does to the stored password, known only once the row is read.
SecretField *ProfileSettingsDialog::replaceMasterPasswordField(const QString &label) {
    // Runs during loading, while the spinner still covers the form, so there is no typed text to
    // carry over. The caller must store the returned field in m_masterPassword, as the old one is
    // about to be deleted.
    QWidget *form = m_masterPassword->parentWidget();
    auto *layout = static_cast<QVBoxLayout *>(form->layout());
    SecretField *field = buildMasterPasswordField(label, form);
    // The index is taken while the old field is still in the layout. The new field goes in at that
    // place and pushes the old one down by one, and the old one is then removed by pointer.
    const int index = layout->indexOf(m_masterPassword);
    layout->insertWidget(index, field);
    // A widget created late comes at the end of the focus chain; this puts it back right after the
    // PIN field.
    QWidget::setTabOrder(m_pin, field);
    // The deletion waits for the event loop, so the old field is also hidden and taken out of the
    // layout at once to leave no gap.
    m_masterPassword->deleteLater();
    m_masterPassword->hide();
    layout->removeWidget(m_masterPassword);
    return field;
}

bool ProfileSettingsDialog::isAutoAnalysisEnabled() const { return m_autoAnalysis->isChecked(); }

// Rebuilds the box from m_modelNames and m_selectedModel. Before the first list has arrived there
// are no names, so the box holds just the selected model. With the names a and b and the selection
// c, it shows c, a, b with c current.
void ProfileSettingsDialog::refreshModelSelector() {
    m_modelBox->clear();
    // A stored model that the list lacks is still shown, and kept unless the user picks another.
    if (!m_modelNames.contains(m_selectedModel))
        m_modelBox->addItem(m_selectedModel, m_selectedModel);
    for (const QString &name : m_modelNames)
        m_modelBox->addItem(name, name);
    m_modelBox->setCurrentIndex(m_modelBox->findData(m_selectedModel));
}

// Rebuilds the box from m_reminderMinutes. A value of 60 is in the list and selects its fourth
// entry; a value of 20 is not, so "За 20 мин." is put in front of the six choices and selected.
void ProfileSettingsDialog::refreshLeadTimeSelector() {
    m_leadTimeBox->clear();
    bool listed = false;
    for (const LeadTimeChoice &c : leadTimeChoices())
        listed = listed || c.minutes == m_reminderMinutes;
    if (!listed)
        m_leadTimeBox->addItem(QStringLiteral("За %1 мин.").arg(m_reminderMinutes), m_reminderMinutes);
    for (const LeadTimeChoice &c : leadTimeChoices())
        m_leadTimeBox->addItem(c.label, c.minutes);
    m_leadTimeBox->setCurrentIndex(m_leadTimeBox->findData(m_reminderMinutes));
}

void ProfileSettingsDialog::refreshSoundRow() {
    static_cast<SoundRow *>(m_soundRow)->setName(m_soundName.value_or(QStringLiteral("По умолчанию")));
}

// Each co_await stands in a statement of its own: the awaited task is named first, so no temporary
// of a larger expression has to live across the suspension.
QCoro::Task<> ProfileSettingsDialog::loadProfileSettings() {
    // The repository and the secure store are copied into locals because the coroutine can outlive
    // the dialog: after an await the members may be gone, while the locals live on in the
    // coroutine's frame. The same pattern is used in saveProfileSettings.
    ScreenGuard guard(this);
    db::ProfileRepository repository = m_repository;
    const std::shared_ptr<security::SecureStore> secrets = m_services.secrets;
    std::optional<QString> storedKey;
    try {
        QFuture<std::optional<db::TherapistProfileData>> read = repository.getProfile();
        const std::optional<db::TherapistProfileData> row = co_await read;
        if (!guard)
            co_return;
        // Without a stored row the form starts from these defaults and m_rowLoaded stays false.
        // Then no base values are kept and no watch is started, and a save writes the complete
        // form.
        if (!row) {
            m_name->setText(QStringLiteral("Терапевт"));
            m_specialization->setText(QStringLiteral("Песочный терапевт"));
            m_reminderMinutes = 60;
            m_hasMasterPassword = false;
        } else {
            m_name->setText(row->fullName);
            m_specialization->setText(row->specialization);
            m_phone->setText(row->phone.value_or(QString()));
            m_email->setText(row->email.value_or(QString()));
            m_officeAddress->setText(row->officeAddress.value_or(QString()));
            m_directions->setText(row->drivingDirections.value_or(QString()));
            m_reminderMinutes = int(row->notificationMinutesBefore);
            m_soundUri = row->notificationSoundUri;
            m_soundName = row->notificationSoundName;
            m_selectedModel = row->aiModel;
            m_autoAnalysis->setChecked(row->isAutoAiEnabled == 1);
            m_hasMasterPassword = security::isMasterPasswordSet(row->masterPasswordHash, row->masterPasswordSalt);
            m_rowLoaded = true;
        }
    } catch (const std::exception &e) {
        logLine(lcApp, QStringLiteral("Ошибка загрузки профиля: ") + errorText(e));
        if (!guard)
            co_return;
        // Saving now would write the empty form over the stored profile.
        m_loadFailed = true;
        m_loadError->setText(QStringLiteral("Не удалось загрузить профиль: %1\nСохранение недоступно: закройте окно "
                                            "и откройте его снова.")
                                 .arg(errorText(e)));
        m_loadError->show();
        showErrorBar(this, QStringLiteral("Ошибка загрузки профиля"), e);
    }

    if (!m_loadFailed) {
        // The key has a try block of its own, so that an unreadable secure store costs only the
        // key field and the rest of the profile can still be edited and saved.
        try {
            auto readKey = ai::AiApiKeyStore::read(repository, secrets);
            storedKey = co_await readKey;
        } catch (const std::exception &e) {
            logLine(lcApp, QStringLiteral("Ошибка загрузки профиля: the AI key could not be read: ") + errorText(e));
            if (!guard)
                co_return;
            // The stored key stays as it is; the field cannot replace what it could not show.
            m_keyAvailable = false;
            m_apiKey->setEnabled(false);
            m_apiKey->lineEdit()->setPlaceholderText(QStringLiteral("Хранилище ключей недоступно"));
        }
        if (!guard)
            co_return;
    }

    if (storedKey) {
        // Without the blocker, setting the text would start a model request through textChanged,
        // and a second one would follow at the end of this function.
        const QSignalBlocker block(m_apiKey);
        m_apiKey->setText(*storedKey);
    }
    refreshModelSelector();
    refreshLeadTimeSelector();
    refreshSoundRow();
    if (m_hasMasterPassword)
        m_masterPassword = replaceMasterPasswordField(QStringLiteral("Изменить Мастер-пароль"));

    if (m_rowLoaded) {
        // The base is taken after the row has filled the form and before a draft is put back.
        // Restored texts therefore differ from the base, count as the user's changes and get
        // saved.
        m_loadedValues = formValues();
        db::keepWatching<std::optional<db::TherapistProfileData>>(
            this, [repository](QObject *parent) mutable { return repository.watchProfile(parent); },
            [this](const std::optional<db::TherapistProfileData> &row) {
                // An empty result, such as a deleted row, is ignored and the form keeps what it
                // shows.
                if (row)
                    followProfile(*row);
            },
            [](const QString &text) { logLine(lcApp, QStringLiteral("Profile dialog row: ") + text); },
            // A replacement of the database closes the dialog.
            [](QObject *, std::function<void()>) {});
    }
    if (!m_loadFailed) {
        // Filled even when there is no stored row, in which case the default texts are the ones
        // unsavedText compares with.
        for (FormTextField *field : draftFields())
            m_loadedTexts << field->text();
        // What a replacement of the database left unsaved in this form comes back.
        const std::optional<TypedDraft> draft = DraftStore::instance().take(kProfileDraftKey);
        // The size check guards the indexing below against a draft with another number of fields.
        // A draft equal to the loaded texts is dropped without a message, since there is nothing
        // to restore.
        if (draft && draft->texts.size() == m_loadedTexts.size() && draft->texts != m_loadedTexts) {
            const QList<FormTextField *> fields = draftFields();
            for (int i = 0; i < fields.size(); ++i)
                fields[i]->setText(draft->texts[i]);
            sayDraftRestored(this, QStringLiteral("профиля"), QStringLiteral("Сохранить"));
        }
    }
    m_isLoading = false;
    m_stack->setCurrentWidget(m_scroll);
    // The button has been disabled since the constructor; after a failed load it stays so.
    m_save->setEnabled(!m_loadFailed);
    // The keyboard starts in the block the tile asked for; never on a selector, which would
    // then take the wheel turns meant for scrolling the form.
    const QHash<QString, QWidget *> firstField = {{kSectionPersonal, m_name},
                                                  {kSectionAi, m_apiKey},
                                                  {kSectionNotifications, m_soundRow},
                                                  {kSectionSecurity, m_pin}};
    // A section without an entry here falls back to the name field. If the key store is
    // unavailable, the AI block's field is disabled and the focus is left alone.
    if (QWidget *field = firstField.value(m_section, m_name); field->isEnabled())
        field->setFocus();
    if (storedKey)
        startDetached(lcAi, loadModelList(*storedKey), QStringLiteral("Ошибка загрузки моделей: "));
    // Also sent after a failed load, but not when the dialog went away during an await.
    emit loaded();

    if (m_captions.contains(m_section)) {
        setHighlightedSection(m_section);
        // The form page has only just become current, so the scrolling waits for the next turn of
        // the event loop. Using the dialog as context drops the call if the dialog is destroyed
        // first.
        QTimer::singleShot(0, this, &ProfileSettingsDialog::scrollToSection);
    }
}

void ProfileSettingsDialog::setHighlightedSection(std::optional<QString> section) {
    m_highlightedSection = std::move(section);
    // Goes through all captions, so highlighting one fades out the previous one. With nullopt no
    // key matches and every caption fades out.
    for (auto it = m_captions.cbegin(); it != m_captions.cend(); ++it)
        static_cast<SectionCaption *>(it.value())->setHighlighted(m_highlightedSection == it.key());
}

void ProfileSettingsDialog::scrollToSection() {
    QWidget *caption = m_captions.value(m_section);
    if (!caption)
        return;
    QWidget *content = m_scroll->widget();
    // Applies any pending layout now, as the caption positions read below would otherwise be out
    // of date.
    if (content->layout())
        content->layout()->activate();
    QScrollBar *bar = m_scroll->verticalScrollBar();
    // The first block is shown from the dialog's top, with the title "Настройки профиля" above it.
    const int captionY = caption->mapTo(content, QPoint(0, 0)).y();
    bool first = true;
    // Finds out by position whether this caption is the topmost one, without relying on the order
    // in which the map yields its entries.
    for (QWidget *other : std::as_const(m_captions))
        first = first && other->mapTo(content, QPoint(0, 0)).y() >= captionY;
    // The caption's y inside the content equals the scroll value that puts it at the top of the
    // view. Near the end it is limited: with a maximum of 700, a caption at 900 scrolls to 700 and
    // appears lower in the view.
    const int target = first ? bar->minimum() : qBound(bar->minimum(), captionY, bar->maximum());
    auto *scroll = new QVariantAnimation(this);
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // The curve starts and ends slowly. A Bezier easing curve in Qt has to end at (1, 1), which is
    // the last point here.
    curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
    scroll->setEasingCurve(curve);
    scroll->setDuration(Motion::scaled(kScrollMs));
    scroll->setStartValue(bar->value());
    scroll->setEndValue(target);
    connect(scroll, &QVariantAnimation::valueChanged, bar, [bar](const QVariant &v) { bar->setValue(v.toInt()); });
    if (scroll->duration() == 0) {
        bar->setValue(target);
        // DeleteWhenStopped works only for an animation that has been started, so this one is
        // deleted by hand.
        scroll->deleteLater();
    } else {
        scroll->start(QAbstractAnimation::DeleteWhenStopped);
    }
    // Takes the highlight off again after kHighlightMs, counted from the start of the scrolling
    // and scaled like the other motion times.
    QTimer::singleShot(Motion::scaled(kHighlightMs), this, [this] { setHighlightedSection(std::nullopt); });
}

// The refresh button and the spinner share the end of the caption line and are never shown
// together, so a second request cannot be started from the button while one is running.
void ProfileSettingsDialog::setLoadingModels(bool loading) {
    m_isLoadingModels = loading;
    m_refreshModels->setVisible(!loading);
    m_modelsSpinner->setVisible(loading);
}

// The key is taken by value because the coroutine goes on after its caller has returned, when a
// reference to the signal's argument would no longer be valid.
QCoro::Task<> ProfileSettingsDialog::loadModelList(QString apiKey) {
    if (apiKey.isEmpty())
        co_return;
    ScreenGuard guard(this);
    setLoadingModels(true);
    try {
        auto request = m_services.ai.listModels(apiKey);
        const QStringList names = co_await request;
        if (guard) {
            // An empty answer leaves m_selectedModel alone, and refreshModelSelector then offers
            // that name by itself.
            m_modelNames = names;
            if (!names.isEmpty() && !names.contains(m_selectedModel))
                m_selectedModel = names.first();
            refreshModelSelector();
        }
    } catch (const std::exception &e) {
        logLine(lcAi, QStringLiteral("AI: model list failed: ") + errorText(e));
    }
    if (!guard)
        co_return;
    setLoadingModels(false);
    emit modelsLoaded();
}

QCoro::Task<> ProfileSettingsDialog::selectSessionEndSound() {
    ScreenGuard guard(this);
    // Stays empty when picking fails, and an empty result leaves the chosen sound as it was.
    // soundPicked is sent in either case.
    std::optional<QMap<QString, QString>> picked;
    try {
        auto pick = schedule::pickSessionEndSound(m_services.ringtone, m_soundUri);
        picked = co_await pick;
    } catch (const std::exception &e) {
        logLine(lcApp, QStringLiteral("Error picking ringtone: ") + errorText(e));
    }
    if (!guard)
        co_return;
    if (picked) {
        // A result without one of the keys clears that value instead of keeping the earlier one.
        // With no name the row shows "По умолчанию".
        m_soundUri = picked->contains(QStringLiteral("uri")) ? std::optional(picked->value(QStringLiteral("uri")))
                                                              : std::nullopt;
        m_soundName = picked->contains(QStringLiteral("name")) ? std::optional(picked->value(QStringLiteral("name")))
                                                                : std::nullopt;
        refreshSoundRow();
    }
    emit soundPicked();
}

void ProfileSettingsDialog::setSaving(bool saving) {
    m_isSaving = saving;
    m_save->setBusy(saving);
    // The end of a save must not enable the button against the load state, so both conditions are
    // checked again here.
    m_save->setEnabled(!saving && !m_loadFailed && !m_isLoading);
    m_cancel->setEnabled(!saving);
}

// The order is a contract: profileFormValues, storedProfileTexts, followProfile, m_loadedTexts and
// the saved draft all address the texts by position. A new field has to be added at the same place
// in each of them.
QList<FormTextField *> ProfileSettingsDialog::draftFields() const {
    return {m_name, m_specialization, m_phone, m_email, m_officeAddress, m_directions};
}

// Covers the six plain texts only. The API key, the PIN and the master password never go into a
// draft, and neither do the selectors or the switch.
QList<TypedDraft> ProfileSettingsDialog::unsavedText() const {
    if (m_isLoading || m_loadFailed)
        return {};
    QStringList typed;
    for (FormTextField *field : draftFields())
        typed << field->text();
    // The texts are compared as typed, without trimming, so an added space at the end already
    // counts as unsaved.
    if (typed == m_loadedTexts)
        return {};
    return {TypedDraft{kProfileDraftKey, QStringLiteral("данные профиля"), typed}};
}

namespace {
// The form's values as a save takes them, from its six texts and the chosen settings.
db::TherapistProfileCompanion profileFormValues(const QStringList &texts, int reminderMinutes,
                                                const std::optional<QString> &soundUri,
                                                const std::optional<QString> &soundName, const QString &model,
                                                bool autoAnalysis) {
    db::TherapistProfileCompanion values;
    // The name and the specialization are always written as text, while a blank among the other
    // four becomes no value. followProfile passes the stored row through this function too, so
    // both sides are trimmed alike and stray spaces do not look like a change.
    values.fullName = texts[0].trimmed();
    values.specialization = texts[1].trimmed();
    values.phone = nonEmptyTrimmed(texts[2]);
    values.email = nonEmptyTrimmed(texts[3]);
    values.officeAddress = nonEmptyTrimmed(texts[4]);
    values.drivingDirections = nonEmptyTrimmed(texts[5]);
    values.notificationMinutesBefore = qint64(reminderMinutes);
    values.notificationSoundUri = soundUri;
    values.notificationSoundName = soundName;
    values.aiModel = model;
    values.isAutoAiEnabled = qint64(autoAnalysis ? 1 : 0);
    return values;
}

// The six texts of the form as the stored row fills them.
QStringList storedProfileTexts(const db::TherapistProfileData &row) {
    return {row.fullName,
            row.specialization,
            row.phone.value_or(QString()),
            row.email.value_or(QString()),
            row.officeAddress.value_or(QString()),
            row.drivingDirections.value_or(QString())};
}
} // namespace

// Leaves out the key, the PIN and the master password, which saveProfileSettings handles
// separately.
db::TherapistProfileCompanion ProfileSettingsDialog::formValues() const {
    QStringList texts;
    for (FormTextField *field : draftFields())
        texts << field->text();
    return profileFormValues(texts, m_reminderMinutes, m_soundUri, m_soundName, m_selectedModel,
                             m_autoAnalysis->isChecked());
}

void ProfileSettingsDialog::followProfile(const db::TherapistProfileData &row) {
    // Rows that arrive during a load or a save are skipped, so the base is not moved under a
    // running comparison. Without a base there is nothing to tell the user's changes from the
    // stored values.
    if (m_isLoading || m_isSaving || !m_loadedValues)
        return;
    // A value the user has not changed shows the stored one; a save compares with it.
    using Comp = db::TherapistProfileCompanion;
    const QStringList storedTexts = storedProfileTexts(row);
    const Comp stored = profileFormValues(storedTexts, int(row.notificationMinutesBefore), row.notificationSoundUri,
                                          row.notificationSoundName, row.aiModel, row.isAutoAiEnabled == 1);
    const Comp shown = formValues();
    const Comp &base = *m_loadedValues;
    // True when the user has left the column alone and the store has changed it. With a base of 60
    // minutes, 60 shown and 30 stored, the form takes 30. With 45 shown, the user's choice stays.
    const auto follows = [&](auto member) { return shown.*member == base.*member && !(stored.*member == base.*member); };
    const QList<FormTextField *> fields = draftFields();
    const std::array textColumns{&Comp::fullName, &Comp::specialization};
    const std::array optionalColumns{&Comp::phone, &Comp::email, &Comp::officeAddress, &Comp::drivingDirections};
    // The columns are split into two arrays because their member types differ. The four optional
    // ones start at position 2 of draftFields(), hence the offset in the second loop.
    for (int i = 0; i < 2; ++i) {
        if (follows(textColumns[size_t(i)]))
            fields[i]->setText(storedTexts[i]);
    }
    for (int i = 0; i < 4; ++i) {
        if (follows(optionalColumns[size_t(i)]))
            fields[i + 2]->setText(storedTexts[i + 2]);
    }
    if (follows(&Comp::notificationMinutesBefore)) {
        m_reminderMinutes = int(row.notificationMinutesBefore);
        refreshLeadTimeSelector();
    }
    // The address and the name describe one sound, so a change of either brings both over and the
    // row cannot show the name of another sound.
    if (follows(&Comp::notificationSoundUri) || follows(&Comp::notificationSoundName)) {
        m_soundUri = row.notificationSoundUri;
        m_soundName = row.notificationSoundName;
        refreshSoundRow();
    }
    if (follows(&Comp::aiModel)) {
        m_selectedModel = row.aiModel;
        refreshModelSelector();
    }
    if (follows(&Comp::isAutoAiEnabled))
        m_autoAnalysis->setChecked(row.isAutoAiEnabled == 1);
    // The base moves to the stored row for every column, also for those the user has edited. An
    // edit from A to B with C now stored is compared with C from here on, so it is still saved as
    // B; if the store already holds B, it is no longer a change.
    m_loadedValues = stored;
    m_loadedTexts = storedTexts;
}

QCoro::Task<> ProfileSettingsDialog::saveProfileSettings() {
    // Stops a second save while one is running and any save over a profile that was not read.
    if (m_isLoading || m_loadFailed || m_isSaving)
        co_return;
    // Checked before setSaving, so after invalid input the buttons remain usable and nothing has
    // been written.
    if (!validateAll({m_name, m_pin, m_masterPassword}))
        co_return;
    ScreenGuard guard(this);
    setSaving(true);

    // Only what the form changes against what it loaded: a field changed elsewhere meanwhile (the
    // other computer's edit, brought by a sync) keeps that change. Without a stored row every
    // field is written, so that the row is made from the form.
    const db::TherapistProfileCompanion shown = formValues();
    db::TherapistProfileCompanion changes = m_loadedValues ? db::changedColumns(*m_loadedValues, shown) : shown;
    // Everything the writes need is copied before the first await. Later edits do not slip into
    // this save, and the writes can finish even if the dialog is destroyed in between.
    const QString pin = m_pin->text().trimmed();
    const QString apiKey = m_apiKey->text();
    const bool saveKey = m_keyAvailable;
    const QString masterPassword = m_masterPassword->text().trimmed();
    db::ProfileRepository repository = m_repository;
    const std::shared_ptr<security::SecureStore> secrets = m_services.secrets;

    // The writes run one after another: key, profile row, PIN, master password. An exception skips
    // the ones that follow, and nothing here undoes those already made; the dialog stays open with
    // its contents, so the user can save again.
    try {
        // The key lives in the secure store. The column is cleared only once the store has been
        // read and written: with the store unreadable it may hold the only copy of the key.
        if (saveKey) {
            auto storeKey = ai::AiApiKeyStore::save(apiKey, secrets);
            co_await storeKey;
            changes.aiApiKey = std::optional<QString>();
        }
        QFuture<bool> write = repository.saveProfile(changes);
        co_await write;
        // An empty PIN or master password means no change, as the validators and the PIN field's
        // hint have it, so the stored secret is not touched.
        if (!pin.isEmpty()) {
            auto storePin = security::storePin(repository, pin);
            co_await storePin;
        }
        if (!masterPassword.isEmpty()) {
            auto storePassword = security::setMasterPassword(repository, masterPassword);
            co_await storePassword;
        }
    } catch (const std::exception &e) {
        logLine(lcApp, QStringLiteral("Ошибка при сохранении профиля: ") + errorText(e));
        if (!guard)
            co_return;
        showErrorBar(this, QStringLiteral("Ошибка при сохранении"), e);
        // Makes the buttons usable again for another attempt. The successful path has no such
        // call, because the dialog closes there.
        setSaving(false);
        emit saveFinished(false);
        co_return;
    }
    if (!guard)
        co_return;
    showSuccessBar(this, QStringLiteral("Профиль и настройки безопасности успешно сохранены"));
    // Sent before closeRoute, so receivers hear of the result while the dialog is still there.
    emit saveFinished(true);
    closeRoute(this);
}

// Returns without waiting for the dialog to close; the result of a save is known only from the
// dialog's saveFinished signal. The section chooses the block that is scrolled to, highlighted and
// given the focus.
void openProfileSettings(QWidget *from, const QString &section, db::ProfileRepository repository,
                         ProfileDialogServices services) {
    DialogOptions options;
    options.width = 560;
    startDetached(
        lcApp,
        showDialog(from, new ProfileSettingsDialog(section, std::move(repository), std::move(services)), options),
        QStringLiteral("Profile: "));
}

} // namespace tz::shell
