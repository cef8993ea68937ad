// The web engine's module (libobrowser_engine.so): the browser controls over
// Qt WebEngine, loaded by this library from its own folder when the first
// control is made, so a process that shows no page never loads the engine.
#pragma once

#include "com/unknown.h"

class QWidget;

inline constexpr const char* kEngineModuleFile = "libobrowser_engine.so";
inline constexpr const char* kEngineCreateSymbol = "OBrowserEngineCreateControl";
inline constexpr const char* kEngineWidgetSymbol = "OBrowserEngineControlWidget";

using EngineCreateControl = HRESULT (*)(QWidget* parent, IUnknown** control);
using EngineControlWidget = QWidget* (*)(IUnknown* control);
