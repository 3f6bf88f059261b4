#include "platform/Graphics.h"

#include "platform/Component.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QWidget>

namespace vrex {

QColor resolveColor(const TColor& color)
{
    const QPalette palette = QApplication::palette();
    switch (color.role) {
    case TColor::Role::Default:
    case TColor::Role::DlgWindow:
        return palette.color(QPalette::Window);
    case TColor::Role::EntryField:
        return palette.color(QPalette::Base);
    case TColor::Role::WindowText:
        return palette.color(QPalette::WindowText);
    case TColor::Role::BtnFace:
        return palette.color(QPalette::Button);
    case TColor::Role::BtnText:
        return palette.color(QPalette::ButtonText);
    case TColor::Role::AppWorkSpace:
        // The colour behind the windows of a workspace, as Qt's own workspace area paints it.
        return palette.color(QPalette::Dark);
    case TColor::Role::Menu:
        return palette.color(QPalette::Base);
    case TColor::Role::Fixed:
        return QColor::fromRgb(static_cast<QRgb>(color.rgb));
    }
    return {};
}

void applyColors(QWidget* widget, const TColor& background, const TColor& text)
{
    if (background.isDefault() && text.isDefault()) {
        return;
    }
    QPalette palette = widget->palette();
    if (!background.isDefault()) {
        const QColor colour = resolveColor(background);
        palette.setColor(widget->backgroundRole(), colour);
        // A control on a window of its own colour stays transparent, so that it blends with
        // whatever frame it lies in; one of another colour paints its rectangle.
        const QWidget* parent = widget->parentWidget();
        if (widget->backgroundRole() == QPalette::Window && parent != nullptr &&
            parent->palette().color(QPalette::Window) != colour) {
            widget->setAutoFillBackground(true);
        }
    }
    if (!text.isDefault()) {
        palette.setColor(widget->foregroundRole(), resolveColor(text));
    }
    widget->setPalette(palette);
}

QFont resolveFont(const FontDef& def)
{
    // The definitions' families ("WarpSans", "System VIO") are not found on Linux desktops: each
    // maps straight to the desktop's own face, which spares the font configuration a search for a
    // missing family.
    const bool fixed = sameName(def.name, "System VIO");
    QFont font = fixed ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QApplication::font();
    if (fixed) {
        // Without a desktop theme the fixed font may be the proportional one; "monospace" is the
        // font configuration's own name for the fixed-pitch face.
        font.setFamilies({font.family(), QStringLiteral("monospace")});
        font.setStyleHint(QFont::TypeWriter);
        font.setFixedPitch(true);
    }
    font.setBold(def.name.find("Bold") != std::string_view::npos);
    if (def.pointSize > 0) {
        font.setPointSize(def.pointSize);
    }
    font.setUnderline(def.underline);
    return font;
}

namespace {

void drawTick(QPainter& p, QPointF offset, const QColor& color)
{
    QPainterPath path;
    path.moveTo(QPointF(4.5, 10.5) + offset);
    path.lineTo(QPointF(8.5, 14.5) + offset);
    path.lineTo(QPointF(15.5, 5.5) + offset);
    p.setPen(QPen(color, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(path);
}

void drawCross(QPainter& p, QPointF offset, const QColor& color)
{
    p.setPen(QPen(color, 2.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(5.5, 5.5) + offset, QPointF(14.5, 14.5) + offset);
    p.drawLine(QPointF(14.5, 5.5) + offset, QPointF(5.5, 14.5) + offset);
}

} // namespace

QPixmap picture(Picture which)
{
    QPixmap pixmap(20, 20);
    pixmap.fill(QColor(204, 204, 204));
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor shadow(128, 128, 128);
    if (which == Picture::Tick) {
        drawTick(p, {1.5, 1.5}, shadow);
        drawTick(p, {0, 0}, QColor(0, 160, 0));
    } else {
        drawCross(p, {1.5, 1.5}, shadow);
        drawCross(p, {0, 0}, QColor(220, 0, 0));
    }
    return pixmap;
}

Picture pictureNamed(std::string_view name)
{
    if (sameName(name, "Tick")) {
        return Picture::Tick;
    }
    if (sameName(name, "Cross")) {
        return Picture::Cross;
    }
    throw EComponentError("no picture named " + std::string(name));
}

namespace {

/// The program's icon at any size: a blue tile with a white globe and a green circling arrow.
QPixmap iconPixmap(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 40.0, size / 40.0);

    QLinearGradient tile(0, 0, 0, 40);
    tile.setColorAt(0, QColor(52, 120, 200));
    tile.setColorAt(1, QColor(24, 70, 140));
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(1, 1, 38, 38), 7, 7);

    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Qt::white, 2.2));
    const QRectF globe(9, 9, 22, 22);
    p.drawEllipse(globe);
    p.drawEllipse(QRectF(15, 9, 10, 22));
    p.drawLine(QPointF(9, 20), QPointF(31, 20));
    p.setPen(QPen(Qt::white, 1.6));
    p.drawLine(QPointF(11, 14), QPointF(29, 14));
    p.drawLine(QPointF(11, 26), QPointF(29, 26));

    p.setPen(QPen(QColor(90, 220, 90), 3.0, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(QRectF(4, 4, 32, 32), 200 * 16, 110 * 16);
    QPainterPath head;
    head.moveTo(29.5, 33.5);
    head.lineTo(36.5, 31.0);
    head.lineTo(31.0, 26.0);
    head.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(90, 220, 90));
    p.drawPath(head);
    return pixmap;
}

} // namespace

QIcon applicationIcon()
{
    QIcon icon;
    icon.addPixmap(iconPixmap(32));
    icon.addPixmap(iconPixmap(40));
    return icon;
}

QPixmap applicationIconPixmap(int size)
{
    return iconPixmap(size);
}

} // namespace vrex
