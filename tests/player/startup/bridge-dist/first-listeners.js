window.__firstListeners = true;
