#!/usr/bin/python3
"""The demo runtime's app routes against a real demo runtime process on loopback.

Argument: the demo runtime script.
"""
import http.client
import json
import re
import subprocess
import sys
import unittest

SCRIPT = sys.argv.pop(1) if len(sys.argv) > 1 else None


class DemoRuntime:
    def __init__(self, *args):
        self.process = subprocess.Popen(["/usr/bin/python3", SCRIPT, "--port", "0", *args],
                                        stdout=subprocess.PIPE, text=True)
        self.port = int(self.process.stdout.readline().removeprefix("PORT "))

    def request(self, method, path, body=None, port=None, headers=None):
        conn = http.client.HTTPConnection("127.0.0.1", port or self.port, timeout=30)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            answer = conn.getresponse()
            return answer.status, answer.getheader("Content-Type"), answer.read().decode("utf-8")
        finally:
            conn.close()

    def state(self):
        status, _, body = self.request("GET", "/__state")
        assert status == 200, status
        return json.loads(body)

    def post(self, path, payload):
        body = payload if isinstance(payload, (str, bytes)) else json.dumps(payload)
        status, _, text = self.request("POST", path, body, headers={"Content-Type": "application/json"})
        return status, json.loads(text) if text.startswith("{") else text

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=30)
        self.process.stdout.close()


class DemoAppTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.demo = DemoRuntime("--name", "Plant <A>")

    @classmethod
    def tearDownClass(cls):
        cls.demo.stop()

    def test_pages_keep_the_title_rule_and_escape_the_name(self):
        for path, label in [("/", "Home"), ("/pages/pump", "Pump control"), ("/pages/settings", "Settings"),
                            ("/pages/log", "Event log"), ("/pages/monitor", "Monitoring"),
                            ("/pages/unknown", "unknown")]:
            with self.subTest(path=path):
                status, kind, body = self.demo.request("GET", path)
                self.assertEqual((status, kind), (200, "text/html; charset=utf-8"))
                self.assertIn(f"<title>Plant &lt;A&gt; - {label}</title>", body)
                self.assertNotIn("{{", body)

    def test_form_page_has_every_input_kind_and_a_dialog(self):
        _, _, body = self.demo.request("GET", "/pages/settings")
        for needle in ['type="text"', 'type="number"', "<select", 'type="checkbox"', 'type="radio"', "<dialog"]:
            self.assertIn(needle, body)

    def test_monitor_frames_are_same_origin_and_another_origin(self):
        _, _, body = self.demo.request("GET", "/pages/monitor")
        sources = re.findall(r'<iframe[^>]* src="([^"]+)"', body)
        self.assertEqual(len(sources), 2, sources)
        self.assertEqual(sources[0], "/embed/trend")
        other = re.fullmatch(r"http://127\.0\.0\.1:(\d+)/embed/camera", sources[1])
        self.assertIsNotNone(other, sources[1])
        embed_port = int(other.group(1))
        self.assertNotEqual(embed_port, self.demo.port)
        self.assertEqual(self.demo.request("GET", "/embed/trend")[0], 200)
        status, _, camera = self.demo.request("GET", "/embed/camera", port=embed_port)
        self.assertEqual(status, 200)
        self.assertIn("Site camera", camera)

    def test_assets_are_served_and_paths_never_name_other_files(self):
        self.assertEqual(self.demo.request("GET", "/assets/app.js")[:2], (200, "text/javascript; charset=utf-8"))
        self.assertEqual(self.demo.request("GET", "/assets/app.css")[:2], (200, "text/css; charset=utf-8"))
        for path in ["/assets/../demo_app.py", "/assets/%2e%2e/demo_app.py", "/assets/", "/app/layout.html"]:
            with self.subTest(path=path):
                self.assertEqual(self.demo.request("GET", path)[0], 404)

    def test_deployment_key_answer_is_unchanged(self):
        status, _, body = self.demo.request("GET", "/api/deployment")
        self.assertEqual((status, json.loads(body)), (200, {"deployment": {"currentKey": "8d3f6c2a-1b4e-4f7a-9c5d-2e6f8a1b3c4d"}}))


class PumpAndSettingsTest(unittest.TestCase):
    """One runtime for the class: each test leaves the pump stopped and the settings at their defaults."""

    @classmethod
    def setUpClass(cls):
        cls.demo = DemoRuntime()

    @classmethod
    def tearDownClass(cls):
        cls.demo.stop()

    def test_setpoint_and_start_are_recorded(self):
        before = self.demo.state()["pump"]
        self.assertEqual(before["running"], False)
        status, answer = self.demo.post("/api/pump", {"setpoint": 40, "running": True})
        self.assertEqual(status, 200)
        state = self.demo.state()
        self.assertEqual(answer, state)
        self.assertEqual((state["pump"]["running"], state["pump"]["setpoint"]), (True, 40))
        self.assertEqual(state["events"][-1]["message"], "Pump P-101 started at 40 %")
        self.assertEqual(state["events"][-2]["message"],
                         f"Setpoint of pump P-101 changed from {before['setpoint']} % to 40 %")
        self.demo.post("/api/pump", {"running": False})
        self.assertEqual(self.demo.state()["pump"]["running"], False)

    def test_bad_pump_changes_are_refused_and_change_nothing(self):
        before = self.demo.state()
        for body in ["not json", "[40]", "{}", {"setpoint": 101}, {"setpoint": -0.5}, {"setpoint": True},
                     {"setpoint": "40"}, {"setpoint": None}, {"running": "yes"}, {"speed": 40},
                     {"setpoint": 40, "extra": 1}]:
            with self.subTest(body=body):
                status, answer = self.demo.post("/api/pump", body)
                self.assertEqual(status, 400)
                self.assertIn("error", answer)
        self.assertEqual(self.demo.state(), before)

    def test_settings_change_validate_and_reset(self):
        status, _ = self.demo.post("/api/settings", {"mode": "eco", "schedule": "weekly", "alarmThreshold": 75,
                                                     "stationLabel": "  North  ", "alarmEmail": False})
        self.assertEqual(status, 200)
        settings = self.demo.state()["settings"]
        self.assertEqual(settings, {"mode": "eco", "schedule": "weekly", "alarmThreshold": 75,
                                    "stationLabel": "North", "alarmEmail": False})
        for body in [{"mode": "turbo"}, {"alarmThreshold": 49}, {"stationLabel": " "}, {"alarmEmail": 1},
                     {"colour": "red"}]:
            with self.subTest(body=body):
                self.assertEqual(self.demo.post("/api/settings", body)[0], 400)
        self.assertEqual(self.demo.state()["settings"], settings)
        self.assertEqual(self.demo.post("/api/settings/reset", {})[0], 200)
        self.assertEqual(self.demo.state()["settings"]["mode"], "manual")

    def test_unknown_post_and_oversized_body(self):
        self.assertEqual(self.demo.post("/api/valve", {})[0], 404)
        status, _, _ = self.demo.request("POST", "/api/pump", "x" * (64 * 1024 + 1))
        self.assertEqual(status, 413)
        # A negative length would otherwise read until the client closes.
        self.assertEqual(self.demo.request("POST", "/api/pump", None, headers={"Content-Length": "-1"})[0], 400)


if __name__ == "__main__":
    result = unittest.main(exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() else 1)
