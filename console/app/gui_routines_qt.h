#pragma once
// The console's shared Qt routines: the string table from the program's
// resource, the shared warning box, the bold fonts, the simple beep.

#include <QFont>
#include <QString>
#include <string>

class QWidget;

namespace console {

// Loads resources/strings.txt from the program's resource, checks it
// against every use and installs it; false with the problems otherwise.
bool LoadConsoleStrings(std::string* error);

QString ToQt(const std::string& text);
// The text of a string id, as LoadResString (ExceptionGui when missing).
QString QtString(unsigned id);

// The box shown after a failed request to the service.
void ShowWarningBox(QWidget* owner);

// Waits that long while the windows stay painted and take input (a nested
// loop on the window thread, a plain sleep on any other); returns true. The
// posted messages wait meanwhile: they are drained at top level only.
bool WaitWithMessagePump(int milliseconds);
// Whether such a wait runs now (the frame then leaves its messages queued).
bool InsideMessagePump();

// The console's bold fonts: face and size from strings 153/155 (A) and
// 152/154 (B), built at the first request.
const QFont& GetBoldFontA();
const QFont& GetBoldFontB();

}  // namespace console
