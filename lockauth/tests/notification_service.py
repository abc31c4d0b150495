"""A desktop notification service of the test's own, on the session bus.

    notification_service.py FILE [--mute]

Owns org.freedesktop.Notifications and appends one line to FILE for each
notification it is sent: "APP_NAME|SUMMARY|BODY". Writes "ready" to
FILE.ready once it owns the name. With --mute it never answers a
notification (a service that hangs). Runs until killed."""
import sys

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>"""


def main():
    path = sys.argv[1]
    mute = "--mute" in sys.argv[2:]
    held = []
    sent = [0]

    def called(_connection, _sender, _object, _interface, method, parameters, invocation):
        if method == "Notify":
            app, _replaces, _icon, summary, body = parameters.unpack()[:5]
            with open(path, "a", encoding="utf-8") as out:
                out.write(f"{app}|{summary}|{body}\n")
            sent[0] += 1
            if mute:
                held.append(invocation)  # never answered
            else:
                invocation.return_value(GLib.Variant("(u)", (sent[0],)))
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body"],)))
        else:
            invocation.return_value(GLib.Variant("(ssss)", ("test", "lockauth", "1", "1.2")))

    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
    bus.register_object("/org/freedesktop/Notifications", node.interfaces[0], called)

    def acquired(*_):
        with open(path + ".ready", "w", encoding="utf-8") as ready:
            ready.write("ready\n")

    Gio.bus_own_name_on_connection(bus, "org.freedesktop.Notifications", Gio.BusNameOwnerFlags.NONE, acquired, None)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
