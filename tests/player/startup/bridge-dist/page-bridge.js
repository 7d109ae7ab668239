window.__bridge = true;
