window.__firstListeners = (window.__firstListeners || 0) + 1;
