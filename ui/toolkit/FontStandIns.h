#pragma once
// Qt fonts for the design's families: the face that stands in for each where
// the machine lacks it (platform/imagefilter/FontStandIns.h), and the
// monospaced system font of the help panels.
#include <QFont>
#include <QString>
#include <string>

namespace zelo {

// The family to ask Qt for: the design's own where it is installed, else its
// DejaVu stand-in, else (DejaVu missing too) the design's name, which
// fontconfig resolves by the font's style hint, or the generic family for
// the system font. Any other family unchanged.
QString QtFamilyFor(const std::string& design);

// The monospaced system font of regular weight: DejaVu Sans Mono where it is
// installed, else the platform's fixed-pitch font; at `points` in the
// interface's points, or at the platform's size for 0.
QFont FixedPitchFont(double points = 0);

}  // namespace zelo
