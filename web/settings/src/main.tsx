import "./style.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { SettingsApp } from "./App";
import { playerCommands, shellInvoke } from "./commands";

const root = document.getElementById("root");
if (root !== null) {
  createRoot(root).render(
    <StrictMode>
      <SettingsApp commands={playerCommands(shellInvoke(window))} />
    </StrictMode>,
  );
}
