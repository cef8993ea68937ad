// A dark palette such as a dark desktop theme gives, for tests and tours
// that look at the program under one.
#pragma once

#include <QColor>
#include <QPalette>

namespace orvane::test {

// Starts from a default palette and overrides the roles one by one. Light, Midlight, Mid, Dark and
// Shadow fall in brightness around the button's 50 (70, 60, 40, 25, 10), so bevels drawn with them
// keep a lit and a shaded side.
inline QPalette darkPalette()
{
    QPalette dark;
    const QColor text(225, 225, 225);
    const QColor dimmed(120, 120, 120);
    dark.setColor(QPalette::Window, QColor(45, 45, 48));
    dark.setColor(QPalette::WindowText, text);
    dark.setColor(QPalette::Base, QColor(30, 30, 32));
    dark.setColor(QPalette::AlternateBase, QColor(40, 40, 44));
    dark.setColor(QPalette::Text, text);
    dark.setColor(QPalette::PlaceholderText, QColor(140, 140, 140));
    dark.setColor(QPalette::Button, QColor(50, 50, 54));
    dark.setColor(QPalette::ButtonText, text);
    dark.setColor(QPalette::BrightText, Qt::red);
    dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    dark.setColor(QPalette::ToolTipBase, QColor(60, 60, 64));
    dark.setColor(QPalette::ToolTipText, text);
    dark.setColor(QPalette::Link, QColor(100, 170, 255));
    dark.setColor(QPalette::Light, QColor(70, 70, 74));
    dark.setColor(QPalette::Midlight, QColor(60, 60, 64));
    dark.setColor(QPalette::Mid, QColor(40, 40, 44));
    dark.setColor(QPalette::Dark, QColor(25, 25, 27));
    dark.setColor(QPalette::Shadow, QColor(10, 10, 10));
    // setColor() without a group sets the role for the active, inactive and disabled groups alike.
    // The dimmed colours must therefore come after the calls above, which would otherwise
    // overwrite them with the normal text colour.
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        dark.setColor(QPalette::Disabled, role, dimmed);
    return dark;
}

}  // namespace orvane::test
