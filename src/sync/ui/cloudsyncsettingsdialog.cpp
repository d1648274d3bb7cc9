/*
 * Shows the stored sync settings in a form, writes them back with one button and mirrors the
 * service's state and log. The constructor builds the widgets, listens to the service's changed
 * signal and starts loadSyncFields, which fills the fields once the service has read its settings.
 * refreshFromService derives the button, ring, chips and log from the service and from two flags:
 * m_loaded, set when the fields hold the stored values, and m_saving, held during a save. Both
 * coroutines check a ScreenGuard after waiting, before they touch a widget again.
 */
#include "sync/ui/cloudsyncsettingsdialog.h"

#include "sync/syncservice.h"

#include "app/ui/async.h"
#include "app/ui/formfields.h"
#include "app/ui/helphint.h"
#include "app/ui/iconbox.h"
#include "app/ui/messagebar.h"
#include "app/ui/navigator.h"
#include "app/ui/shellhooks.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "core/errors.h"
#include "core/logging.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QScroller>
#include <QToolButton>
#include <QVBoxLayout>

namespace tz::sync {

using app::Colors::accent;
using app::caption;

namespace {

QLabel *note(const QString &text, QWidget *parent = nullptr) {
    auto *label = app::makeLabel(text, app::TextStyle::footnote, app::withAlpha(app::Colors::text, 0.5), parent);
    label->setWordWrap(true);
    return label;
}

// A label above a text field, found by its name.
app::FormTextField *buildSettingsField(const QString &label, const app::FormFieldOptions &options, const QString &name,
                                       QWidget *parent) {
    auto *field = app::buildFormTextField(std::nullopt, label, options, parent);
    field->setObjectName(name);
    return field;
}

// Both styles share border width, radius and padding, so selection changes only colours and
// weight. In the selected style %2 stands twice: one argument fills the border and the text
// colour.
QString chipStyle(bool selected) {
    return selected ? QStringLiteral("QPushButton{background:%1;border:1px solid %2;border-radius:16px;color:%2;"
                                     "font-weight:bold;font-size:13px;padding:6px 14px;}")
                          .arg(app::cssColor(app::withAlpha(accent, 0.15)), accent.name())
                    : QStringLiteral("QPushButton{background:rgb(18,18,18);border:1px solid rgba(255,255,255,31);"
                                     "border-radius:16px;color:rgba(255,255,255,190);font-size:13px;padding:6px 14px;}");
}

// One switch row: title and subtitle at the left, the switch at the right.
QWidget *switchRow(const QString &title, const QString &subtitle, app::ToggleSwitch *toggle) {
    // The row has no parent yet: the layout it is added to gives it one, and the row in turn takes
    // over the labels and the switch. The stretch of 1 gives the texts all spare width, so the
    // switch stays at the right edge.
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(app::makeLabel(title, app::TextStyle::bodyMedium));
    texts->addWidget(note(subtitle));
    layout->addLayout(texts, 1);
    layout->addWidget(toggle, 0, Qt::AlignVCenter);
    return row;
}

// A tile of an icon above a label.
QToolButton *tile(app::Icon icon, const QString &label) {
    auto *button = new QToolButton;
    button->setText(label);
    button->setIcon(app::makeIcon(icon, accent));
    button->setIconSize(QSize(26, 26));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QToolButton{background:rgb(18,18,18);border:1px solid rgba(255,255,255,31);"
                                         "border-radius:16px;color:white;font-size:13px;padding:12px;}"));
    return button;
}

// An empty hook is allowed: the click then tells the user that the screen is not available instead
// of calling an empty std::function, which would throw.
void openHook(const std::function<void(QWidget *)> &hook, QWidget *from) {
    if (hook)
        hook(from);
    else
        app::showMessageBar(from, app::notAvailableText(), app::BarColors::info, app::kErrorBarMs);
}

} // namespace

