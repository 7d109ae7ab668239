// The demo app's behaviour: reads the station's state from /api/state, shows it wherever an element has
// data-bind, and sends the operator's changes to the station, which keeps them.
"use strict";

(() => {
  const page = document.body.dataset.page;
  const $ = (selector) => document.querySelector(selector);
  let state = null;

  for (const link of document.querySelectorAll("[data-nav]")) {
    if (link.dataset.nav === page) link.setAttribute("aria-current", "page");
  }

  const clock = $("#clock");
  const tick = () => {
    if (clock) clock.textContent = new Date().toLocaleTimeString("en-GB");
  };
  tick();
  setInterval(tick, 1000);

  async function call(method, path, body) {
    const response = await fetch(path, {
      method,
      headers: body ? { "Content-Type": "application/json" } : {},
      body: body ? JSON.stringify(body) : undefined,
    });
    // A body cut short (the page leaving while it loads, say) is an error, never an empty state.
    const answer = await response.json().catch(() => null);
    if (!response.ok) throw new Error(answer?.error || `The station answered ${response.status}`);
    if (answer === null) throw new Error("The station's answer could not be read");
    return answer;
  }

  const speedOf = (pump) => (pump.running ? pump.setpoint : 0);
  const MODES = { manual: "Manual", auto: "Automatic", eco: "Eco" };

  function values(s) {
    const speed = speedOf(s.pump);
    return {
      "pump.speed": String(speed),
      "pump.setpoint": String(s.pump.setpoint),
      "pump.status": s.pump.running ? "Running" : "Stopped",
      "pump.mode": MODES[s.settings.mode] || s.settings.mode,
      "pump.changed": s.pump.changedAt ? new Date(s.pump.changedAt).toLocaleString("en-GB") : "–",
      pressure: (s.pump.running ? 0.8 + speed * 0.03 : 0).toFixed(1),
      "settings.alarmThreshold": String(s.settings.alarmThreshold),
    };
  }

  function render() {
    if (!state) return;
    const v = values(state);
    for (const el of document.querySelectorAll("[data-bind]")) {
      const key = el.dataset.bind;
      if (!(key in v)) continue;
      el.textContent = v[key];
      if (key === "pump.status") el.className = "pill " + (state.pump.running ? "ok" : "");
    }
    const dial = $("#dial-value");
    if (dial) dial.setAttribute("stroke-dashoffset", String(314.16 * (1 - speedOf(state.pump) / 100)));
    const start = $("#pump-start");
    const stop = $("#pump-stop");
    if (start) start.disabled = state.pump.running;
    if (stop) stop.disabled = !state.pump.running;
    renderEvents();
  }

  function renderEvents() {
    const text = ($("#log-text")?.value || "").trim().toLowerCase();
    const level = $("#log-level")?.value || "";
    for (const body of document.querySelectorAll("tbody[data-events]")) {
      let events = state.events.slice().reverse();
      events = events.filter((e) => (!level || e.level === level) && (!text || e.message.toLowerCase().includes(text)));
      const limit = body.dataset.events === "all" ? events.length : Number(body.dataset.events);
      body.replaceChildren(
        ...events.slice(0, limit).map((e) => {
          const row = document.createElement("tr");
          const pill = e.level === "alarm" ? "bad" : e.level === "warning" ? "warn" : "";
          const cells = [new Date(e.time).toLocaleString("en-GB"), e.source, null, e.message];
          cells.forEach((content, i) => {
            const cell = document.createElement("td");
            if (i === 2) {
              const tag = document.createElement("span");
              tag.className = "pill " + pill;
              tag.textContent = e.level;
              cell.append(tag);
            } else {
              cell.textContent = content;
            }
            if (i === 3) cell.className = "message";
            row.append(cell);
          });
          return row;
        }),
      );
      const count = $("#log-count");
      if (count && body.dataset.events === "all")
        count.textContent = `${events.length} of ${state.events.length} events`;
    }
  }

  function notify(id, text, isError) {
    const box = $(id);
    if (!box) return;
    box.textContent = text;
    box.classList.toggle("error", Boolean(isError));
  }

  function showLink(online) {
    const status = $("#link-status");
    if (!status) return;
    status.textContent = online ? "Online" : "Offline";
    status.className = online ? "pill ok" : "pill bad";
  }

  async function load() {
    try {
      state = await call("GET", "/api/state");
    } catch {
      showLink(false);
      return;
    }
    showLink(true);
    render();
    fillForms();
  }

  function fillForms() {
    const setpoint = $("#setpoint");
    if (setpoint) setpoint.value = String(state.pump.setpoint);
    const form = $("#settings-form");
    if (form) {
      const s = state.settings;
      form.elements.stationLabel.value = s.stationLabel;
      form.elements.alarmThreshold.value = String(s.alarmThreshold);
      form.elements.mode.value = s.mode;
      form.elements.alarmEmail.checked = s.alarmEmail;
      for (const radio of form.querySelectorAll('input[name="schedule"]')) radio.checked = radio.value === s.schedule;
    }
  }

  async function changePump(change, done) {
    try {
      state = await call("POST", "/api/pump", change);
      render();
      notify("#pump-notice", done);
    } catch (error) {
      notify("#pump-notice", error.message, true);
    }
  }

  $("#pump-start")?.addEventListener("click", () => changePump({ running: true }, "Pump started."));
  $("#pump-stop")?.addEventListener("click", () => changePump({ running: false }, "Pump stopped."));
  $("#setpoint-form")?.addEventListener("submit", (event) => {
    event.preventDefault();
    const raw = $("#setpoint").value.trim();
    const value = Number(raw);
    if (raw === "" || !Number.isFinite(value) || value < 0 || value > 100) {
      notify("#pump-notice", "Enter a setpoint between 0 and 100 %.", true);
      return;
    }
    changePump({ setpoint: value }, `Setpoint set to ${value} %.`);
  });

  const dialog = $("#confirm-dialog");
  function confirmThen(title, text, action, run) {
    $("#confirm-title").textContent = title;
    $("#confirm-text").textContent = text;
    $("#confirm-ok").textContent = action;
    dialog.returnValue = "";
    dialog.addEventListener("close", () => dialog.returnValue === "confirm" && run(), { once: true });
    dialog.showModal();
  }

  async function saveSettings(path, body, done) {
    try {
      state = await call("POST", path, body);
      render();
      fillForms();
      notify("#settings-notice", done);
    } catch (error) {
      notify("#settings-notice", error.message, true);
    }
  }

  $("#settings-form")?.addEventListener("submit", (event) => {
    event.preventDefault();
    const f = event.target.elements;
    const body = {
      stationLabel: f.stationLabel.value,
      alarmThreshold: Number(f.alarmThreshold.value),
      mode: f.mode.value,
      schedule: event.target.querySelector('input[name="schedule"]:checked')?.value || "",
      alarmEmail: f.alarmEmail.checked,
    };
    confirmThen("Save settings?", "The station applies the new settings at once.", "Save", () =>
      saveSettings("/api/settings", body, "Settings saved."),
    );
  });
  $("#settings-reset")?.addEventListener("click", () =>
    confirmThen("Reset to defaults?", "Every station setting goes back to its factory value.", "Reset", () =>
      saveSettings("/api/settings/reset", {}, "Settings reset to defaults."),
    ),
  );

  $("#log-filter")?.addEventListener("input", () => state && renderEvents());
  $("#log-filter")?.addEventListener("reset", () => setTimeout(() => state && renderEvents()));
  $("#log-filter")?.addEventListener("submit", (event) => event.preventDefault());

  load();
})();
