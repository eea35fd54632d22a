/*
 * Creates the working folders first, writes the helper app file into their root, then calls
 * restoreWarpedUncertainLock.
 */
#include "app/MainWindow.h"

#include "storage/DeviceInstallation.h"

void MainWindow::setupWorkingFiles()
{
    workingFolders.ensureCreated();
    zarn::platform::writeHelperAppFile (workingFolders.getRoot(), zarn::platform::applicationBundle());
    restoreWarpedUncertainLock();
}
