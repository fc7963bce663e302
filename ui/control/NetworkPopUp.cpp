/*
 * Copies a pop-up model into a combo box, replacing its items, enabled states and selection.
 * Loading first asks the interface manager for the model, then fills the box from it.
 */
#include "ui/control/NetworkPopUp.h"

#include <QComboBox>
#include <QSignalBlocker>
#include <QStandardItemModel>

namespace zelo {

void FillNetworkPopUp(QComboBox* box, const NetworkPopUpModel& model) {
  if (!box) return;
  // Filling is not a choice of the operator: no change signals meanwhile.
  const QSignalBlocker blocker(box);
  box->clear();
  for (const NetworkPopUpItem& item : model.items) box->addItem(QString::fromStdString(item.title));
  // Rows match model indexes because the box was cleared first.
  if (auto* items = qobject_cast<QStandardItemModel*>(box->model())) {
    for (int i = 0; i < static_cast<int>(model.items.size()); ++i)
      if (!model.items[i].enabled) items->item(i)->setEnabled(false);
  }
  // An index outside the items becomes -1, which leaves nothing selected.
  box->setCurrentIndex(model.selected >= 0 && model.selected < box->count() ? model.selected : -1);
}

void LoadNetworkPopUp(QComboBox* box, const std::string* select, const std::vector<std::string>& topItems) {
  FillNetworkPopUp(box, ZeloNetworkInterface::networkInterface().loadNetworkPopUp(select, topItems));
}

}  // namespace zelo
