#pragma once
// A port pop-up of the interface manager in a combo box: its titles, the
// items that cannot be chosen shown disabled, and its selection.
#include <string>
#include <vector>

#include "control/NetworkInterfaceManager.h"

class QComboBox;

namespace zelo {

// Replaces the box's items with the model's.
void FillNetworkPopUp(QComboBox* box, const NetworkPopUpModel& model);
// The manager's pop-up for the title to select (none: null) under the top
// items, put into the box.
void LoadNetworkPopUp(QComboBox* box, const std::string* select, const std::vector<std::string>& topItems);

}  // namespace zelo
