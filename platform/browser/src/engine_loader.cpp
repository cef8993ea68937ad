// Loads the web engine's module at the first control, from the folder this
// library was loaded from. It stays loaded for the life of the process.
#include "browser/browser_control.h"

#include "engine_module.h"

#include "win32/debug.h"
#include "win32/module.h"

#include <QCoreApplication>

#include <string>

namespace browser {
namespace {

struct EngineModule {
    EngineCreateControl create = nullptr;
    EngineControlWidget widget = nullptr;
};

// Loaded on the UI thread, where every control is made.
EngineModule* g_pEngine = nullptr;

const EngineModule& engine()
{
    if (g_pEngine)
        return *g_pEngine;
    g_pEngine = new EngineModule;
    if (HMODULE module = owin32::LoadLibraryBeside(reinterpret_cast<const void*>(&engine), kEngineModuleFile)) {
        g_pEngine->create = reinterpret_cast<EngineCreateControl>(GetProcAddress(module, kEngineCreateSymbol));
        g_pEngine->widget = reinterpret_cast<EngineControlWidget>(GetProcAddress(module, kEngineWidgetSymbol));
    }
    if (!g_pEngine->create || !g_pEngine->widget) {
        OutputDebugString((std::string("obrowser: no web engine in ") + kEngineModuleFile + "\n").c_str());
        *g_pEngine = {};
    }
    return *g_pEngine;
}

}  // namespace

void PrepareApplication() { QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts); }

HRESULT CreateWebBrowserControl(QWidget* parent, IUnknown** control)
{
    if (!control)
        return E_POINTER;
    *control = nullptr;
    const EngineModule& module = engine();
    return module.create ? module.create(parent, control) : E_FAIL;
}

QWidget* ControlWidget(IUnknown* control)
{
    // No control exists before the engine is loaded.
    return g_pEngine && g_pEngine->widget ? g_pEngine->widget(control) : nullptr;
}

}  // namespace browser
