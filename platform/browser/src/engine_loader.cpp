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

// This library's own path names the folder the module sits in.
std::string besideThisLibrary(const char* fileName)
{
    HMODULE self = nullptr;
    char path[4096];
    if (!GetModuleHandleEx(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(&besideThisLibrary), &self) ||
        GetModuleFileName(self, path, sizeof path) >= sizeof path)
        return fileName;
    std::string folder(path);
    folder.resize(folder.rfind('/') + 1);
    return folder + fileName;
}

// Loaded on the UI thread, where every control is made.
EngineModule* g_pEngine = nullptr;

const EngineModule& engine()
{
    if (g_pEngine)
        return *g_pEngine;
    g_pEngine = new EngineModule;
    const std::string path = besideThisLibrary(kEngineModuleFile);
    if (HMODULE module = LoadLibrary(path.c_str())) {
        g_pEngine->create = reinterpret_cast<EngineCreateControl>(GetProcAddress(module, kEngineCreateSymbol));
        g_pEngine->widget = reinterpret_cast<EngineControlWidget>(GetProcAddress(module, kEngineWidgetSymbol));
    }
    if (!g_pEngine->create || !g_pEngine->widget) {
        OutputDebugString(("obrowser: no web engine in " + path + "\n").c_str());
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
