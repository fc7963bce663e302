#pragma once
// Helpers on any view (widget): whether the mouse is over it, the background
// colour inherited from the nearest ancestor that has one, two layout
// helpers, the text dump of a view tree, and the plain clip view of the
// themed scroll views.
#include <QWidget>
#include <cstdint>
#include <string>

#include "ui/toolkit/Color.h"
#include "ui/toolkit/ViewDump.h"

namespace zelo {

// Views with a background colour of their own.
class BackgroundColorProtocol {
 public:
  virtual ~BackgroundColorProtocol() = default;
  // None while the view has no colour.
  virtual ColorRef backgroundColor() const = 0;
  virtual void setBackgroundColor(const ColorRef& color) = 0;
  virtual bool drawsBackground() const = 0;
  virtual void setDrawsBackground(bool draws) = 0;
};

// The mouse lies in the view's visible part, over the view's window.
bool IsMouseInside(const QWidget* view);
// The colour of the nearest ancestor that has one; the application theme's
// headerFillColor when none has.
ColorRef GetSuperviewColor(const QWidget* view);
// The same with normalSolidFill as the fallback; a view with a background of
// its own takes the colour and draws its background, and so does the plain
// clip view of a themed scroll view. Returns the colour.
ColorRef UseSuperviewColor(QWidget* view);
// Does nothing (callers may still ask).
inline void ClipSubviewsRecursively(QWidget*) {}
// Adds delta to the y of each direct child (their own children stay where
// they are relative to them). Top-down: -5 moves them up.
void AdjustYpositionRecursively(QWidget* view, int32_t delta);

// The plain description of a widget tree for the dump.
ViewDumpNode DumpNodeOf(const QWidget* view);
std::string DoDump(const QWidget* view, uint32_t limit, const std::string& indent);
// The dump with the process-wide child limit (initially 1) and indent "   ";
// the text is returned, not written anywhere.
std::string RecursiveDumpViews(const QWidget* view);
void SetRecursiveDumpChildLimit(uint32_t limit);

// The plain clip view: draws its background colour only when asked to, and
// is opaque exactly then.
class ClipView : public QWidget, public BackgroundColorProtocol {
  Q_OBJECT
 public:
  explicit ClipView(QWidget* parent = nullptr);
  ColorRef backgroundColor() const override { return background_; }
  void setBackgroundColor(const ColorRef& color) override;
  bool drawsBackground() const override { return drawsBackground_; }
  void setDrawsBackground(bool draws) override;
  virtual bool isOpaque() const { return drawsBackground_; }
  bool preservesContentDuringLiveResize() const { return true; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ColorRef background_;
  bool drawsBackground_ = false;
};

}  // namespace zelo
