#pragma once

#include "platform/FormDef.h"

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>

class QWidget;

namespace vrex {

/// The desktop's colour for a role of a definition, or the fixed colour.
QColor resolveColor(const TColor& color);

/// Gives the widget the background and text colours of a definition (default keeps the theme's).
void applyColors(QWidget* widget, const TColor& background, const TColor& text);

/// The font of a definition: "WarpSans" becomes the desktop's proportional font and "WarpSans Bold"
/// its bold face, "System VIO" its fixed-pitch font, at the point size given.
QFont resolveFont(const FontDef& font);

/// The button pictures: a green tick and a red diagonal cross, 20 x 20, with a grey drop shadow on
/// a light grey square.
enum class Picture { Tick, Cross };
QPixmap picture(Picture which);
/// The picture of that name ("Tick", "Cross"); an unknown name raises EComponentError.
Picture pictureNamed(std::string_view name);

/// The program's own icon, at 32 x 32 and 40 x 40.
QIcon applicationIcon();
/// The program's icon at any size, for the icon files of an installation.
QPixmap applicationIconPixmap(int size);

} // namespace vrex
