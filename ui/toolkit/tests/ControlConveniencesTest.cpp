/*
 * Drives two helpers that take a plain widget pointer and act on what the widget turns out to be:
 * one puts text into labels, line edits and buttons, the other hands a colour to widgets that
 * implement AttributedColorReceiver. Both are also given a widget of the wrong kind and null,
 * where the test asks no more than that the call returns.
 */
#include "ui/toolkit/ControlConveniences.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

using namespace zelo;

namespace {
class ColoredButton : public QPushButton, public AttributedColorReceiver {
 public:
  void setAttributedColor(const std::optional<QColor>& color) override {
    ++calls;
    last = color;
  }
  int calls = 0;
  std::optional<QColor> last;
};
}  // namespace

TEST(ControlConveniences, SafeSetStringValue) {
  QLabel label("old");
  QLineEdit edit("old");
  QPushButton button("old");
  for (QWidget* w :
       {static_cast<QWidget*>(&label), static_cast<QWidget*>(&edit), static_cast<QWidget*>(&button)}) {
    SafeSetStringValue(w, QString("Cue 12.5"));
    // Clears what the line before set, so an empty text at the end shows that nullopt was written
    // and not skipped.
    SafeSetStringValue(w, std::nullopt);
  }
  EXPECT_EQ(label.text(), "");
  EXPECT_EQ(edit.text(), "");
  EXPECT_EQ(button.text(), "");
  SafeSetStringValue(&label, QString("Cue 3"));
  EXPECT_EQ(label.text(), "Cue 3");
  QSlider slider;
  SafeSetStringValue(&slider, QString("ignored"));
  SafeSetStringValue(nullptr, QString("ignored"));
}

TEST(ControlConveniences, AttributedColorGoesOnlyToControlsThatTakeIt) {
  ColoredButton themed;
  SetAttributedColor(&themed, QColor(Qt::green));
  EXPECT_EQ(themed.calls, 1);
  EXPECT_EQ(themed.last, QColor(Qt::green));
  SetAttributedColor(&themed, std::nullopt);
  EXPECT_FALSE(themed.last);
  QPushButton plain;
  SetAttributedColor(&plain, QColor(Qt::red));  // nothing happens
  SetAttributedColor(nullptr, QColor(Qt::red));
}
