/*
 * Copies a list of audio devices, built elsewhere, into a combo box without setting off its
 * signals. Refreshing is filling with a rebuilt list.
 */
#include "ui/inputs/AudioDevicePopUp.h"

#include <QComboBox>
#include <QSignalBlocker>

#include "inputs/AudioDevices.h"

namespace zelo {

void SetAudioDevicePopUpItems(QComboBox* popUp, const AudioDevicePopUpItems& items) {
  if (!popUp) return;
  // Filling is not a choice of the operator's: no activation signals.
  const QSignalBlocker quiet(popUp);
  popUp->clear();
  for (const AudioDevicePopUpItem& item : items.items)
    popUp->addItem(QString::fromStdString(item.title), QString::fromStdString(item.representedObject));
  // An index outside the list, such as 3 with three items, becomes -1.
  popUp->setCurrentIndex(items.selected >= 0 && items.selected < popUp->count() ? items.selected : -1);
}

void FillAudioDevicePopUp(QComboBox* popUp, const std::string& uid, bool outputs, bool rebuild) {
  if (!popUp) return;
  // The leading :: is needed: inside zelo the plain name finds only the combo box version.
  SetAudioDevicePopUpItems(popUp, ::FillAudioDevicePopUp(uid, outputs, rebuild));
}

void RefreshAudioDevicePopUp(QComboBox* popUp, const std::string& uid, bool outputs) {
  FillAudioDevicePopUp(popUp, uid, outputs, true);
}

}  // namespace zelo
