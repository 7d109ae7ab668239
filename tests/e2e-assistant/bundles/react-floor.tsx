// Benchmark floor: React and its DOM renderer alone, rendering one button into a closed shadow root
// the way the assistant renders its launcher.
import { createRoot } from "react-dom/client";

const host = document.createElement("div");
host.setAttribute("data-player-ai", "");
const shadow = host.attachShadow({ mode: "closed" });
const container = document.createElement("div");
shadow.appendChild(container);
document.documentElement.appendChild(host);
createRoot(container).render(
  <button type="button" className="player-launcher" aria-label="floor">
    floor
  </button>,
);
