#include "app/framework/taskbar_entry.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* kNoEntryProperty = "orvaneNoTaskbarEntry";
constexpr const char* kKeeperName = "orvaneTaskbarEntry";
// The window manager's state message: remove or add, asked by a program.
constexpr uint32_t kStateRemove = 0;
constexpr uint32_t kStateAdd = 1;
constexpr uint32_t kSourceProgram = 1;
// The window manager's own record of a window (WM_STATE): none, or
// withdrawn, while it does not manage the window.
constexpr uint32_t kWithdrawn = 0;
constexpr uint32_t kShown = 1;

template <typename Reply>
using XcbReply = std::unique_ptr<Reply, decltype(&std::free)>;

xcb_connection_t* X11Connection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// The program has one connection to the X server: its atoms are kept.
xcb_atom_t Atom(xcb_connection_t* connection, const char* name)
{
    static std::map<std::string, xcb_atom_t, std::less<>> atoms;
    if (const auto known = atoms.find(name); known != atoms.end())
        return known->second;
    const XcbReply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection,
                              xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr),
        &std::free);
    if (!reply)
        return XCB_ATOM_NONE;
    atoms.emplace(name, reply->atom);
    return reply->atom;
}

XcbReply<xcb_get_property_reply_t> Property(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t name,
                                            xcb_atom_t type)
{
    constexpr uint32_t kLongs = 1024;
    return {xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, name, type, 0, kLongs), nullptr),
            &std::free};
}

uint32_t WindowManagerState(xcb_connection_t* connection, xcb_window_t window)
{
    const xcb_atom_t wmState = Atom(connection, "WM_STATE");
    const auto reply = Property(connection, window, wmState, wmState);
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return kWithdrawn;
    return *static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
}

std::vector<xcb_atom_t> AtomList(xcb_connection_t* connection, xcb_window_t window, const char* name)
{
    std::vector<xcb_atom_t> atoms;
    if (const auto reply = Property(connection, window, Atom(connection, name), XCB_ATOM_ATOM);
        reply && reply->format == 32) {
        const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
        atoms.assign(values, values + xcb_get_property_value_length(reply.get()) / sizeof(xcb_atom_t));
    }
    return atoms;
}

bool Lists(const std::vector<xcb_atom_t>& atoms, xcb_atom_t atom)
{
    return std::find(atoms.begin(), atoms.end(), atom) != atoms.end();
}

void ApplySkipTaskbar(const QWidget* window, bool skip)
{
    xcb_connection_t* connection = X11Connection();
    const auto id = static_cast<xcb_window_t>(window->internalWinId());
    if (!connection || !id)
        return;
    const xcb_atom_t state = Atom(connection, "_NET_WM_STATE");
    const xcb_atom_t skipTaskbar = Atom(connection, "_NET_WM_STATE_SKIP_TASKBAR");
    if (state == XCB_ATOM_NONE || skipTaskbar == XCB_ATOM_NONE)
        return;
    if (WindowManagerState(connection, id) != kWithdrawn) {
        // The window manager keeps the state of the windows it manages: it
        // is asked to change it.
        const XcbReply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(connection, xcb_query_tree(connection, id), nullptr), &std::free);
        if (!tree)
            return;
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = id;
        message.type = state;
        message.data.data32[0] = skip ? kStateAdd : kStateRemove;
        message.data.data32[1] = skipTaskbar;
        message.data.data32[3] = kSourceProgram;
        xcb_send_event(connection, 0, tree->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
    } else {
        // Before the window is mapped the state is a property of the
        // window; the toolkit adds its own states to it as it maps.
        std::vector<xcb_atom_t> atoms = AtomList(connection, id, "_NET_WM_STATE");
        std::erase(atoms, skipTaskbar);
        if (skip)
            atoms.push_back(skipTaskbar);
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32,
                            static_cast<uint32_t>(atoms.size()), atoms.data());
    }
    xcb_flush(connection);
}

// A shown window left out of the task bar that its window manager will not
// minimise.
bool RefusesMinimiseWithoutEntry(xcb_connection_t* connection, xcb_window_t window)
{
    if (WindowManagerState(connection, window) != kShown ||
        !Lists(AtomList(connection, window, "_NET_WM_STATE"), Atom(connection, "_NET_WM_STATE_SKIP_TASKBAR")))
        return false;
    const std::vector<xcb_atom_t> allowed = AtomList(connection, window, "_NET_WM_ALLOWED_ACTIONS");
    return !allowed.empty() && !Lists(allowed, Atom(connection, "_NET_WM_ACTION_MINIMIZE"));
}

// Sets the state again each time the window is about to be mapped, and
// gives it up for good when the window manager shows that it then takes
// the minimise button away.
class TaskbarEntryKeeper : public QObject, public QAbstractNativeEventFilter {
public:
    explicit TaskbarEntryKeeper(QWidget* window) : QObject(window), m_window(window)
    {
        setObjectName(QString::fromUtf8(kKeeperName));
        window->installEventFilter(this);
        if (X11Connection())
            QCoreApplication::instance()->installNativeEventFilter(this);
    }

    ~TaskbarEntryKeeper() override
    {
        if (QCoreApplication* application = QCoreApplication::instance())
            application->removeNativeEventFilter(this);
    }

    void Apply()
    {
        if (!m_bMinimiseFirst)
            ApplySkipTaskbar(m_window, !HasTaskbarEntry(m_window));
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched == m_window && !HasTaskbarEntry(m_window))
            Apply();
        return false;
    }

    // The window manager says what the window allows as it takes it.
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (m_bMinimiseFirst || eventType != "xcb_generic_event_t" || HasTaskbarEntry(m_window))
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & ~kSentEventBit) != XCB_PROPERTY_NOTIFY)
            return false;
        const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        xcb_connection_t* connection = X11Connection();
        const auto id = static_cast<xcb_window_t>(m_window->internalWinId());
        // Judged while the window shows as it is: a minimised window has
        // nothing to minimise.
        if (!connection || !id || notify->window != id || notify->atom != Atom(connection, "_NET_WM_ALLOWED_ACTIONS") ||
            !m_window->isVisible() || m_window->isMinimized() || !RefusesMinimiseWithoutEntry(connection, id))
            return false;
        m_bMinimiseFirst = true;
        ApplySkipTaskbar(m_window, false);
        return false;
    }

private:
    static constexpr uint8_t kSentEventBit = 0x80;
    QWidget* m_window;
    bool m_bMinimiseFirst = false;
};

}  // namespace

void SetTaskbarEntry(QWidget* window, bool shown)
{
    if (!window || HasTaskbarEntry(window) == shown)
        return;
    window->setProperty(kNoEntryProperty, !shown);
    auto* keeper = window->findChild<TaskbarEntryKeeper*>(QString::fromUtf8(kKeeperName), Qt::FindDirectChildrenOnly);
    if (!keeper)
        keeper = new TaskbarEntryKeeper(window);
    if (window->isVisible())
        keeper->Apply();
}

bool HasTaskbarEntry(const QWidget* window) { return !window || !window->property(kNoEntryProperty).toBool(); }
