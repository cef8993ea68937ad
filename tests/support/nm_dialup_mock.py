'''A small NetworkManager for dial-up tests (a python3-dbusmock template).

Parameters (JSON):
  "connections": {"name": "behaviour", ...}, the connection profiles;
                 behaviour "succeed", "fail:REASON" (an NMActiveConnectionStateReason
                 number), "refuse" (ActivateConnection answers an error) or "hang"
                 (stays activating)
  "active":      ["name", ...], profiles that are up from the start
  "delay_ms":    time between the state changes of an activation (default 50)

Mock methods (org.freedesktop.NetworkManager.Mock): SetBehaviour(name, behaviour),
ActiveIds() -> as, the ids of the connections that are up or coming up.
'''

import dbus
import dbusmock
from dbusmock import MOCK_IFACE
from gi.repository import GLib

BUS_NAME = 'org.freedesktop.NetworkManager'
MAIN_OBJ = '/org/freedesktop/NetworkManager'
MAIN_IFACE = 'org.freedesktop.NetworkManager'
SYSTEM_BUS = True

SETTINGS_OBJ = '/org/freedesktop/NetworkManager/Settings'
SETTINGS_IFACE = 'org.freedesktop.NetworkManager.Settings'
PROFILE_IFACE = 'org.freedesktop.NetworkManager.Settings.Connection'
ACTIVE_IFACE = 'org.freedesktop.NetworkManager.Connection.Active'

ACTIVATING, ACTIVATED, DEACTIVATED = 1, 2, 4
REASON_USER_DISCONNECTED = 2

state = {'behaviour': {}, 'profiles': {}, 'next': 0, 'delay': 50}


def _manager():
    return dbusmock.get_object(MAIN_OBJ)


def _set_active_list(paths):
    _manager().UpdateProperties(MAIN_IFACE, {'ActiveConnections': dbus.Array(paths, signature='o')})


def _active_paths():
    return list(_manager().Get(MAIN_IFACE, 'ActiveConnections'))


def _set_state(path, new_state, reason):
    obj = dbusmock.get_object(path)
    obj.UpdateProperties(ACTIVE_IFACE, {'State': dbus.UInt32(new_state)})
    obj.EmitSignal(ACTIVE_IFACE, 'StateChanged', 'uu', [dbus.UInt32(new_state), dbus.UInt32(reason)])


def _remove_active(path):
    paths = [p for p in _active_paths() if str(p) != str(path)]
    _set_active_list(paths)
    _manager().RemoveObject(path)


def _add_active(profile_path, initial_state):
    name = state['profiles'][str(profile_path)]
    path = '/org/freedesktop/NetworkManager/ActiveConnection/%d' % state['next']
    state['next'] += 1
    _manager().AddObject(path, ACTIVE_IFACE,
                         {'Id': name, 'State': dbus.UInt32(initial_state),
                          'Connection': dbus.ObjectPath(profile_path), 'Type': 'pppoe'}, [])
    _set_active_list(_active_paths() + [dbus.ObjectPath(path)])
    return path


def activate(_self, profile_path, _device, _specific):
    if str(profile_path) not in state['profiles']:
        raise dbus.exceptions.DBusException('no such connection',
                                            name='org.freedesktop.NetworkManager.UnknownConnection')
    name = state['profiles'][str(profile_path)]
    behaviour = state['behaviour'].get(name, 'succeed')
    if behaviour == 'refuse':
        raise dbus.exceptions.DBusException('activation refused',
                                            name='org.freedesktop.NetworkManager.ConnectionActivationFailed')
    path = _add_active(profile_path, ACTIVATING)

    def step_activating():
        _set_state(path, ACTIVATING, 1)
        if behaviour != 'hang':
            GLib.timeout_add(state['delay'], step_end)
        return False

    def step_end():
        try:
            dbusmock.get_object(path)
        except KeyError:
            return False
        if behaviour == 'succeed':
            _set_state(path, ACTIVATED, 1)
        else:
            _set_state(path, DEACTIVATED, int(behaviour.split(':')[1]))
            _remove_active(path)
        return False

    GLib.timeout_add(state['delay'], step_activating)
    return dbus.ObjectPath(path)


def deactivate(_self, active_path):
    if str(active_path) not in [str(p) for p in _active_paths()]:
        raise dbus.exceptions.DBusException('not active',
                                            name='org.freedesktop.NetworkManager.ConnectionNotActive')
    _set_state(str(active_path), DEACTIVATED, REASON_USER_DISCONNECTED)
    _remove_active(str(active_path))


def load(mock, parameters):
    state['delay'] = int(parameters.get('delay_ms', 50))
    mock.activate = activate
    mock.deactivate = deactivate
    mock.AddProperties(MAIN_IFACE, {'ActiveConnections': dbus.Array([], signature='o'),
                                    'Version': '1.42.0'})
    mock.AddMethods(MAIN_IFACE, [
        ('ActivateConnection', 'ooo', 'o', 'ret = self.activate(self, args[0], args[1], args[2])'),
        ('DeactivateConnection', 'o', '', 'self.deactivate(self, args[0])'),
    ])
    mock.AddObject(SETTINGS_OBJ, SETTINGS_IFACE, {}, [])
    settings = dbusmock.get_object(SETTINGS_OBJ)
    paths = []
    for index, (name, behaviour) in enumerate(parameters.get('connections', {}).items()):
        path = '%s/%d' % (SETTINGS_OBJ, index + 1)
        state['profiles'][path] = name
        state['behaviour'][name] = behaviour
        settings_value = dbus.Dictionary(
            {'connection': dbus.Dictionary({'id': name, 'type': 'pppoe', 'uuid': 'uuid-%d' % index},
                                           signature='sv')}, signature='sa{sv}')
        mock.AddObject(path, PROFILE_IFACE, {}, [('GetSettings', '', 'a{sa{sv}}', 'ret = self.settings_value')])
        dbusmock.get_object(path).settings_value = settings_value
        paths.append(dbus.ObjectPath(path))
    settings.profile_paths = dbus.Array(paths, signature='o')
    settings.AddMethods(SETTINGS_IFACE, [('ListConnections', '', 'ao', 'ret = self.profile_paths')])
    for name in parameters.get('active', []):
        for path, profile in state['profiles'].items():
            if profile == name:
                _add_active(path, ACTIVATED)


@dbus.service.method(MOCK_IFACE, in_signature='ss', out_signature='')
def SetBehaviour(_self, name, behaviour):
    state['behaviour'][str(name)] = str(behaviour)


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='as')
def ActiveIds(_self):
    return [str(dbusmock.get_object(p).Get(ACTIVE_IFACE, 'Id')) for p in _active_paths()]
