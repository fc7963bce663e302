#include "ui/toolkit/FontStandIns.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <map>
#include <mutex>

#include "platform/imagefilter/FontStandIns.h"
#include "ui/toolkit/TextDrawing.h"

namespace zelo {

namespace {

// Whether Qt's font database holds the family. Asked once a family, since no
// font is added while the program runs; false, and asked again later,
// before there is an application (and so a font database).
bool Installed(const QString& family) {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
  static std::mutex mutex;
  static std::map<QString, bool> known;
  std::lock_guard lock(mutex);
  auto [it, added] = known.try_emplace(family, false);
  if (added) it->second = QFontDatabase::families().contains(family, Qt::CaseInsensitive);
  return it->second;
}

}  // namespace

QString QtFamilyFor(const std::string& design) {
  const QString name = QString::fromStdString(design);
  const ifx::FontStandIn standIn = ifx::FontStandInFor(design);
  if (!standIn.family || (standIn.named && Installed(name))) return name;
  const QString face = QString::fromLatin1(standIn.family);
  if (Installed(face)) return face;
  return standIn.named ? name : QString::fromLatin1(standIn.generic);
}

QFont FixedPitchFont(double points) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  if (Installed(ifx::kFixedPitchFamily)) font.setFamily(ifx::kFixedPitchFamily);
  font.setStyleHint(QFont::TypeWriter);
  font.setFixedPitch(true);
  font.setWeight(QFont::Normal);
  if (points > 0) font.setPointSizeF(QtPointSize(points));
  return font;
}

}  // namespace zelo
