// Test page script: the assistant's style sheet in a shadow root, read back with computed styles.
import sheet from "./style-probe.css?inline";

type Harness = { report(name: string, value: unknown): Promise<void> };
const harness = (window as unknown as { harness: Harness }).harness;

const probes = {
  shadow: "shadow-md",
  ring: "ring-2 ring-red-500",
  border: "border border-red-500",
  borderBottom: "border-b border-red-500",
  translate: "translate-x-2",
  gradient: "bg-linear-to-r from-red-500 to-blue-500",
};

const host = document.createElement("div");
document.body.appendChild(host);
const root = host.attachShadow({ mode: "open" });
const style = document.createElement("style");
style.textContent = sheet;
root.appendChild(style);
const out: Record<string, unknown> = {};
for (const [name, classes] of Object.entries(probes)) {
  const element = document.createElement("div");
  element.className = classes;
  root.appendChild(element);
  const computed = getComputedStyle(element);
  out[name] = {
    boxShadow: computed.boxShadow,
    borderTopStyle: computed.borderTopStyle,
    borderBottomStyle: computed.borderBottomStyle,
    transform: computed.transform,
    translate: computed.translate,
    backgroundImage: computed.backgroundImage,
  };
}
void harness.report("styles", out);
