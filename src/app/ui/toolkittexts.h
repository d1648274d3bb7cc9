#pragma once

namespace tz::app {

// Makes the toolkit speak Russian where it draws texts of its own (the file dialog's "Папка:",
// "Имя файла:", "Открыть", "Отмена", the context menus of text fields): loads its Russian
// catalogues, which Debian ships in qt6-translations-l10n, and makes Russian the default locale
// of its widgets. Call once after the application object exists and before the first window.
// False when the catalogues are not installed; the toolkit then keeps its English texts.
bool installRussianToolkitTexts();

} // namespace tz::app
