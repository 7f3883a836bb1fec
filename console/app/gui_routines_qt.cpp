/*
 * Shared Qt helpers. The string table is read from the program's resource, parsed, checked against
 * the console's uses, and installed only when all three steps pass; string ids then become
 * QStrings through LoadResString. The bold fonts are built once from string resources. A depth
 * counter lets the main window tell when a nested wait loop is running, so it can hold back its
 * queued messages.
 */
#include "console/app/gui_routines_qt.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <thread>

#include "console/app/gui_exception.h"
#include "console/app/string_ids.h"
#include "console/app/string_table.h"

namespace console {

namespace {

// The size string is read and checked before the font is made; a size of 0 or less, or a missing
// string, raises ExceptionGui.
QFont BuildBold(unsigned faceId, unsigned sizeId) {
    const int size = IntFromResource(sizeId);
    const QString face = QtString(faceId);
    ThrowGuiOnFailure(size > 0);
    QFont font(face);
    font.setPointSize(size);
    font.setBold(true);
    return font;
}

// Waits in progress on the window thread (only that thread changes it).
int g_pumpDepth = 0;

}  // namespace

bool WaitWithMessagePump(int milliseconds) {
    // Off the window thread there is no event loop to run, so the caller just sleeps.
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        return true;
    }
    // A counter rather than a flag, so a wait started inside another wait keeps InsideMessagePump
    // true until the outer one ends.
    ++g_pumpDepth;
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
    --g_pumpDepth;
    return true;
}

bool InsideMessagePump() { return g_pumpDepth > 0; }

// error is optional: each failure path writes to it only when it is given.
bool LoadConsoleStrings(std::string* error) {
    QFile file(QStringLiteral(":/strings.txt"));
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) *error = "the string table is missing from the program";
        return false;
    }
    const QByteArray bytes = file.readAll();
    StringTable table;
    std::string problem;
    if (!table.Parse(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), &problem)) {
        if (error) *error = "string table: " + problem;
        return false;
    }
    const std::vector<std::string> problems = table.Check(ConsoleStringUses(), ConsoleStringUseCount());
    if (!problems.empty()) {
        if (error) {
            *error = "string table:";
            for (const std::string& p : problems) *error += "\n  " + p;
        }
        return false;
    }
    InstallStringTable(table);
    return true;
}

QString ToQt(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QString QtString(unsigned id) { return ToQt(LoadResString(id)); }

void ShowWarningBox(QWidget* owner) {
    QMessageBox box(QMessageBox::Warning, QString(), QtString(ids::kWarningBox), QMessageBox::Ok, owner);
    box.exec();
}

const QFont& GetBoldFontA() {
    // If BuildBold throws, the static is left uninitialised and the next call tries again.
    static const QFont font = BuildBold(ids::kFontFaceA, ids::kFontSizeA);
    return font;
}

const QFont& GetBoldFontB() {
    static const QFont font = BuildBold(ids::kFontFaceB, ids::kFontSizeB);
    return font;
}

}  // namespace console
