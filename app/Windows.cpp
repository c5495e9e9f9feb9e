#include "app/Windows.h"

#include "app/Main.h"
#include "editing/NewExtension.h"
#include "logs/ErrorLog.h"
#include "logs/Log.h"
#include "mover/Message.h"

namespace {

template <typename Window>
void destroyWindow(Window*& window)
{
    delete window;
    window = nullptr;
}

} // namespace

void Windows::create(const std::string& settingsPath, FileSystem* fileSystem)
{
    try {
        // The main window comes first and must not use the others while it is made.
        FormMain = new TFormMain(settingsPath, nullptr, fileSystem);
        FormErrorLog = new TFormErrorLog();
        FormLog = new TFormLog();
        FormNewExtension = new TFormNewExtension();
        FormMessage = new TFormMessage();
        FormMain->attachPopup(FormMessage);
    } catch (...) {
        destroy(All);
        throw;
    }
}

void Windows::destroy(Which which)
{
    // The worker reports to the windows: it ends first.
    if (FormMain)
        FormMain->stopSweep();
    if (which == All)
        destroyWindow(FormMessage);
    destroyWindow(FormNewExtension);
    destroyWindow(FormLog);
    destroyWindow(FormErrorLog);
    if (which == All)
        destroyWindow(FormMain);
}
