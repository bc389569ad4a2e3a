// The interface objects of the file browser and the folder chooser.
#pragma once

#include "interfaces/host.h"

class TFileBrowserControl;
class TFoldersControl;

ComPtr<ISolvanControl> NewFileBrowserInterface(TFileBrowserControl* control);
ComPtr<ISolvanControl> NewFoldersInterface(TFoldersControl* control);
