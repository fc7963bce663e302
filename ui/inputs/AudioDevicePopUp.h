#pragma once
// An audio device pop-up on a combo box: "None" first, then one item per
// device of the output or input list, titled by its "deviceName" and
// carrying its "deviceUID" (the item's Qt::UserRole data, the pop-up's
// represented object). The device whose UID is asked for is selected; no
// item is selected (index -1) when no device has it.
#include <string>

#include "inputs/AudioDeviceNames.h"

class QComboBox;

namespace zelo {

// Empties the pop-up and fills it with the items.
void SetAudioDevicePopUpItems(QComboBox* popUp, const AudioDevicePopUpItems& items);
// Fills the pop-up from the cached list; rebuild first rebuilds that list.
void FillAudioDevicePopUp(QComboBox* popUp, const std::string& uid, bool outputs, bool rebuild);
void RefreshAudioDevicePopUp(QComboBox* popUp, const std::string& uid, bool outputs);

}  // namespace zelo
