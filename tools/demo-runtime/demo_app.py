"""The demo runtime's equipment-control app: pages from app/, the station's state and the API that changes it.

The state lives in memory for the life of the process. Pages read it from GET /api/state and change it with
POST /api/pump, /api/settings and /api/settings/reset; tests read the same state from GET /__state.
"""
import html
import json
import os
import threading
import time
from datetime import datetime, timedelta, timezone

APP_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "app")

# name -> heading; "home" is the root page.
PAGES = {
    "home": "Overview",
    "pump": "Pump control",
    "monitor": "Monitoring",
    "log": "Event log",
    "settings": "Settings",
}
ASSET_TYPES = {".css": "text/css; charset=utf-8", ".js": "text/javascript; charset=utf-8"}
DEFAULT_SETTINGS = {
    "stationLabel": "Riverside pumping station",
    "alarmThreshold": 90,
    "mode": "manual",
    "schedule": "monthly",
    "alarmEmail": True,
}
SETTING_NAMES = {
    "stationLabel": "station label",
    "alarmThreshold": "alarm threshold",
    "mode": "pump mode",
    "schedule": "maintenance schedule",
    "alarmEmail": "alarm e-mails",
}
MAX_BODY = 64 * 1024


class BadRequest(Exception):
    pass


def _now():
    return datetime.now(timezone.utc)


def _iso(moment):
    return moment.isoformat(timespec="seconds").replace("+00:00", "Z")


def _number(value, name, low, high):
    # bool is an int in Python; a checkbox value is not a setpoint.
    if isinstance(value, bool) or not isinstance(value, (int, float)) or not low <= value <= high:
        raise BadRequest(f"{name} must be a number from {low} to {high}")
    return int(value) if float(value).is_integer() else round(float(value), 1)


class Station:
    def __init__(self):
        self.lock = threading.Lock()
        start = _now()
        self.pump = {"running": False, "setpoint": 25, "changedAt": None}
        self.settings = dict(DEFAULT_SETTINGS)
        self.events = []
        for minutes, source, level, message in [
            (185, "Station", "info", "Station controller started"),
            (160, "Pump P-101", "info", "Pump P-101 started at 25 %"),
            (97, "Filter F-2", "warning", "Filter F-2 differential pressure high: cleaning due"),
            (64, "Tank T-1", "info", "Tank T-1 level back in the normal band (62 %)"),
            (41, "Valve V-7", "alarm", "Valve V-7 did not reach its position within 10 s"),
            (38, "Valve V-7", "info", "Valve V-7 alarm acknowledged by operator"),
            (12, "Pump P-101", "info", "Pump P-101 stopped by operator"),
        ]:
            self.events.append({"time": _iso(start - timedelta(minutes=minutes)), "source": source,
                                "level": level, "message": message})

    def snapshot(self):
        with self.lock:
            return {"pump": dict(self.pump), "settings": dict(self.settings), "events": list(self.events)}

    def _event(self, source, message, level="info"):
        self.events.append({"time": _iso(_now()), "source": source, "level": level, "message": message})

    def change_pump(self, change):
        if not change or set(change) - {"running", "setpoint"}:
            raise BadRequest("send running (true or false) and/or setpoint (0 to 100)")
        setpoint = _number(change["setpoint"], "setpoint", 0, 100) if "setpoint" in change else None
        running = change.get("running")
        if "running" in change and not isinstance(running, bool):
            raise BadRequest("running must be true or false")
        with self.lock:
            if setpoint is not None and setpoint != self.pump["setpoint"]:
                old = self.pump["setpoint"]
                self._event("Pump P-101", f"Setpoint of pump P-101 changed from {old} % to {setpoint} %")
                self.pump["setpoint"] = setpoint
                self.pump["changedAt"] = _iso(_now())
            if running is not None and running != self.pump["running"]:
                self.pump["running"] = running
                self.pump["changedAt"] = _iso(_now())
                self._event("Pump P-101", f"Pump P-101 started at {self.pump['setpoint']} %" if running
                            else "Pump P-101 stopped by operator")

    def change_settings(self, change):
        if not change or set(change) - set(DEFAULT_SETTINGS):
            raise BadRequest("unknown setting: " + ", ".join(sorted(set(change) - set(DEFAULT_SETTINGS))))
        checked = {}
        for key, value in change.items():
            if key == "alarmThreshold":
                value = _number(value, key, 50, 100)
            elif key == "stationLabel" and not (isinstance(value, str) and 0 < len(value.strip()) <= 60):
                raise BadRequest("stationLabel must be 1 to 60 characters")
            elif key == "mode" and value not in ("manual", "auto", "eco"):
                raise BadRequest("mode must be manual, auto or eco")
            elif key == "schedule" and value not in ("weekly", "monthly", "quarterly"):
                raise BadRequest("schedule must be weekly, monthly or quarterly")
            elif key == "alarmEmail" and not isinstance(value, bool):
                raise BadRequest("alarmEmail must be true or false")
            checked[key] = value.strip() if key == "stationLabel" else value
        with self.lock:
            changed = [SETTING_NAMES[key] for key in DEFAULT_SETTINGS if key in checked
                       and checked[key] != self.settings[key]]
            self.settings.update(checked)
            self._event("Station", "Station settings changed: " + ", ".join(changed) if changed
                        else "Station settings saved without a change")

    def reset_settings(self):
        with self.lock:
            self.settings = dict(DEFAULT_SETTINGS)
            self._event("Station", "Station settings reset to defaults")


