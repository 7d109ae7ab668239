window.__assistant = true;