// Built once, at the first call. The order matters: a position here is also the index of the chip
// and the number in its object name, and the first entry's address is the default when no address
// is stored.
const QList<SyncPreset> &syncPresets() {
    static const QList<SyncPreset> presets{
        {QStringLiteral("Яндекс.Диск"), QStringLiteral("☁️"), QStringLiteral("https://webdav.yandex.ru")},
        {QStringLiteral("Облако Mail.ru"), QStringLiteral("📧"), QStringLiteral("https://webdav.cloud.mail.ru")},
        {QStringLiteral("Nextcloud"), QStringLiteral("⚙️"), QStringLiteral("https://cloud.example.com/remote.php/webdav/")},
        {QStringLiteral("Свой сервер"), QStringLiteral("🔧"), QStringLiteral("https://")},
    };
    return presets;
}

// The failure test comes first, so a line that holds both the word and the dashes is red. The
// match is case-sensitive.
QColor syncLogLineColor(const QString &line) {
    if (line.contains(QStringLiteral("Ошибка")))
        return QColor(0xFF, 0x52, 0x52);
    if (line.contains(QStringLiteral("---")))
        return accent;
    return QColor(0xBD, 0xBD, 0xBD);
}

CloudSyncSettingsDialog::CloudSyncSettingsDialog(std::shared_ptr<SyncService> sync,
                                                 app::Hooks<app::SettingsHooks> hooks, QWidget *parent)
    : QWidget(parent), m_sync(std::move(sync)), m_hooks(std::move(hooks)) {
    // The form must exist before the first refresh: buildCloudSyncForm sets the widget pointers
    // that refreshFromService uses and puts the log panel inside the dialog. A panel without a
    // parent would open as a window of its own when made visible.
    setObjectName(QStringLiteral("cloudSyncSettingsDialog"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new app::FittingScrollArea(buildCloudSyncForm(), this));
    // With the dialog as context the connection ends when the dialog is destroyed, even if the
    // service lives on through other owners.
    connect(m_sync.get(), &SyncService::changed, this, [this] { refreshFromService(); });
    // Brings button, ring and log to the current state at once; m_loaded is still false here, so
    // the button starts disabled.
    refreshFromService();
    app::startDetached(lcSync, loadSyncFields(), QStringLiteral("Sync settings dialog: "));
}

// Lays the form out from top to bottom and sets the field pointers on the way. The fields start
// empty; loadSyncFields fills them later.
QWidget *CloudSyncSettingsDialog::buildCloudSyncForm() {
    auto *form = new QWidget;
    auto *col = new QVBoxLayout(form);
    col->setContentsMargins(0, 0, 8, 0);
    col->setSpacing(14);

    auto *header = new QHBoxLayout;
    header->setSpacing(12);
    header->addWidget(app::buildIconBox(app::Icon::CloudSync, accent, 44, 24, form));
    auto *title = app::makeLabel(QStringLiteral("Синхронизация"), app::TextStyle::headline, app::Colors::text, form);
    // Ignored lets the title shrink below the width of its text, so it does not force a narrow
    // dialog wider or push out the two buttons after it.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    header->addWidget(title, 1);
    // Says plainly where the data goes: the files lie on that server as they are.
    header->addWidget(new app::HelpHintButton(
        QStringLiteral("assets/help/safe.md"), QStringLiteral("Личный сейф"),
        QStringLiteral("Эта функция передаёт базу данных и фотографии между вашими устройствами через ваш собственный "
                       "сервер WebDAV или облачный диск. Там они хранятся в исходном виде, без дополнительного "
                       "шифрования: их может прочитать любой, у кого есть доступ к этому серверу или аккаунту."),
        app::Icon::HelpOutline, form));
    auto *close =
        app::iconButton(app::Icon::Close, app::withAlpha(app::Colors::text, 0.7), 22, QStringLiteral("Закрыть"), form);
    close->setObjectName(QStringLiteral("closeDialog"));
    connect(close, &QToolButton::clicked, this, [this] { app::closeRoute(this); });
    header->addWidget(close);
    col->addLayout(header);

    col->addWidget(caption(QStringLiteral("БЫСТРОЕ ПОДКЛЮЧЕНИЕ"), form));
    col->addWidget(buildPresetChips());

    app::FormFieldOptions device;
    device.hint = QStringLiteral("Напр. Планшет");
    m_deviceName =
        buildSettingsField(QStringLiteral("Имя устройства"), device, QStringLiteral("deviceNameField"), form);
    app::FormFieldOptions url;
    url.hint = QStringLiteral("https://...");
    m_url = buildSettingsField(QStringLiteral("URL сервера WebDAV"), url, QStringLiteral("urlField"), form);
    app::FormFieldOptions login;
    login.keyboard = app::InputKind::Email;
    m_login = buildSettingsField(QStringLiteral("Логин (E-mail)"), login, QStringLiteral("loginField"), form);
    m_password = app::buildSecretField(std::nullopt, QStringLiteral("Пароль приложения"), {}, form);
    m_password->setObjectName(QStringLiteral("passwordField"));
    // The casts give the list one element type, as the password field's class differs from that of
    // the other three. The order here is the order on screen.
    for (QWidget *w : {static_cast<QWidget *>(m_deviceName), static_cast<QWidget *>(m_url),
                       static_cast<QWidget *>(m_login), static_cast<QWidget *>(m_password)})
        col->addWidget(w);
    col->addWidget(note(QStringLiteral("Используйте специальный пароль для приложений из настроек безопасности облака."),
                        form));
    // Keeps the selected chip in step with the address. choosePreset only sets the text and relies
    // on this signal to restyle the chips.
    connect(m_url, &app::FormTextField::textChanged, this, [this] { refreshChips(); });

    auto *line = new QFrame(form);
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color:rgba(255,255,255,31);"));
    col->addWidget(line);

    col->addWidget(buildSyncSwitches());
    col->addWidget(buildSyncLogPanel());
    col->addWidget(buildSaveAndSyncButton());
    col->addWidget(buildBackupAndTrashButtons());
    return form;
}

// Makes one chip per preset. The same index i serves the preset list, m_chips and the object name,
// so chips must be appended in the order of syncPresets.
QWidget *CloudSyncSettingsDialog::buildPresetChips() {
    auto *strip = new QWidget;
    auto *row = new QHBoxLayout(strip);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    const QList<SyncPreset> &presets = syncPresets();
    for (int i = 0; i < presets.size(); ++i) {
        auto *chip = new QPushButton(presets[i].icon + QLatin1Char(' ') + presets[i].name, strip);
        chip->setObjectName(QStringLiteral("preset_%1").arg(i));
        chip->setCursor(Qt::PointingHandCursor);
        // i is captured by value: the loop variable is gone by the time of a click.
        connect(chip, &QPushButton::clicked, this, [this, i] { choosePreset(i); });
        row->addWidget(chip);
        m_chips.append(chip);
    }
    // The stretch takes the spare width, so chips on a wide dialog stay at the left in their
    // natural size.
    row->addStretch();
    auto *scroll = new QScrollArea;
    scroll->setWidget(strip);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // With both bars off, the strip is moved by the drag gesture set below.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFixedHeight(48);
    scroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
    // Both calls let the dialog's background show through. The one for the strip must come after
    // setWidget, which turns the widget's background filling on.
    scroll->viewport()->setAutoFillBackground(false);
    strip->setAutoFillBackground(false);
    // Sideways by dragging, with the mouse as with a trackpad.
    QScroller::grabGesture(scroll->viewport(), QScroller::LeftMouseButtonGesture);
    return scroll;
}

// The switches are connected to nothing here: flipping one changes nothing in the service until
// saveAndSync reads both.
QWidget *CloudSyncSettingsDialog::buildSyncSwitches() {
    auto *box = new QWidget;
    auto *col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(12);
    m_syncEnabled = new app::ToggleSwitch;
    m_syncEnabled->setObjectName(QStringLiteral("syncEnabled"));
    m_dataSaver = new app::ToggleSwitch;
    m_dataSaver->setObjectName(QStringLiteral("dataSaver"));
    col->addWidget(switchRow(QStringLiteral("Синхронизация активна"), QStringLiteral("Авто-обновление данных"),
                             m_syncEnabled));
    col->addWidget(switchRow(QStringLiteral("Экономия трафика"), QStringLiteral("Сжатие фото перед отправкой"),
                             m_dataSaver));
    return box;
}

// Builds the empty log box; refreshFromService fills it and hides the whole section while there
// are no lines. The two scroll bar connections decide what stays in view when lines are added.
QWidget *CloudSyncSettingsDialog::buildSyncLogPanel() {
    m_logSection = new QWidget;
    m_logSection->setObjectName(QStringLiteral("logSection"));
    auto *col = new QVBoxLayout(m_logSection);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(8);
    col->addWidget(caption(QStringLiteral("ЖУРНАЛ ДЕЙСТВИЙ")));
    m_logLines = new QWidget;
    // This name is also the selector in the style sheet below: renamed in one place only, the
    // lines' widget loses its dark background.
    m_logLines->setObjectName(QStringLiteral("syncLog"));
    m_logLayout = new QVBoxLayout(m_logLines);
    m_logLayout->setContentsMargins(10, 8, 10, 8);
    m_logLayout->setSpacing(2);
    auto *scroll = new QScrollArea;
    m_logScroll = scroll;
    scroll->setObjectName(QStringLiteral("syncLogScroll"));
    // Only the user's own scrolling (wheel, drag, keys) leaves the newest line; back at the top
    // the log follows again.
    QScrollBar *bar = scroll->verticalScrollBar();
    // actionTriggered comes from user actions and not from setValue, so the value set by the range
    // handler below cannot change m_logFollows. The signal is sent before the bar's value is
    // updated, hence sliderPosition.
    connect(bar, &QScrollBar::actionTriggered, this, [this, bar] {
        m_logFollows = bar->sliderPosition() <= bar->minimum();
        // Example: at position 100 of 300 this stores 200. When new lines raise the maximum to
        // 340, the handler below sets 340 - 200 = 140, and the same lines stay in view. The bar
        // clamps a result outside its range.
        m_logFromEnd = bar->maximum() - bar->sliderPosition();
    });
    // New lines come at the top: a reader who scrolled down keeps the lines in view.
    connect(bar, &QScrollBar::rangeChanged, this,
            [this, bar](int min, int max) { bar->setValue(m_logFollows ? min : max - m_logFromEnd); });
    scroll->setWidget(m_logLines);
    scroll->setWidgetResizable(true);
    scroll->setFixedHeight(120);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(QStringLiteral("QScrollArea{background:rgb(12,12,12);border-radius:12px;}"
                                         "#syncLog{background:rgb(12,12,12);}"));
    col->addWidget(scroll);
    return m_logSection;
}

// Button and ring share one row, and refreshFromService shows just one of them: the ring while the
// service is syncing, the button otherwise.
QWidget *CloudSyncSettingsDialog::buildSaveAndSyncButton() {
    auto *box = new QWidget;
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    m_save = app::filledButton(QStringLiteral("СОХРАНИТЬ И СИНХРОНИЗИРОВАТЬ"));
    m_save->setObjectName(QStringLiteral("saveAndSync"));
    m_save->setMinimumHeight(48);
    row->addWidget(m_save, 1);
    m_ring = new app::Spinner(32, accent, 3);
    m_ring->setObjectName(QStringLiteral("progressRing"));
    row->addWidget(m_ring, 0, Qt::AlignCenter);
    // The click does not wait for the save. saveAndSync itself turns away a second call while one
    // is running.
    connect(m_save, &QPushButton::clicked, this,
            [this] { app::startDetached(lcSync, saveAndSync(), QStringLiteral("Sync settings save: ")); });
    return box;
}

// Equal stretch and the tiles' expanding size policy split the width in half.
QWidget *CloudSyncSettingsDialog::buildBackupAndTrashButtons() {
    auto *box = new QWidget;
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto *backups = tile(app::Icon::History, QStringLiteral("Бэкапы"));
    backups->setObjectName(QStringLiteral("openBackups"));
    auto *trash = tile(app::Icon::Delete, QStringLiteral("Корзина"));
    trash->setObjectName(QStringLiteral("openArchive"));
    row->addWidget(backups, 1);
    row->addWidget(trash, 1);
    // The hook is read at the click, not when the form is built.
    connect(backups, &QToolButton::clicked, this, [this] { openHook(m_hooks->openBackups, this); });
    connect(trash, &QToolButton::clicked, this, [this] { openHook(m_hooks->openArchive, this); });
    return box;
}

// Fills the fields from the service, waiting first if its settings are not read yet. If they are,
// the coroutine runs through without suspending.
QCoro::Task<void> CloudSyncSettingsDialog::loadSyncFields() {
    app::ScreenGuard guard(this);
    // A copy of its own keeps the service alive during the wait, even if the dialog and its m_sync
    // are destroyed meanwhile.
    const std::shared_ptr<SyncService> sync = m_sync;
    // Filling the fields before the stored settings are read would let a save overwrite them
    // with blanks.
    m_save->setEnabled(false);
    if (!sync->settingsRead()) {
        auto waiting = sync->waitForSettings();
        co_await waiting;
    }
    // The dialog may have been closed during the wait; its widgets must not be touched then.
    if (!guard)
        co_return;
    m_syncEnabled->setChecked(sync->isEnabled());
    m_dataSaver->setChecked(sync->dataSaver());
    // Only a missing address is replaced by the first preset's, which also selects the first chip.
    // A stored empty text stays empty.
    m_url->setText(sync->url().value_or(syncPresets().first().url));
    m_login->setText(sync->user().value_or(QString()));
    m_password->setText(sync->password().value_or(QString()));
    m_deviceName->setText(sync->deviceName().value_or(QString()));
    // Set before the refresh, which enables the save button only when this flag is true.
    m_loaded = true;
    refreshFromService();
}

// Compares the whole text exactly: an address with an extra slash or space at its end matches no
// preset and gives -1.
int CloudSyncSettingsDialog::selectedPreset() const {
    const QString text = m_url->text();
    const QList<SyncPreset> &presets = syncPresets();
    for (int i = 0; i < presets.size(); ++i) {
        if (!presets[i].url.isEmpty() && text == presets[i].url)
            return i;
    }
    return -1;
}

// Does nothing for an index outside the list or for the preset already selected, so a click on the
// selected chip leaves focus and cursor where they are.
void CloudSyncSettingsDialog::choosePreset(int index) {
    if (index < 0 || index >= syncPresets().size() || index == selectedPreset())
        return;
    m_url->setText(syncPresets()[index].url);
    // Into the field at once, so a partial address ("https://") can be completed.
    m_url->lineEdit()->setFocus(Qt::OtherFocusReason);
    m_url->lineEdit()->end(false);
}

// With -1 from selectedPreset no index matches and all chips get the plain style.
void CloudSyncSettingsDialog::refreshChips() {
    const int selected = selectedPreset();
    for (int i = 0; i < m_chips.size(); ++i)
        m_chips[i]->setStyleSheet(chipStyle(i == selected));
}

// Asks isHidden and not isVisible: the section counts as shown even while the dialog itself is not
// yet on screen. Only direct children are taken, which are the labels refreshFromService made.
QList<QLabel *> CloudSyncSettingsDialog::logLabels() const {
    return m_logSection->isHidden() ? QList<QLabel *>() : m_logLines->findChildren<QLabel *>(Qt::FindDirectChildrenOnly);
}

// Derives everything again from the service and the two flags, so it may be called at any time
// after the form is built. It leaves the input fields alone: text being typed survives a change in
// the service.
void CloudSyncSettingsDialog::refreshFromService() {
    refreshChips();
    const bool syncing = m_sync->status() == SyncStatus::syncing;
    m_save->setVisible(!syncing);
    // Disabled until the stored values are in the fields, and again while a save is running, even
    // if the service is not syncing at that moment.
    m_save->setEnabled(m_loaded && !m_saving);
    m_ring->setVisible(syncing);

    const QStringList lines = m_sync->syncLogLines();
    m_logSection->setVisible(!lines.isEmpty());
    // takeAt hands the item over, and deleting an item does not delete its widget, so both are
    // deleted. The stretch at the end has no widget; deleting that null pointer does nothing.
    while (QLayoutItem *item = m_logLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    QFont mono(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(11);
    for (const QString &text : lines) {
        auto *label = new QLabel(text, m_logLines);
        label->setFont(mono);
        label->setWordWrap(true);
        label->setStyleSheet(QStringLiteral("color:%1;background:transparent;").arg(syncLogLineColor(text).name()));
        m_logLayout->addWidget(label);
    }
    // Keeps a few lines together at the top of the box instead of spread over its height.
    m_logLayout->addStretch();
}

// Saves the fields in three awaited steps and reports the outcome. Returns at once while another
// save runs or before the stored settings are loaded, so blanks cannot overwrite them.
QCoro::Task<void> CloudSyncSettingsDialog::saveAndSync() {
    if (m_saving || !m_loaded)
        co_return;
    app::ScreenGuard guard(this);
    const std::shared_ptr<SyncService> sync = m_sync;
    // All values are read before the first wait, so edits made during the save do not change what
    // is stored. Spaces at both ends are dropped, from the password too.
    const QString device = m_deviceName->text().trimmed();
    const QString url = m_url->text().trimmed();
    const QString login = m_login->text().trimmed();
    const QString password = m_password->text().trimmed();
    const bool enabled = m_syncEnabled->isChecked();
    const bool dataSaver = m_dataSaver->isChecked();
    // The trimmed texts go back into the fields, so the form shows what is being saved.
    m_deviceName->setText(device);
    m_url->setText(url);
    m_login->setText(login);
    m_password->setText(password);
    // Must be set before the refresh below, which disables the button because of it.
    m_saving = true;
    m_logFollows = true; // the run this save starts is what the user wants to see
    m_logScroll->verticalScrollBar()->setValue(0);
    refreshFromService();

    // Stays skipped, and so brings no success message, unless the service reports another end
    // through the pointer passed below.
    SyncRunEnd end = SyncRunEnd::skipped;
    QString failure;
    // The steps run one after the other: a failure in one skips the rest, and nothing here takes
    // back those already done. The address of end stays valid, as it lives in this coroutine's
    // frame until the awaited call is over.
    try {
        auto naming = sync->setDeviceName(device);
        co_await naming;
        auto saving = sync->setDataSaver(dataSaver);
        co_await saving;
        auto connecting = sync->saveConnectionSettings(url, login, password, enabled, &end);
        co_await connecting;
    } catch (const std::exception &e) {
        // Kept as text, because the error bar may be shown only after the guard has confirmed that
        // the dialog still exists.
        failure = errorText(e);
    }
    if (!guard)
        co_return;
    // Cleared after success and failure alike, so the user can correct the fields and save again.
    m_saving = false;
    refreshFromService();
    if (!failure.isEmpty()) {
        app::showErrorBar(this, QStringLiteral("Ошибка"), failure);
        co_return;
    }
    // Only the run this save started counts: one already under way or skipped says nothing.
    if (enabled && end == SyncRunEnd::succeeded)
        app::showMessageBar(this, QStringLiteral("Синхронизация успешна"));
}

} // namespace tz::sync
