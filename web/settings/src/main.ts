import "./style.css";
import { shellInvoke, showPlayerState } from "./player-state";

const root = document.getElementById("root");
if (root !== null) void showPlayerState(root, shellInvoke(window));