def _read(name):
    with open(os.path.join(APP_DIR, name), encoding="utf-8") as f:
        return f.read()


class App:
    def __init__(self, runtime_name, embed_origin):
        self.runtime_name = runtime_name
        self.embed_origin = embed_origin
        self.station = Station()
        # Only the files that are there at start are served: a request path never names a file.
        self.assets = {}
        for file in os.listdir(os.path.join(APP_DIR, "assets")):
            kind = ASSET_TYPES.get(os.path.splitext(file)[1])
            if kind:
                self.assets["/assets/" + file] = (os.path.join("assets", file), kind)

    def page(self, name):
        """The HTML of the root page ("home") or of /pages/<name>; None for a name the app does not have."""
        if name not in PAGES:
            return None
        label = "Home" if name == "home" else PAGES[name]
        values = {
            "title": html.escape(f"{self.runtime_name} - {label}"),
            "name": html.escape(self.runtime_name),
            "heading": html.escape(PAGES[name]),
            "page": name,
            "embed_origin": html.escape(self.embed_origin),
        }
        text = _read("layout.html").replace("{{content}}", _read(os.path.join("pages", name + ".html")))
        for key, value in values.items():
            text = text.replace("{{" + key + "}}", value)
        return text

    def get(self, path):
        """(status, body, content type) for the app's GET routes other than pages; None when not one of them."""
        if path in ("/api/state", "/__state"):
            return 200, json.dumps(self.station.snapshot()), "application/json"
        if path == "/embed/trend":
            return 200, _read("embed-trend.html"), "text/html; charset=utf-8"
        if path in self.assets:
            file, kind = self.assets[path]
            return 200, _read(file), kind
        return None

    def post(self, path, body):
        """(status, body, content type) for the app's POST routes; None when the path is not one of them."""
        actions = {
            "/api/pump": self.station.change_pump,
            "/api/settings": self.station.change_settings,
            "/api/settings/reset": lambda _: self.station.reset_settings(),
        }
        if path not in actions:
            return None
        try:
            try:
                change = json.loads(body.decode("utf-8")) if body.strip() else {}
            except (UnicodeDecodeError, ValueError):
                raise BadRequest("the body is not JSON")
            if not isinstance(change, dict):
                raise BadRequest("the body must be a JSON object")
            actions[path](change)
        except BadRequest as error:
            return 400, json.dumps({"error": str(error)}), "application/json"
        return 200, json.dumps(self.station.snapshot()), "application/json"


def camera_page():
    return _read("embed-camera.html")


def make_embed_handler():
    """The handler of the second loopback port: another origin, holding the page of the cross-origin iframe."""
    from http.server import BaseHTTPRequestHandler

    class EmbedHandler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *args):
            pass

        def do_GET(self):
            found = self.path.split("?", 1)[0] == "/embed/camera"
            data = (camera_page() if found else "not found\n").encode("utf-8")
            self.send_response(200 if found else 404)
            self.send_header("Content-Type", "text/html; charset=utf-8" if found else "text/plain")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

    return EmbedHandler
